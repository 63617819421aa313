// The console form of the certificate selection: a numbered list and a typed answer.
#ifndef TSPKI_TSPKI_SELECT_CONSOLE_H
#define TSPKI_TSPKI_SELECT_CONSOLE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TSPKI/tspki_store_folders.h"

namespace tspki {

// One page of the choice: a store's certificates under its caption.
struct SelectTab {
  std::string caption;
  std::vector<const StoreEntry*> entries;
};

// Tries the chosen certificate: TSPKI_OK takes it; any other code is shown and the user is
// asked again.
using AcceptChoice = std::function<int(const StoreEntry& entry)>;

// Lists the tabs' certificates numbered from 1 on standard output and reads the answer from
// standard input. An empty answer or the end of input cancels (-17); a wrong answer (no number
// of the list, or a certificate |accept| refuses) is asked again on a terminal, and from
// anything else ends the choice with its reason on standard error (TSPKI_E_ANSWER_REFUSED, or
// |accept|'s code). The answer is shown with its control bytes escaped. With |ask_default| the user is also asked whether the certificate becomes the
// default one (*out_default). Returns TSPKI_OK after |accept| took a certificate.
int ConsoleChoose(const std::vector<SelectTab>& tabs, bool ask_default, int32_t* out_default,
                  const AcceptChoice& accept);

// Reads one line from standard input without its line break. False at the end of input (or a
// read error) before a line break.
bool ReadConsoleLine(std::string& out_line);

}  // namespace tspki

#endif  // TSPKI_TSPKI_SELECT_CONSOLE_H
