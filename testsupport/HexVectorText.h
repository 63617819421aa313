// Test support without a test framework: the bytes of an annotated hex vector ("AA 03 00 00
// # field": bytes in hexadecimal, "XX*N" for N copies of a byte, "#" starts a comment), as the
// test folders keep them in testdata/ (see HexVectorFile.h).
#ifndef TESTSUPPORT_HEXVECTORTEXT_H_
#define TESTSUPPORT_HEXVECTORTEXT_H_

#include <cstdint>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<uint8_t> ParseHexVector(std::istream& in) {
  std::vector<uint8_t> bytes;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      const size_t star = word.find('*');
      const unsigned long value = std::strtoul(word.substr(0, star).c_str(), nullptr, 16);
      const unsigned long repeat =
          star == std::string::npos ? 1 : std::strtoul(word.c_str() + star + 1, nullptr, 10);
      bytes.insert(bytes.end(), repeat, static_cast<uint8_t>(value));
    }
  }
  return bytes;
}

#endif  // TESTSUPPORT_HEXVECTORTEXT_H_
