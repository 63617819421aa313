// dorix: the command-line client of the vault. The command language is not
// built yet, so the program says so and fails rather than pretend to work.
#include <cstdio>

int main() {
  std::fputs("dorix: the command language is not available in this build yet\n", stderr);
  return 1;
}
