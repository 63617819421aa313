// Helpers of the version-2 credential-file kind tests: the stream the factory opens on a file,
// and a fixture over CredFileTest that copies hand-written files into its temporary folder.
#ifndef NIMBRAGENERIC_CREDFILEV2TESTSUPPORT_H_
#define NIMBRAGENERIC_CREDFILEV2TESTSUPPORT_H_

#include <sys/stat.h>

#include <string>

#include "nimbrageneric/credfiles/CredFileTestSupport.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"

namespace credfile_test {

class CredFileV2Test : public CredFileTest {
 protected:
  // A stream on |path| as the factory opens it; the kind attaches its schema.
  static CNBGParmsStreamFile* Stream(const std::string& path) {
    return new CNBGParmsStreamFile("CredFileFromFactory", CNBGWinFSFileName(path.c_str()), "=",
                                   ",;", "#", "[", "]", "", "", false, false);
  }
  // Copies testdata/|name| into the temporary folder, with |edit| applied; returns its path.
  std::string CopyTestData(const std::string& name, const std::string& from = "",
                           const std::string& to = "") {
    std::ifstream in(TestData(name), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!from.empty()) {
      const size_t at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) {
        text.replace(at, from.size(), to);
      }
    }
    WriteFile(name, text);
    return Path(name);
  }
  static std::string Utf8(CNBGI18NDestructibleString& text) {
    return text.IsEmpty() ? std::string() : std::string(text.GetUTF8());
  }
  static std::string Utf8(CNBGI18NString text) {
    return text.IsEmpty() ? std::string() : std::string(text.GetUTF8());
  }
  static CNBGI18NDestructibleString Secret(const char* utf8) {
    CNBGI18NDestructibleString secret;
    secret.AssignUTF8(utf8);
    return secret;
  }
  // Whether the thread's errors hold |code|.
  static bool HasCode(const char* code) {
    for (const CNBGError::Entry& entry : CNBGError::Current().GetEntries()) {
      if (std::string(entry.code) == code) {
        return true;
      }
    }
    return false;
  }
  // Every recorded text, joined: no secret may appear in it.
  static std::string AllTexts() {
    std::string all;
    for (const CNBGError::Entry& entry : CNBGError::Current().GetEntries()) {
      all += entry.text.Cstr();
      all += "\n";
    }
    return all;
  }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
};

}  // namespace credfile_test

#endif  // NIMBRAGENERIC_CREDFILEV2TESTSUPPORT_H_
