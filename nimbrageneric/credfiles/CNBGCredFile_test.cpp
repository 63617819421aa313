#include "nimbrageneric/credfiles/CNBGCredFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "nimbrageneric/credfiles/CredFileTestSupport.h"

namespace credfile_test {
namespace {

using CredFileBaseTest = CredFileTest;

TEST_F(CredFileBaseTest, ReadsTheCommonKeysOfAHandWrittenFile) {
  TestCredFile file(TestData("credfile_restricted.cred"));
  ASSERT_EQ(0, file.Deserialize()) << LastText();
  EXPECT_EQ(2, file.GetVersion());
  EXPECT_TRUE(file.IsUTF8());
  Stringic user;
  ASSERT_EQ(0, file.GetUserName(user));
  EXPECT_STREQ("John Smith", user.Cstr());

  ASSERT_EQ(0, file.LoadVerificationAttributes());
  EXPECT_EQ(63, file.GetVerificationsFlag());
  EXPECT_TRUE(file.IsRestricted());
  // The stored additional information reaches both attribute sets; the other stored values do
  // not: the values that take part in the key are the ones the client presents.
  CNBGCredFileValidationAttributes attributes;
  file.GetVerificationAttributes(attributes);
  EXPECT_STREQ("Site7", attributes.AdditionalInformation.Cstr());
  EXPECT_STREQ("", attributes.ClientApp.Cstr());
  EXPECT_STREQ("/opt/nimbra/bin/my dorix", file.Get("AppPath").c_str());
  EXPECT_STREQ("corp\\john smith", file.Get("OSUser").c_str());
  EXPECT_STREQ("10.1.2.3", file.Get("ClientIP").c_str());
}

TEST_F(CredFileBaseTest, RestrictedWhenTheFileNamesAClientRestriction) {
  const struct {
    const char* name;
    const char* keys;
    bool restricted;
    int flag;
  } kCases[] = {
      {"no client keys, no flag", "", false, 0},
      // Additional information is part of the key but not a restriction of the client.
      {"additional information only", "AdditionalInformation=x\n", false, 0},
      {"address alone", "ClientIP=192.168.0.1\n", true, 0},
      {"application", "ClientApp=dorix\nVerificationsFlag=1\n", true, 1},
      {"path", "AppPath=/usr/bin/dorix\n", true, 0},
      {"host name", "ClientHostname=h1\nVerificationsFlag=32\n", true, 32},
      {"user", "OSUser=alice\n", true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile("case.cred", std::string("CredFileType=Password\nUsername=u\n") + c.keys);
    TestCredFile file(Path("case.cred"));
    ASSERT_EQ(0, file.Deserialize()) << LastText();
    EXPECT_EQ(0, file.LoadVerificationAttributes());
    EXPECT_EQ(c.restricted, file.IsRestricted());
    EXPECT_EQ(c.flag, file.GetVerificationsFlag());
  }
}

TEST_F(CredFileBaseTest, VersionIsReadOnceAndDefaultsToTwo) {
  WriteFile("noversion.cred", "CredFileType=Password\nUsername=u\n");
  TestCredFile noversion(Path("noversion.cred"));
  ASSERT_EQ(0, noversion.Deserialize());
  EXPECT_EQ(2, noversion.GetVersion());

  TestCredFile v1(TestData("credfile_v1.cred"));
  ASSERT_EQ(0, v1.Deserialize()) << LastText();
  EXPECT_EQ(1, v1.GetVersion());
  EXPECT_FALSE(v1.IsUTF8());
  // A later change of the stream is not seen.
  v1.Set("CredFileVersion", "3");
  EXPECT_EQ(1, v1.GetVersion());
}

TEST_F(CredFileBaseTest, VersionOneFileIsSavedWithoutItsVersionKey) {
  std::filesystem::copy_file(TestData("credfile_v1.cred"), Path("v1.cred"),
                             std::filesystem::copy_options::overwrite_existing);
  TestCredFile file(Path("v1.cred"));
  ASSERT_EQ(0, file.Deserialize());
  ASSERT_EQ(0, file.Serialize()) << LastText();
  const std::string text = ReadFile("v1.cred");
  EXPECT_EQ(std::string::npos, text.find("CredFileVersion"));
  EXPECT_NE(std::string::npos, text.find("CredFileType=Proxy\r\n"));
}

// A new file from attributes: what a writer of credential files does.
TEST_F(CredFileBaseTest, SerializeWritesTheRestrictionsThatReadBackTheSame) {
  {
    TestCredFile file(Path("new.cred"));
    file.Set("CredFileType", "Password");
    file.Set("Username", "John Smith");
    CNBGCredFileValidationAttributes attributes;
    attributes.ClientApp = "dorix";
    // Blanks, ";" and "#" must survive the write and the read.
    attributes.AppPath = "/opt/my app;v2/dorix#1";
    attributes.ClientIP.SetAddress("10.20.30.40");
    attributes.ClientHostname = CNBGI18NString(2, "vault-host");
    attributes.OSUser = "John Smith";
    attributes.AdditionalInformation = "Site7";
    file.SetVerificationAttributes(attributes);
    ASSERT_EQ(0, file.SetVerificationsFlag(63));
    file.SetRestricted(true);
    ASSERT_EQ(0, file.Serialize()) << LastText();
  }
  struct stat st {};
  ASSERT_EQ(0, ::stat(Path("new.cred").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  TestCredFile reread(Path("new.cred"));
  ASSERT_EQ(0, reread.Deserialize()) << LastText();
  const struct {
    const char* key;
    const char* value;
  } kExpected[] = {
      {"VerificationsFlag", "63"},           {"ClientApp", "dorix"},
      {"AppPath", "/opt/my app;v2/dorix#1"}, {"ClientIP", "10.20.30.40"},
      {"ClientHostname", "vault-host"},      {"OSUser", "John Smith"},
      {"AdditionalInformation", "Site7"},    {"Username", "John Smith"},
  };
  for (const auto& e : kExpected) {
    SCOPED_TRACE(e.key);
    EXPECT_EQ(e.value, reread.Get(e.key));
  }
  ASSERT_EQ(0, reread.LoadVerificationAttributes());
  EXPECT_TRUE(reread.IsRestricted());
}

TEST_F(CredFileBaseTest, SerializeRemovesWhatTheFlagAndTheRestrictedMarkDoNotAsk) {
  const std::string full =
      "CredFileType=Password\nUsername=u\nVerificationsFlag=63\nClientApp=old\n"
      "AppPath=/old/path\nClientIP=10.0.0.1\nClientHostname=oldhost\nOSUser=olduser\n"
      "AdditionalInformation=oldinfo\n";
  const struct {
    const char* name;
    unsigned flag;
    bool restricted;
    // Expected values after Serialize, "<none>" for removed keys.
    const char* flag_key;
    const char* client_app;
    const char* app_path;
    const char* client_ip;
    const char* os_user;
    const char* additional;
  } kCases[] = {
      // Not restricted: all five restriction keys go, whatever the flag says.
      // Bit 0x10 writes the attributes' text, here empty, over the stored one.
      {"not restricted", 63, false, "63", "<none>", "<none>", "<none>", "<none>", ""},
      // Flag 0: the flag key goes too, and the additional information with bit 0x10 clear.
      {"flag 0", 0, true, "<none>", "<none>", "<none>", "<none>", "<none>", "<none>"},
      // Restricted with empty attributes: the application name is written (empty), the other
      // values keep what the file holds.
      {"empty attributes", 63, true, "63", "", "/old/path", "10.0.0.1", "olduser", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile("case.cred", full);
    TestCredFile file(Path("case.cred"));
    ASSERT_EQ(0, file.Deserialize()) << LastText();
    ASSERT_EQ(0, file.SetVerificationsFlag(c.flag));
    file.SetRestricted(c.restricted);
    MuscleString text;
    file.SetOutputText(&text);  // keep the file as it is; look at the stream
    ASSERT_EQ(0, file.Serialize()) << LastText();
    EXPECT_EQ(c.flag_key, file.Get("VerificationsFlag"));
    EXPECT_EQ(c.client_app, file.Get("ClientApp"));
    EXPECT_EQ(c.app_path, file.Get("AppPath"));
    EXPECT_EQ(c.client_ip, file.Get("ClientIP"));
    EXPECT_EQ(c.os_user, file.Get("OSUser"));
    EXPECT_EQ(c.additional, file.Get("AdditionalInformation"));
    EXPECT_EQ(full, ReadFile("case.cred"));
    EXPECT_NE(0u, text.Length());
  }
}

TEST_F(CredFileBaseTest, DeserializeReportsFilesThatCannotBeRead) {
  const struct {
    const char* name;
    const char* content;  // null: no file
  } kCases[] = {
      {"no file", nullptr},
      {"syntax error", "CredFileType=Password\nUsername=\"open quote\n"},
      {"flag out of range", "CredFileType=Password\nUsername=u\nVerificationsFlag=64\n"},
      {"unknown type", "CredFileType=Secret\nUsername=u\n"},
      {"mandatory type missing", "Username=u\n"},
      {"host name as address", "CredFileType=Password\nUsername=u\nClientIP=somehost\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path("bad.cred"));
    if (c.content != nullptr) {
      WriteFile("bad.cred", c.content);
    }
    CNBGError::Current().Clear();
    TestCredFile file(Path("bad.cred"));
    EXPECT_GT(0, file.Deserialize());
    EXPECT_EQ("NBSCF002E", LastCode());
    EXPECT_NE(std::string::npos, LastText().find("Failed to read credential file [" +
                                                 Path("bad.cred") + "]. Reason: NBSPR001E"))
        << LastText();
  }
}

TEST_F(CredFileBaseTest, FailedSetLeavesTheOldFileWhole) {
  WriteFile("keep.cred", "CredFileType=Password\nUsername=u\n");
  TestCredFile file(Path("keep.cred"));
  ASSERT_EQ(0, file.Deserialize());
  CNBGCredFileValidationAttributes attributes;
  // Host names are not addresses of a credential file.
  attributes.ClientIP.SetAddress("vault.example.com");
  file.SetVerificationAttributes(attributes);
  ASSERT_EQ(0, file.SetVerificationsFlag(kCredVerifyClientIP));
  file.SetRestricted(true);
  EXPECT_NE(0, file.Serialize());
  EXPECT_EQ("NBSCF001E", LastCode());
  EXPECT_EQ("CredFileType=Password\nUsername=u\n", ReadFile("keep.cred"));
}

TEST_F(CredFileBaseTest, SetVerificationsFlagRefusesValuesOutsideTheSchema) {
  WriteFile("flag.cred", "CredFileType=Password\nUsername=u\n");
  TestCredFile file(Path("flag.cred"));
  ASSERT_EQ(0, file.Deserialize());
  EXPECT_EQ(0, file.SetVerificationsFlag(0x21));
  EXPECT_EQ("33", file.Get("VerificationsFlag"));
  EXPECT_EQ(-1, file.SetVerificationsFlag(64));
  EXPECT_EQ("NBSPR001E", LastCode());
  EXPECT_EQ(64, file.GetVerificationsFlag());  // kept, as the caller asked
}

TEST_F(CredFileBaseTest, ConversionClassFollowsTheTypeCode) {
  const struct {
    int type_code;
    int logon_class;
  } kCases[] = {
      {kCredFileTypePassword, 0},
      {kCredFileTypeEnhancedPasswordMachine, 0},
      {kCredFileTypeEnhancedPasswordUser, 0},
      {kCredFileTypePKI, 1},
      {kCredFileTypeToken, 2},
      {kCredFileTypeProxy, -1},
      {kCredFileTypeKeyPair, 3},
      {42, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type_code);
    TestCredFile file(Path("any.cred"), c.type_code);
    int logon_class = 99;
    EXPECT_EQ(0, file.GetConversionClass(logon_class));
    EXPECT_EQ(c.logon_class, logon_class);
    int type_code = -2;
    file.GetCredFileType(type_code);
    EXPECT_EQ(c.type_code, type_code);
    EXPECT_FALSE(file.IsRadius());
  }
}

TEST_F(CredFileBaseTest, GeneratesARandomPassword) {
  TestCredFile file(Path("any.cred"));
  CNBGI18NDestructibleString first;
  CNBGI18NDestructibleString second;
  ASSERT_EQ(0, file.GenerateRandomPassword(first));
  ASSERT_EQ(0, file.GenerateRandomPassword(second));
  EXPECT_FALSE(first.IsEmpty());
  EXPECT_NE(0, first.Compare(second, false));
}

}  // namespace
}  // namespace credfile_test
