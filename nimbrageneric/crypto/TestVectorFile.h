// TestVectorFile: for tests only. Reads the "name = hex" lines of a vector file in testdata/
// ("#" starts a comment line) and hands out the bytes by name.
//
//   TestVectorFile vectors(std::string(NB_TESTDATA_DIR) + "/seal_vectors.txt");
//   std::vector<unsigned char> key = vectors.Get("hae.key");   // fails the test if missing
#ifndef NIMBRAGENERIC_TESTVECTORFILE_H_
#define NIMBRAGENERIC_TESTVECTORFILE_H_

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

class TestVectorFile {
 public:
  explicit TestVectorFile(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find(" = ");
      if (line.empty() || line[0] == '#' || eq == std::string::npos) {
        continue;
      }
      values_[line.substr(0, eq)] = FromHex(line.substr(eq + 3));
    }
  }

  std::vector<unsigned char> Get(const std::string& name) const {
    auto it = values_.find(name);
    EXPECT_NE(it, values_.end()) << "no vector " << name;
    return it == values_.end() ? std::vector<unsigned char>() : it->second;
  }

  static std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
  }

 private:
  std::map<std::string, std::vector<unsigned char>> values_;
};

#endif  // NIMBRAGENERIC_TESTVECTORFILE_H_
