// quillset: the credential-file tool. Not built yet: it says so and fails
// rather than pretend to write a file.
#include <cstdio>

int main() {
  std::fputs("quillset: writing credential files is not available in this build yet\n", stderr);
  return 1;
}
