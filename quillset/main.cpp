// quillset: writes the credential files with which unattended clients log on to the vault.
//
//   quillset <file> <Password | PKI | PROXY | KeyPair | Convert> [/option [value] ...]
//
// What the command line leaves out is asked for on the console. The exit status is 0 on
// success (or after help), 1 for a syntax error, 2 for an unknown mode, 10, 11 and 12 for a
// value that is out of range, missing or not yes/no, and 255 for every other failure.
#include <cstdio>

#include "quillset/OptionPrompter.h"
#include "quillset/QuillsetTool.h"

int main(int argc, char** argv) {
  ProcessConsole console;
  return RunQuillset(argc, argv, stdout, stderr, console);
}
