// Test support: reads the annotated hex vectors of testdata/ ("AA 03 00 00  # field", with
// "XX*N" for N copies of a byte and "#" starting a comment). A record vector holds parts that
// open with a line "== <part>" (wire, flat, packed).
#ifndef KEYWORDS_WIRETESTVECTORS_H_
#define KEYWORDS_WIRETESTVECTORS_H_

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/HexVectorFile.h"

inline std::vector<uint8_t> LoadWireVector(const std::string& name) { return LoadHexVector(name); }

// The parts of the record vector testdata/|name|, by part name.
inline std::map<std::string, std::vector<uint8_t>> LoadWireVectorParts(const std::string& name) {
  std::ifstream in(std::string(NB_TESTDATA_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << "missing test vector " << name;
  std::map<std::string, std::string> texts;
  std::string part;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) {
      part = line.substr(3);
      EXPECT_EQ(texts.count(part), 0u) << name << ": part " << part << " twice";
      texts[part];
    } else if (!part.empty()) {
      texts[part] += line + "\n";
      // Every word is a byte in two hex digits, optionally repeated ("00*24").
      std::istringstream words(line.substr(0, line.find('#')));
      std::string word;
      while (words >> word) {
        const size_t star = word.find('*');
        const std::string byte = word.substr(0, star);
        const bool ok =
            byte.size() == 2 && std::isxdigit(static_cast<unsigned char>(byte[0])) &&
            std::isxdigit(static_cast<unsigned char>(byte[1])) &&
            (star == std::string::npos ||
             (star + 1 < word.size() &&
              word.find_first_not_of("0123456789", star + 1) == std::string::npos));
        EXPECT_TRUE(ok) << name << ": \"" << word << "\" is not a byte";
      }
    }
  }
  std::map<std::string, std::vector<uint8_t>> parts;
  for (const auto& [key, text] : texts) {
    std::istringstream words(text);
    parts[key] = ParseHexVector(words);
  }
  return parts;
}

template <typename T>
std::vector<uint8_t> WireFlatBytes(const T& structure) {
  const auto* p = reinterpret_cast<const uint8_t*>(&structure);
  return {p, p + sizeof(T)};
}

#endif  // KEYWORDS_WIRETESTVECTORS_H_
