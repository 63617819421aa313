// Test support: reads the annotated hex vectors of testdata/ ("AA 03 00 00  # field", with
// "XX*N" for N copies of a byte and "#" starting a comment).
#ifndef KEYWORDS_WIRETESTVECTORS_H_
#define KEYWORDS_WIRETESTVECTORS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<uint8_t> LoadWireVector(const std::string& name) {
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

template <typename T>
std::vector<uint8_t> WireFlatBytes(const T& structure) {
  const auto* p = reinterpret_cast<const uint8_t*>(&structure);
  return {p, p + sizeof(T)};
}

#endif  // KEYWORDS_WIRETESTVECTORS_H_
