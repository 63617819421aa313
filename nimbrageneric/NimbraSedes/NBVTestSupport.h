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

#include "testsupport/HexVectorFile.h"

#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"
#include "nimbrageneric/core/NBVaultProtocolBaseException.h"

inline std::vector<uint8_t> LoadNBVVector(const std::string& name) { return LoadHexVector(name); }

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

// |record| as written for |peer|: the size pass, then the write pass, as every writer of a record
// does; the write pass must fill exactly what the size pass counted.
inline std::vector<uint8_t> WriteRecord(NBVOutputRecordBase& record, const BINVERSIONINFO& peer) {
  std::vector<uint8_t> wire(record.SerializeRecord(&peer, {}));
  EXPECT_EQ(record.SerializeRecord(&peer, wire), wire.size());
  return wire;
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
