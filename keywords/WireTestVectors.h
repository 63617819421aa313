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

#include "testsupport/HexVectorFile.h"

inline std::vector<uint8_t> LoadWireVector(const std::string& name) { return LoadHexVector(name); }

template <typename T>
std::vector<uint8_t> WireFlatBytes(const T& structure) {
  const auto* p = reinterpret_cast<const uint8_t*>(&structure);
  return {p, p + sizeof(T)};
}

#endif  // KEYWORDS_WIRETESTVECTORS_H_
