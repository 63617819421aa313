// The smallest C++ program worth starting: the baseline of a client process's start and exit.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const std::string name = argc > 0 ? argv[0] : "";
  std::printf("%zu\n", name.size());
  return 0;
}
