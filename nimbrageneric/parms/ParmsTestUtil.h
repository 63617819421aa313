// Helpers shared by the parameter-file tests: a temporary folder, whole-file reads and writes,
// the two stream set-ups of the system, and catching the code of a CNBGParmsException.
#ifndef NIMBRAGENERIC_PARMSTESTUTIL_H_
#define NIMBRAGENERIC_PARMSTESTUTIL_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "nimbrageneric/parms/CNBGParmsException.h"
#include "nimbrageneric/parms/CNBGParmsStreamFile.h"

namespace parms_test {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "parms_test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string File(const std::string& name) const { return (m_path / name).string(); }
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string TestData(const std::string& name) {
  return std::string(NB_TESTDATA_DIR) + "/" + name;
}

// The vault parameter file set-up (strict) or the credential file one (not strict).
inline std::unique_ptr<CNBGParmsStreamFile> MakeStream(const std::string& path, bool strict) {
  return std::make_unique<CNBGParmsStreamFile>(strict ? "Vault.conf" : "CredFileFromFactory",
                                               CNBGWinFSFileName(path.c_str()), "=", ",;", "#", "[",
                                               "]", "", "", false, strict);
}

// The code of the CNBGParmsException that |body| throws; -1 when it throws none.
inline int CodeOf(const std::function<void()>& body, std::string* out_reason = nullptr) {
  try {
    body();
  } catch (const CNBGParmsException& e) {
    if (out_reason != nullptr) {
      *out_reason = e.GetReason();
    }
    return e.GetCode();
  }
  return -1;
}

}  // namespace parms_test

#endif  // NIMBRAGENERIC_PARMSTESTUTIL_H_
