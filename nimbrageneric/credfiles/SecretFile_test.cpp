#include "nimbrageneric/credfiles/SecretFile.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbrageneric/credfiles/SecretFileTestSupport.h"

namespace {

using parms_test::ReadBytes;
using parms_test::TestData;
using parms_test::WriteBytes;

class SecretFileTest : public SecretFileFixture {
 protected:
  // Writes a password file at |path| with |verifies| and |password|; returns Serialize's status.
  int WriteFile(const std::string& path, const SNBGCreateSecretFileVerifiesParms& verifies,
                const char* password, const char* user = "John Smith") {
    auto file = NewPasswordFile(path);
    EXPECT_EQ(file->SetUsernameValue(CNBGI18NString(2, user)), 0);
    EXPECT_EQ(file->SetVerifiesParms(verifies), 0);
    CNBGI18NDestructibleString secret(2, password);
    EXPECT_EQ(file->SetPassword(secret), 0) << CNBGError::Current().GetLastErrorText().Cstr();
    EXPECT_EQ(file->SetExternalAuthentication(kExternalAuthNone), 0);
    return file->Serialize();
  }
};

// Files written by hand from the format (testdata/make_secretfile_vectors.py) must open.
TEST_F(SecretFileTest, HandWrittenFilesDecryptToTheirPassword) {
  const struct {
    const char* file;
    const char* app_id;
    const char* app_path;
    const char* os_user;
    const char* password;
    const char* user;
    int external_auth;
  } kCases[] = {
      {"secretfile_salt.cred", "", "", "", "Pa55 w0rd;#1", "John Smith", kExternalAuthNone},
      // The inputs differ in case from the lower-cased values of the key material.
      {"secretfile_restricted.cred", "DorixTest", "/opt/Dorix/bin/dorix", "CORP\\Alice",
       "R3stricted pw", "svc_batch", kExternalAuthLDAP},
  };
  host_name_ = "VaultHost";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir_.File(c.file);
    std::filesystem::copy_file(TestData(c.file), path);
    if (std::filesystem::exists(TestData(std::string(c.file) + ".entropy"))) {
      std::filesystem::copy_file(TestData(std::string(c.file) + ".entropy"), path + ".entropy");
    }
    auto file = OpenPasswordFile(path, c.app_id, c.app_path, c.os_user);
    EXPECT_EQ(PasswordOf(*file), c.password) << CNBGError::Current().GetLastErrorText().Cstr();
    CNBGI18NString user;
    file->GetUsernameValue(user);
    EXPECT_STREQ(user.GetUTF8(), c.user);
    int auth = -1;
    file->GetExternalAuthentication(auth);
    EXPECT_EQ(auth, c.external_auth);
    EXPECT_EQ(file->GetDisableSyncSecretToDR(), c.external_auth != kExternalAuthNone);
    // Written back, the file keeps its bytes: our writer uses the same layout.
    ASSERT_EQ(file->Serialize(), 0);
    EXPECT_EQ(ReadBytes(path), ReadBytes(TestData(c.file)));
  }
}

// A file we write has the layout of the hand-written one and reads back; a value with blanks,
// ";" and "#" survives.
TEST_F(SecretFileTest, WrittenFileHasTheLayoutAndReadsBack) {
  const std::string path = dir_.File("written.cred");
  SNBGCreateSecretFileVerifiesParms verifies;
  CapturedLog log;
  ASSERT_EQ(WriteFile(path, verifies, "Pa55 w0rd;#1", "John Smith;#2"), 0);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string text = ReadBytes(path);
  const std::regex layout(
      "SecretFileVersion=3\r\n"
      "SecretFileType=Password\r\n"
      "Username=\"John Smith;#2\"\r\n"
      "VerificationsFlag=196609\r\n"
      "DisableSyncSecretToDR=No\r\n"
      "ExternalAuthentication=None\r\n"
      "AdditionalInformation=[0-9A-F]{128}\r\n"
      "Secret=([0-9A-F]{2})+\r\n");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
  EXPECT_EQ(text.find("Pa55"), std::string::npos);

  auto file = OpenPasswordFile(path);
  EXPECT_EQ(PasswordOf(*file), "Pa55 w0rd;#1");
  CNBGI18NString user;
  file->GetUsernameValue(user);
  EXPECT_STREQ(user.GetUTF8(), "John Smith;#2");
  // Neither the password nor the salt (a key-material input) reaches a log line.
  const std::string salt = text.substr(text.find("AdditionalInformation=") + 22, 128);
  EXPECT_TRUE(Logged("Getting Secret from secret file"));
  EXPECT_FALSE(Logged("Pa55"));
  EXPECT_FALSE(Logged(salt));
}

// Every bound condition is part of the key material: changing any one of them, the entropy file
// or a byte of the stored secret makes the secret unreadable.
TEST_F(SecretFileTest, ChangedConditionFailsDecryption) {
  const struct {
    const char* name;
    std::function<void(SecretFileTest&, const std::string& path)> change;
  } kCases[] = {
      {"another executable path",
       [](SecretFileTest& t, const std::string&) { t.exe_path_ = "/usr/local/bin/dorix"; }},
      {"another user", [](SecretFileTest& t, const std::string&) { t.user_name_ = "corp\\bob"; }},
      {"another host name", [](SecretFileTest& t, const std::string&) { t.host_name_ = "Host-B"; }},
      {"another address", [](SecretFileTest& t, const std::string&) { t.local_ip_ = "10.9.9.9"; }},
      {"another machine id",
       [](SecretFileTest& t, const std::string&) {
         WriteBytes(t.dir_.File("machine-id"), "99999999999999999999999999999999\n");
       }},
      {"another entropy file",
       [](SecretFileTest&, const std::string& path) {
         // A new, valid entropy file is generated in place of the removed one.
         std::filesystem::remove(path + ".entropy");
       }},
      {"a damaged entropy file",
       [](SecretFileTest&, const std::string& path) {
         std::string bytes = ReadBytes(path + ".entropy");
         bytes[100] ^= 1;
         WriteBytes(path + ".entropy", bytes);
       }},
      {"a changed byte of the secret",
       [](SecretFileTest&, const std::string& path) {
         std::string text = ReadBytes(path);
         const size_t at = text.find("Secret=") + 7 + 40;
         text[at] = text[at] == 'A' ? 'B' : 'A';
         WriteBytes(path, text);
       }},
  };
  SNBGCreateSecretFileVerifiesParms verifies;
  verifies.ExePath = "/USR/bin/dorix";  // stored lower-cased: the running path matches
  verifies.OSUsername = "corp\\alice";
  verifies.Hostname = 1;
  verifies.IPAddress = 1;
  verifies.MachineGUID = 1;
  verifies.EntropyFile = 1;
  int index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string saved_exe = exe_path_, saved_user = user_name_, saved_host = host_name_,
                      saved_ip = local_ip_;
    WriteBytes(dir_.File("machine-id"), "0f1e2d3c4b5a69788796a5b4c3d2e1f0\n");
    const std::string path = dir_.File("bound" + std::to_string(index++) + ".cred");
    ASSERT_EQ(WriteFile(path, verifies, "bound secret"), 0);
    ASSERT_TRUE(std::filesystem::exists(path + ".entropy"));
    // Read with the reader's own defaults: the running program and the current user.
    EXPECT_EQ(PasswordOf(*OpenPasswordFile(path)), "bound secret");

    c.change(*this, path);
    CNBGError::Current().Clear();
    int status = 0;
    EXPECT_EQ(PasswordOf(*OpenPasswordFile(path), &status), "");
    EXPECT_NE(status, 0);
    EXPECT_EQ(LastCode(), "NBSCF034E");
    exe_path_ = saved_exe;
    user_name_ = saved_user;
    host_name_ = saved_host;
    local_ip_ = saved_ip;
  }
}

// A machine or disk identity that cannot be read (a container's root often has no machine id and
// no udev database) is named in the failure: on writing rather than with an empty reason, on
// reading rather than as a file the user is not authorized for.
TEST_F(SecretFileTest, AnIdentityThatCannotBeReadIsNamed) {
  sources_.identity.dbus_machine_id_file = dir_.File("dbus-machine-id");  // not there
  const std::string no_machine_id = "this machine has no machine id: neither " +
                                    dir_.File("machine-id") + " nor " +
                                    dir_.File("dbus-machine-id") + " holds one";
  const std::string no_disk = "no disk signature can be read: udev's database " +
                              dir_.File("udev") + " names no disk with a serial number";

  SNBGCreateSecretFileVerifiesParms machine;
  machine.MachineGUID = 1;
  const std::string bound = dir_.File("bound.cred");
  ASSERT_EQ(WriteFile(bound, machine, "bound secret"), 0);
  std::filesystem::remove(dir_.File("machine-id"));
  int status = 0;
  EXPECT_EQ(PasswordOf(*OpenPasswordFile(bound), &status), "");
  EXPECT_NE(status, 0);
  EXPECT_EQ(LastCode(), "NBSCF002E");
  EXPECT_NE(std::string(CNBGError::Current().GetLastErrorText().Cstr()).find(no_machine_id),
            std::string::npos)
      << CNBGError::Current().GetLastErrorText().Cstr();

  SNBGCreateSecretFileVerifiesParms disk;
  disk.DiskSignature = 1;
  const struct {
    const char* name;
    const SNBGCreateSecretFileVerifiesParms& verifies;
    const std::string& reason;
  } kWrites[] = {
      {"no machine id", machine, no_machine_id},
      {"no disk in udev's database", disk, no_disk},
  };
  for (const auto& c : kWrites) {
    SCOPED_TRACE(c.name);
    auto file = NewPasswordFile(dir_.File("new.cred"));
    ASSERT_EQ(file->SetVerifiesParms(c.verifies), 0);
    CNBGI18NDestructibleString secret(2, "new secret");
    CNBGError::Current().Clear();
    EXPECT_NE(file->SetPassword(secret), 0);
    EXPECT_EQ(LastCode(), "NBSCF005E");
    EXPECT_NE(std::string(CNBGError::Current().GetLastErrorText().Cstr()).find(c.reason),
              std::string::npos)
        << CNBGError::Current().GetLastErrorText().Cstr();
  }
}

// User scope opens only for the user who protected; machine scope for any user of the machine,
// but not on another machine.
TEST_F(SecretFileTest, DataProtectionScopes) {
  const struct {
    const char* name;
    bool user_scope;
    bool opens_for_other_user;
  } kCases[] = {
      {"user scope", true, false},
      {"machine scope", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UseUserKeys("user-a");
    SNBGCreateSecretFileVerifiesParms verifies;
    verifies.UserDataProtection = c.user_scope ? 1 : 0;
    verifies.MachineDataProtection = c.user_scope ? 0 : 1;
    const std::string path = dir_.File(std::string(c.user_scope ? "user" : "machine") + ".cred");
    ASSERT_EQ(WriteFile(path, verifies, "protected pw"), 0);
    EXPECT_EQ(PasswordOf(*OpenPasswordFile(path)), "protected pw");

    UseUserKeys("user-b");
    EXPECT_EQ(PasswordOf(*OpenPasswordFile(path)), c.opens_for_other_user ? "protected pw" : "");

    // Another machine: the data protection binds the machine id.
    WriteBytes(dir_.File("machine-id"), "11111111111111111111111111111111\n");
    EXPECT_EQ(PasswordOf(*OpenPasswordFile(path)), "");
    WriteBytes(dir_.File("machine-id"), "0f1e2d3c4b5a69788796a5b4c3d2e1f0\n");
  }
}

// A file without flag or salt is usable only for what it holds: it is warned about, and a value
// cannot be decrypted without the flag.
TEST_F(SecretFileTest, WarnsAboutMissingProtectionAndSalt) {
  const std::string salt_only = ReadBytes(TestData("secretfile_salt.cred"));
  const struct {
    const char* name;
    const char* remove_line;
    const char* warning;
  } kCases[] = {
      {"no flag", "VerificationsFlag=196609\r\n",
       "Using a secret file without sufficient protection is unsecured."},
      {"no salt", "AdditionalInformation=", "Using a secret file without Salt is unsecured."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = salt_only;
    const size_t at = text.find(c.remove_line);
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.find("\r\n", at) + 2 - at);
    const std::string path = dir_.File(std::string(c.name) + ".cred");
    WriteBytes(path, text);
    CapturedLog log;
    auto file = OpenPasswordFile(path);
    EXPECT_TRUE(Logged(std::string("Security Warning: ") + c.warning));
    int status = 0;
    EXPECT_EQ(PasswordOf(*file, &status), "");
    EXPECT_EQ(LastCode(), "NBSCF034E");
  }
}

// A file without its user name never loads again: the save fails and the old file stays whole.
TEST_F(SecretFileTest, SerializeRefusesAnEmptyMandatoryKey) {
  const std::string path = dir_.File("kept.cred");
  ASSERT_EQ(WriteFile(path, SNBGCreateSecretFileVerifiesParms(), "Pw-1"), 0);
  const std::string before = ReadBytes(path);
  auto file = NewPasswordFile(path);
  file->SetUsernameValue(CNBGI18NString(2, ""));
  file->SetSecretText("00");
  EXPECT_NE(file->Serialize(), 0);
  EXPECT_EQ(LastCode(), "NBSCF001E");
  EXPECT_NE(std::string(CNBGError::Current().GetLastErrorText().Cstr()).find("<Username>"),
            std::string::npos)
      << CNBGError::Current().GetLastErrorText().Cstr();
  EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(SecretFileTest, SerializeRemovesMissingFlagAndSaltWithWarnings) {
  const std::string path = dir_.File("plain.cred");
  auto file = NewPasswordFile(path);
  file->SetUsernameValue(CNBGI18NString(2, "u"));
  file->SetSecretText("00");
  file->SetAttribute("VerificationsFlag", "5");
  file->SetAttribute("AdditionalInformation", "ABCD");
  CapturedLog log;
  ASSERT_EQ(file->Serialize(), 0);
  EXPECT_TRUE(Logged("Using a secret file without sufficient protection is unsecured."));
  EXPECT_TRUE(Logged("Using a secret file without Salt is unsecured."));
  const std::string text = ReadBytes(path);
  EXPECT_EQ(text.find("VerificationsFlag"), std::string::npos);
  EXPECT_EQ(text.find("AdditionalInformation"), std::string::npos);
}

// A file whose flag lacks the salt bit but that holds a salt opens with it; written back, it
// keeps the salt, so its secret still opens.
TEST_F(SecretFileTest, ASaltTheFlagDoesNotNameSurvivesASave) {
  std::string text = ReadBytes(TestData("secretfile_salt.cred"));
  const size_t flag = text.find("VerificationsFlag=196609");
  ASSERT_NE(flag, std::string::npos);
  text.replace(flag, std::strlen("VerificationsFlag=196609"), "VerificationsFlag=196608");
  const std::string path = dir_.File("salt_unflagged.cred");
  WriteBytes(path, text);
  auto file = OpenPasswordFile(path, "", "", "");
  ASSERT_EQ(PasswordOf(*file), "Pa55 w0rd;#1");
  ASSERT_EQ(file->Serialize(), 0);
  EXPECT_NE(ReadBytes(path).find("AdditionalInformation="), std::string::npos);
  auto again = OpenPasswordFile(path, "", "", "");
  EXPECT_EQ(PasswordOf(*again), "Pa55 w0rd;#1") << CNBGError::Current().GetLastErrorText().Cstr();
}

TEST_F(SecretFileTest, SerializeWithoutSecretFailsAndKeepsTheOldFile) {
  const std::string path = dir_.File("nosecret.cred");
  WriteBytes(path, "old");
  auto file = NewPasswordFile(path);
  file->SetUsernameValue(CNBGI18NString(2, "u"));
  EXPECT_LT(file->Serialize(), 0);
  EXPECT_EQ(LastCode(), "NBSCF001E");
  EXPECT_EQ(ReadBytes(path), "old");
}

TEST_F(SecretFileTest, VerificationsFlagLimits) {
  auto file = NewPasswordFile(dir_.File("flag.cred"));
  EXPECT_EQ(file->SetVerificationsFlag(2033664), -1);
  EXPECT_EQ(file->GetVerificationsFlag(), 0);
  EXPECT_EQ(file->SetVerificationsFlag(2033663), 0);
  MuscleString stored;
  ASSERT_EQ(file->GetAttribute("VerificationsFlag", stored), 0);
  EXPECT_STREQ(stored.Cstr(), "2033663");
  // Bits 0x80 and 0x100 have no material: nothing can be encrypted under them.
  for (unsigned int bit : {0x80u, 0x100u}) {
    SCOPED_TRACE(bit);
    ASSERT_EQ(file->SetVerificationsFlag(kSecretFlagInitial | bit), 0);
    CNBGDestructableBuffer key;
    EXPECT_EQ(file->LoadMaterials(key), -1);
  }
}

// The salt is drawn once per new file object and kept for every later value.
TEST_F(SecretFileTest, SaltIsDrawnOncePerNewFile) {
  auto file = NewPasswordFile(dir_.File("salt.cred"));
  ASSERT_EQ(file->SetVerifiesParms(SNBGCreateSecretFileVerifiesParms()), 0);
  CNBGDestructableBuffer first, second;
  ASSERT_EQ(file->LoadMaterials(first), 0);
  ASSERT_EQ(file->LoadMaterials(second), 0);
  EXPECT_EQ(first.ToVector(), second.ToVector());

  auto other = NewPasswordFile(dir_.File("salt2.cred"));
  ASSERT_EQ(other->SetVerifiesParms(SNBGCreateSecretFileVerifiesParms()), 0);
  CNBGDestructableBuffer third;
  ASSERT_EQ(other->LoadMaterials(third), 0);
  EXPECT_NE(first.ToVector(), third.ToVector());
}

// A file bound to application id A opens for B only with A as the alternate information.
TEST_F(SecretFileTest, AlternateApplicationIdIsTriedOnce) {
  const std::string path = dir_.File("app.cred");
  SNBGCreateSecretFileVerifiesParms verifies;
  verifies.AppType = "AppA";
  ASSERT_EQ(WriteFile(path, verifies, "app pw"), 0);

  auto without = OpenPasswordFile(path, "AppB");
  EXPECT_EQ(PasswordOf(*without), "");
  EXPECT_EQ(LastCode(), "NBSCF034E");

  CapturedLog log;
  auto with = OpenPasswordFile(path, "AppB");
  with->SetAlternateInformation("appa");
  EXPECT_EQ(PasswordOf(*with), "app pw");
  EXPECT_TRUE(Logged("using alternate information"));
}

TEST_F(SecretFileTest, PlainSettings) {
  auto file = NewPasswordFile(dir_.File("plain.cred"));
  EXPECT_EQ(file->GetSecretFileVersion(), 3);
  EXPECT_EQ(file->SetDllPath(CNBGWinFSFileName("")), -1);
  const struct {
    const char* stored;
    const char* read;
  } kPaths[] = {
      {"/opt/token lib/p11.so", "/opt/token lib/p11.so"},
      {"\"/opt/token lib/p11.so\"", "/opt/token lib/p11.so"},
      {"\"/opt/p11.so", "/opt/p11.so"},  // only the opening quote is dropped
  };
  for (const auto& p : kPaths) {
    SCOPED_TRACE(p.stored);
    file->SetAttribute("DllPath", p.stored);
    CNBGWinFSFileName read;
    file->GetDllPath(read);
    EXPECT_STREQ(read.Cstr(), p.read);
  }
  EXPECT_EQ(file->SetDisableSyncSecretToDR(true), 0);
  EXPECT_TRUE(file->SecretFile::GetDisableSyncSecretToDR());
  EXPECT_EQ(file->SetDisableSyncSecretToDR(false), 0);
  EXPECT_FALSE(file->SecretFile::GetDisableSyncSecretToDR());
  EXPECT_EQ(file->DeleteAttribute("NoSuchKey"), 0);
  int conversion = 5;
  file->GetConversionClass(conversion);
  EXPECT_EQ(conversion, kCredLogonClassPassword);
}

// A DllPath with a blank is written so that it reads back (the stream quotes it).
TEST_F(SecretFileTest, DllPathWithBlankSurvivesSaveAndLoad) {
  const std::string path = dir_.File("dll.cred");
  auto file = NewPasswordFile(path);
  file->SetUsernameValue(CNBGI18NString(2, "u"));
  file->SetSecretText("00");
  ASSERT_EQ(file->SetDllPath(CNBGWinFSFileName("/opt/token lib/p11.so")), 0);
  ASSERT_EQ(file->Serialize(), 0);
  auto read = OpenPasswordFile(path);
  CNBGWinFSFileName dll;
  read->GetDllPath(dll);
  EXPECT_STREQ(dll.Cstr(), "/opt/token lib/p11.so");
}

// The token step needs its module (the token itself is tested against SoftHSM in
// HSMProtection_test): when the module cannot be loaded, a token-protected secret is refused,
// never sealed or written without the token.
TEST_F(SecretFileTest, TokenProtectionIsRefusedWithoutItsModule) {
  const std::string path = dir_.File("hsm.cred");
  auto file = NewPasswordFile(path);
  SNBGCreateSecretFileVerifiesParms verifies;
  verifies.HSMProtection = 1;
  ASSERT_EQ(file->SetVerifiesParms(verifies), 0);
  SNBGCreateSecretFileHSMProtectionParms hsm;
  const std::string module = dir_.File("no-such-p11.so");  // made sure to be missing
  ASSERT_FALSE(std::filesystem::exists(module));
  hsm.DllPath = module.c_str();
  // A PIN that no encoding of the stored bytes can spell by chance (a "1234" turned up in the
  // stored hex once in a while).
  constexpr char kPin[] = "pin-1234";
  hsm.Pin.AssignUTF8(kPin);
  // The PIN's own chain never uses the token, so the PIN is stored and reads back.
  ASSERT_EQ(file->SetHSMProtectionParms(hsm), 0);
  MuscleString stored_pin;
  ASSERT_EQ(file->GetAttribute("Pin", stored_pin), 0);
  EXPECT_EQ(std::string(stored_pin.Cstr()).find(kPin), std::string::npos);
  CNBGI18NDestructibleString pin;
  ASSERT_EQ(file->GetPin(pin), 0);
  EXPECT_STREQ(pin.GetUTF8(), kPin);
  CNBGError::Current().Clear();
  CNBGI18NDestructibleString password(2, "pw");
  EXPECT_LT(file->SetPassword(password), 0);
  EXPECT_EQ(LastCode(), "NBSCF005E");
  // The refusal comes from the token step: its module did not load.
  std::string errors;
  for (const CNBGError::Entry& entry : CNBGError::Current().GetEntries()) {
    errors += std::string(entry.text.Cstr()) + "\n";
  }
  EXPECT_NE(errors.find("NBSGN003E PKCS11 error 1100"), std::string::npos) << errors;
  MuscleString secret;
  EXPECT_EQ(file->GetAttribute("Secret", secret), -8);
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing written";
}

}  // namespace
