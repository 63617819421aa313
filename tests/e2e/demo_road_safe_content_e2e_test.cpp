// The content checks of text-only and virus-free safes end to end through the real dorix and
// vaultemu binaries: a safe made by ADDSAFE with TEXTONLY=YES or VIRUSFREE=YES takes the files
// its check accepts and refuses the others before anything reaches the vault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"

namespace {

constexpr char kSafeContentSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo\n"
    "owner Demo demo permissions=all\n";

class SafeContentTest : public ::testing::Test {
 protected:
  SafeContentTest() : road_(kSafeContentSeed) {
    password_ = road_.Write("password", "Demo-Pw-1\n");
    std::filesystem::create_directories(road_.dir() + "/work");
    work_ = road_.dir() + "/work";
  }

  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") {
    return road_.Ok(args, work_, input);
  }
  void Begin() {
    ASSERT_EQ(road_.Dorix({"INIT"}).exit_code, 0);
    Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
    Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_);
  }

  DorixRoad road_;
  std::string password_;
  std::string work_;
};

TEST_F(SafeContentTest, SafesMadeByAddSafeCheckWhatIsStoredIntoThem) {
  Begin();
  Ok({"ADDSAFE", "SAFE=Texts", "TEXTONLY=YES"});
  Ok({"ADDSAFE", "SAFE=Clean", "VIRUSFREE=YES"});
  road_.Write("work/note.txt", "A plain note.\n");
  road_.Write("work/binary.txt", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16) +
                                     std::string(200, '\0'));
  // A link file has four lines of its own; a plain text under its extension is not one.
  road_.Write("work/plain.tsl", "Only a plain text.\n");
  road_.Write("work/photo.gif", "This is not a picture.\n");
  const struct {
    const char* safe;
    const char* file;
    bool stored;
    const char* why;
  } kCases[] = {
      {"Texts", "note.txt", true, "text into a text-only safe"},
      {"Texts", "binary.txt", false, "binary bytes under a text extension"},
      {"Texts", "plain.tsl", false, "a plain text that is no link file"},
      {"Clean", "note.txt", true, "text into a virus-free safe"},
      {"Clean", "photo.gif", false, "a text that claims to be a picture"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Ok({"OPENSAFE", std::string("SAFE=") + c.safe});
    const RunResult r = road_.Dorix(
        {"STOREFILE", std::string("SAFE=") + c.safe, std::string("FILE=") + c.file,
         "LOCALFOLDER=."},
        work_);
    const std::string listed =
        Ok({"FILESLIST", std::string("SAFE=") + c.safe, "FOLDER=Root", "OUTPUT (NAME)"});
    if (c.stored) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_NE(listed.find(c.file), std::string::npos) << listed;
    } else {
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_NE(r.err.find("QELCM069S"), std::string::npos) << r.err;
      EXPECT_EQ(listed.find(c.file), std::string::npos) << listed;
    }
  }
}

// A file stored before the safe became text-only is refused when it is retrieved, whole or (a
// large one) through the resumable retrieve's partial file; the local file of that name stays
// byte for byte, and nothing is left beside it.
TEST_F(SafeContentTest, ARefusedRetrieveKeepsTheLocalFile) {
  Begin();
  Ok({"ADDSAFE", "SAFE=Later"});
  Ok({"OPENSAFE", "SAFE=Later"});
  const std::string line = "a line of plain text\n";
  std::string large;
  while (large.size() < 3000000) {
    large += line;
  }
  const struct {
    const char* file;
    std::string content;
  } kCases[] = {
      {"small.txt", std::string("line one\n\0line two\n", 19)},
      {"large.txt", std::string("line one\n\0", 10) + large},
  };
  const std::string old_copy = std::string("the user's own copy\n\xC3\xA9\n", 23);
  for (const auto& c : kCases) {
    road_.Write(std::string("work/") + c.file, c.content);
    Ok({"STOREFILE", "SAFE=Later", std::string("FILE=") + c.file, "LOCALFOLDER=."});
  }
  Ok({"UPDATESAFE", "SAFE=Later", "TEXTONLY=YES"});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string local = road_.Write(std::string("work/out/") + c.file, old_copy);
    const std::vector<std::string> retrieve = {"RETRIEVEFILE", "SAFE=Later",
                                               std::string("FILE=") + c.file, "LOCALFOLDER=out"};
    const RunResult r = road_.Dorix(retrieve, work_);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("QELCM070S"), std::string::npos) << r.err;
    EXPECT_TRUE(road_.Read(local) == old_copy) << "the refused retrieve replaced the local file";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work_ + "/out")) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{c.file}) << "nothing is left beside it";
    // Without a file of that name the refusal leaves none either.
    std::filesystem::remove(local);
    EXPECT_EQ(road_.Dorix(retrieve, work_).exit_code, 255);
    EXPECT_TRUE(std::filesystem::is_empty(work_ + "/out"));
  }
}

}  // namespace
