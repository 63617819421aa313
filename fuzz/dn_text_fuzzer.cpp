// Fuzzes the distinguished-name texts of the PKI library: TSPKI_NameFromText (entries such as
// "CN=Joe,O=Acme\, Inc.", with backslash escapes), the "\Uxxxx" escapes of
// TSPKI_DecodeUnicodeEscapes into rooms of every size, and TSPKI_HexToBytes.
//
// Properties: a text (without control characters) that parses into a name prints
// (TSPKI_NameToText) to a text that parses back to the same name; the decoded escapes fit the room they were given, and decoding into a
// room just large enough gives what the measuring call promised.
//
// Input: a 32-bit choice (the room of the escape decoder), then the text.
#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TSPKI/tspki_cert.h"
#include "TSPKI/tspki_status.h"
#include "fuzz/FuzzInput.h"

namespace {

struct Name {
  Name() { FUZZ_CHECK(TSPKI_NameNew(&name) == TSPKI_OK); }
  ~Name() { TSPKI_NameFree(&name); }
  X509_NAME* name = nullptr;
};

void CheckName(const std::string& text) {
  Name first;
  char msg[512];
  const int parsed = TSPKI_NameFromText(text.c_str(), first.name, msg, sizeof msg);
  if (parsed != TSPKI_OK) {
    // A malformed text adds nothing (one that OpenSSL refuses midway may leave the entries
    // before; its callers drop the name).
    FUZZ_CHECK(parsed != TSPKI_E_SUBJECT_TEXT || X509_NAME_entry_count(first.name) == 0);
    return;
  }
  FUZZ_CHECK(std::strlen(msg) < sizeof msg);
  // The printed text is one line: a value's own control characters (a line break) are shown
  // as they are and do not read back as one value, so such names are not printed here.
  if (X509_NAME_entry_count(first.name) == 0 ||
      std::any_of(text.begin(), text.end(), [](char c) { return c > 0 && c < 0x20; })) {
    return;
  }
  char* printed = TSPKI_NameToText(first.name, TSPKI_NAME_TEXT_FLAGS);
  FUZZ_CHECK(printed != nullptr);
  Name second;
  const int rc = TSPKI_NameFromText(printed, second.name, msg, sizeof msg);
  std::free(printed);
  FUZZ_CHECK(rc == TSPKI_OK);
  FUZZ_CHECK(X509_NAME_cmp(first.name, second.name) == 0);
  int der_len = 0;
  FUZZ_CHECK(TSPKI_NameToDer(first.name, nullptr, &der_len, msg) == TSPKI_OK);
  std::vector<unsigned char> der(static_cast<size_t>(der_len));
  FUZZ_CHECK(TSPKI_NameToDer(first.name, der.data(), &der_len, msg) == TSPKI_OK);
}

void CheckEscapes(const std::string& text, uint32_t choice) {
  int found = 0;
  const int needed = TSPKI_DecodeUnicodeEscapes(text.c_str(), nullptr, 0, &found);
  if (needed < 0) {
    return;
  }
  std::vector<char> exact(static_cast<size_t>(needed));
  FUZZ_CHECK(TSPKI_DecodeUnicodeEscapes(text.c_str(), exact.data(), exact.size(), &found) ==
             needed);
  FUZZ_CHECK(std::strlen(exact.data()) + 1 == static_cast<size_t>(needed));
  const size_t room = choice % (static_cast<size_t>(needed) + 2);
  std::vector<char> other(room);
  const int rc = TSPKI_DecodeUnicodeEscapes(text.c_str(), room == 0 ? nullptr : other.data(),
                                            room, &found);
  if (room != 0 && room < static_cast<size_t>(needed)) {
    FUZZ_CHECK(rc == -1);
  } else if (room != 0) {
    FUZZ_CHECK(rc == needed && std::strcmp(other.data(), exact.data()) == 0);
  }
}

void CheckHex(const std::string& text) {
  int len = 0;
  char msg[256];
  const int text_len = static_cast<int>(text.size());
  if (TSPKI_HexToBytes(text.data(), text_len, nullptr, &len, 0, msg, sizeof msg) != TSPKI_OK) {
    return;
  }
  FUZZ_CHECK(len == text_len / 2);
  std::vector<unsigned char> forward(static_cast<size_t>(len));
  std::vector<unsigned char> reversed(static_cast<size_t>(len));
  FUZZ_CHECK(TSPKI_HexToBytes(text.data(), text_len, forward.data(), &len, 0, msg, sizeof msg) ==
             TSPKI_OK);
  FUZZ_CHECK(TSPKI_HexToBytes(text.data(), text_len, reversed.data(), &len, 1,
                              msg, sizeof msg) == TSPKI_OK);
  for (int i = 0; i < len; ++i) {
    FUZZ_CHECK(forward[static_cast<size_t>(i)] == reversed[static_cast<size_t>(len - 1 - i)]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint32_t choice = in.Le32();
  const std::string_view rest = in.RestText();
  // The library takes texts up to their zero.
  const std::string text(rest.substr(0, rest.find('\0')));
  CheckName(text);
  CheckEscapes(text, choice);
  CheckHex(text);
  return 0;
}
