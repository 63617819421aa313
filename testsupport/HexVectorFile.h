// Test support: reads the annotated hex vectors kept in a test folder's testdata/ ("AA 03 00 00
// # field": bytes in hexadecimal, "XX*N" for N copies of a byte, "#" starts a comment). The
// vectors are written by hand from the wire layouts, never produced by the code under test.
#ifndef TESTSUPPORT_HEXVECTORFILE_H_
#define TESTSUPPORT_HEXVECTORFILE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/HexVectorText.h"

// The bytes of testdata/|name| of the calling test program (NB_TESTDATA_DIR).
inline std::vector<uint8_t> LoadHexVector(const std::string& name) {
  std::ifstream in(std::string(NB_TESTDATA_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << "missing test vector " << name;
  return ParseHexVector(in);
}

#endif  // TESTSUPPORT_HEXVECTORFILE_H_
