// Test helper: the known answers of testdata/secretseal_vectors.txt (made by
// testdata/make_secretseal_vectors.py), as name -> value.
#ifndef NIMBRAGENERIC_SECRETSEALVECTORS_H_
#define NIMBRAGENERIC_SECRETSEALVECTORS_H_

#include <fstream>
#include <map>
#include <string>

inline const std::map<std::string, std::string>& SecretSealVectors() {
  static const std::map<std::string, std::string> vectors = [] {
    std::map<std::string, std::string> out;
    std::ifstream in(std::string(NB_TESTDATA_DIR) + "/secretseal_vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos) {
        continue;
      }
      out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }();
  return vectors;
}

inline const std::string& Vector(const std::string& name) {
  static const std::string missing;
  auto it = SecretSealVectors().find(name);
  return it != SecretSealVectors().end() ? it->second : missing;
}

#endif  // NIMBRAGENERIC_SECRETSEALVECTORS_H_
