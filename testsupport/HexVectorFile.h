// Test support: reads the annotated hex vectors kept in a test folder's testdata/ ("AA 03 00 00
// # field": bytes in hexadecimal, "XX*N" for N copies of a byte, "#" starts a comment). The
// vectors are written by hand from the wire layouts, never produced by the code under test.
#ifndef TESTSUPPORT_HEXVECTORFILE_H_
#define TESTSUPPORT_HEXVECTORFILE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The bytes of testdata/|name| of the calling test program (NB_TESTDATA_DIR).
inline std::vector<uint8_t> LoadHexVector(const std::string& name) {
  std::ifstream in(std::string(NB_TESTDATA_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << "missing test vector " << name;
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

#endif  // TESTSUPPORT_HEXVECTORFILE_H_
