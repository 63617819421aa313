// Test support of the protocol value layer: the annotated hex vectors of testdata/
// ("00 00 01 02  # field", "XX*N" for N copies of a byte, "#" starts a comment), exact-size
// heap copies (so AddressSanitizer sees any read past the received bytes), and a check that a
// call fails with a given protocol message code.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVTESTSUPPORT_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "nimbrageneric/NBVaultProtocolBaseException.h"

inline std::vector<uint8_t> LoadNBVVector(const std::string& name) {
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

// The first |len| bytes of |bytes| in a block of exactly that size.
struct ExactBytes {
  ExactBytes(const std::vector<uint8_t>& bytes, size_t len)
      : data(new uint8_t[len == 0 ? 1 : len]), size(len) {
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len), data.get());
  }
  std::span<const uint8_t> span() const { return {data.get(), size}; }
  std::unique_ptr<uint8_t[]> data;
  size_t size;
};

// Runs |call| and returns the reason of the protocol exception it throws; fails the test when
// it throws none, or one with a message code other than |code|.
template <typename Call>
std::string ExpectProtocolFailure(const char* code, Call call) {
  try {
    call();
  } catch (const NBVaultProtocolBaseException& e) {
    EXPECT_EQ(e.GetMessageCode(), code) << e.GetReason();
    return e.GetReason();
  }
  ADD_FAILURE() << "expected " << code;
  return {};
}

inline std::string HexOf(std::span<const uint8_t> bytes) {
  std::string text;
  char part[4];
  for (uint8_t b : bytes) {
    std::snprintf(part, sizeof(part), "%02X ", b);
    text += part;
  }
  return text;
}

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVTESTSUPPORT_H_
