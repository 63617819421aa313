/* The smallest C program worth starting (the C library alone): the floor of a process's start
 * and exit. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  printf("%zu\n", argc > 0 ? strlen(argv[0]) : (size_t)0);
  return 0;
}
