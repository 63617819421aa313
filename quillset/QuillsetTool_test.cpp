// Whole runs of the tool in this process, over a temporary folder: the checks of the
// restrictions, the files each mode writes, pre-fill, the outcome texts and the wiping.
#include "quillset/QuillsetTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/SoftHsmFixture.h"
#include "nimbrageneric/credfiles/CredFileFactoryTestSupport.h"
#include "quillset/QuillsetTestSupport.h"

namespace {

constexpr char kDone[] = "Command ended successfully\n";
constexpr char kFailed[] = "Failed to create secret file\n";
constexpr char kWarning[] = "Security Warning: You are running in an unsecured mode.\n";

struct RunResult {
  int status;
  std::string out, err;
  bool args_wiped;
};

class QuillsetToolTest : public CredFileFactoryFixture {
 protected:
  RunResult Run(std::vector<std::string> args, std::vector<std::string> answers = {}) {
    args.insert(args.begin(), "quillset");
    ArgList list(args);
    CapturedStream out, err;
    ScriptedConsole console(answers);
    RunResult result;
    result.status = RunQuillset(list.argc(), list.argv(), out.file(), err.file(), console);
    result.out = out.Text();
    result.err = err.Text();
    result.args_wiped = list.AllZero();
    return result;
  }
  std::string File() { return dir_.File("app.cred"); }
  // A copy of one of the hand-written version-2 files of the credential-file library.
  std::string CopyV2(const std::string& name) {
    const std::string path = dir_.File(name);
    parms_test::WriteBytes(
        path, parms_test::ReadBytes(std::string(QS_CREDFILE_TESTDATA_DIR) + "/" + name));
    return path;
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

TEST_F(QuillsetToolTest, NoArgumentsAndHelp) {
  RunResult none = Run({});
  EXPECT_EQ(none.status, 255);
  EXPECT_EQ(none.out,
            "Orvane Quillset version 0.1.0\n"
            "Quillset <Filename> <Password | PKI | PROXY | Convert | KeyPair>\n");
  RunResult help = Run({"/?"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("Orvane Quillset version 0.1.0\nUsage: Quillset <Filename> <command>"),
            0u);
  EXPECT_TRUE(Has(help.out, "\"Convert\" command options:\n"));
  EXPECT_EQ(help.err, kDone);
  EXPECT_TRUE(help.args_wiped);
}

// The restriction checks of the Password mode, and what each leaves on standard error.
TEST_F(QuillsetToolTest, RestrictionChecks) {
  const std::string missing_exe = dir_.File("no-such-program");
  const struct {
    const char* label;
    std::vector<std::string> options;
    int status;
    std::string err;  // a part of standard error
    bool warned;
  } kCases[] = {
      {"five restrictions, no protection",
       {"/IPAddress", "/Hostname", "/AppType", "DORIX", "/ExePath", "/bin/sh", "/OSUsername",
        "corp\\alice"},
       255,
       "Failed to write credential file [" + File() +
           "]. Reason: Security Error: Authentication flags are not sufficient. For more "
           "information, see the Orvane docs.\nA file needs at least five restrictions and "
           "protections together, two of them protections; this one has 5 restrictions and 0 "
           "protections.",
       false},
      {"the same in unsecured mode",
       {"/IPAddress", "/Hostname", "/AppType", "DORIX", "/ExePath", "/bin/sh", "/OSUsername",
        "corp\\alice", "/NotSecure"},
       0,
       kDone,
       true},
      {"two protections and three restrictions",
       {"/MachineGUID", "/DpapiUserProtection", "/AppType", "dorix", "/OSUsername", "corp\\alice",
        "/Hostname"},
       0,
       kDone,
       false},
      {"an entropy file binds the file by itself", {"/EntropyFile"}, 0, kDone, false},
      {"an exempt application type", {"/AppType", "Cluster"}, 0, kDone, false},
      {"unknown application type",
       {"/AppType", "NOTLISTED", "/NotSecure"},
       255,
       "Unknown client type [NOTLISTED]. The known types: UNKNOWN, DORIX, QUILLSET, AGENT, ",
       false},
      {"first application type in any case", {"/AppType", "unknown", "/NotSecure"}, 0, kDone, true},
      {"executable not found",
       {"/ExePath", missing_exe, "/NotSecure"},
       0,
       "Executable specified [" + missing_exe + "] not found.\n",
       true},
      {"executable path of 259 characters",
       {"/ExePath", "/opt/" + std::string(254, 'p'), "/NotSecure"},
       0,
       "not found.\n",
       true},
      {"executable path of 260 characters",
       {"/ExePath", "/opt/" + std::string(255, 'p'), "/NotSecure"},
       255,
       "Diagnostics: 1.\n",
       false},
      {"OS user ending in a backslash",
       {"/OSUsername", "corp\\", "/NotSecure"},
       255,
       "Invalid OS username specified [corp\\], Diagnostics: 2.\n",
       false},
      {"forbidden character in the domain",
       {"/OSUsername", "co:rp\\alice", "/NotSecure"},
       255,
       "Diagnostics: 3.\n",
       false},
      {"forbidden character in the user",
       {"/OSUsername", "corp\\al*ce", "/NotSecure"},
       255,
       "Diagnostics: 4.\n",
       false},
      {"forbidden character without domain",
       {"/OSUsername", "al@ce", "/NotSecure"},
       255,
       "Diagnostics: 4.\n",
       false},
      {"unknown external authentication",
       {"/ExternalAuth", "Kerberos", "/NotSecure"},
       255,
       "<ExternalAuth> value must be one of the following: LDAP,Radius,None.\n",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(File());
    std::vector<std::string> args = {File(), "Password", "/Username", "alice", "/Password", "pw-1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = Run(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(Has(run.err, c.err)) << run.err;
    EXPECT_EQ(Has(run.err, kWarning), c.warned) << run.err;
    EXPECT_EQ(Exists(File()), c.status == 0);
    EXPECT_FALSE(Has(run.err, "pw-1"));
    EXPECT_TRUE(run.args_wiped);
  }
}

TEST_F(QuillsetToolTest, PasswordFileReadsBackUnderItsRestrictions) {
  const RunResult run = Run({File(), "Password", "/Username", "alice", "/Password", "Pa55 word",
                             "/ExternalAuth", "ldap", "/AppType", "DORIX", "/OSUsername",
                             "corp\\alice", "/Hostname", "/DpapiUserProtection", "/MachineGUID"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, kDone);
  auto file = Load(File(), nullptr, NBGValidationSet{"DORIX", "", "corp\\alice", ""});
  ASSERT_NE(file, nullptr) << AllErrors();
  EXPECT_EQ(Key(*file, "ExternalAuthentication"), "LDAP");
  EXPECT_EQ(PasswordOf(file.get()), "Pa55 word");
  const struct {
    const char* label;
    NBGValidationSet set;
    std::string host;
  } kChanged[] = {
      {"another application", {"PYSDK", "", "corp\\alice", ""}, "Host-A"},
      {"another OS user", {"DORIX", "", "corp\\bob", ""}, "Host-A"},
      {"another host", {"DORIX", "", "corp\\alice", ""}, "Host-B"},
  };
  for (const auto& c : kChanged) {
    SCOPED_TRACE(c.label);
    host_name_ = c.host;
    auto other = Load(File(), nullptr, c.set);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(PasswordOf(other.get()).rfind("<error", 0), 0u);
  }
}

// The token options reach the library: the password is kept by a SoftHSM token.
TEST_F(QuillsetToolTest, PasswordProtectedByAToken) {
  NB_REQUIRE_PEER("SoftHSM 2", SoftHsmSandbox::Available(), SoftHsmSandbox::WhyNot());
  SoftHsmSandbox sandbox;
  sandbox.Start();
  sandbox.InitToken("secret files", "97531");
  const RunResult run =
      Run({File(), "Password", "/Username", "hsm", "/Password", "token-pw", "/HSMProtection",
           "/DllPath", SoftHsmSandbox::TestModule(), "/Pin", "97531", "/InitToken", "/NotSecure"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(Has(run.err, "97531"));
  const std::string text = parms_test::ReadBytes(File());
  EXPECT_TRUE(Has(text, SoftHsmSandbox::TestModule())) << text;
  auto file = Load(File());
  ASSERT_NE(file, nullptr) << AllErrors();
  EXPECT_EQ(PasswordOf(file.get()), "token-pw");
  sandbox.Stop();
}

TEST_F(QuillsetToolTest, OtherModesWriteTheirFiles) {
  RunResult key_pair = Run({File(), "KeyPair", "/Username", "svc", "/NotSecure"});
  EXPECT_EQ(key_pair.status, 0) << key_pair.err;
  EXPECT_TRUE(Has(key_pair.err, kWarning));
  EXPECT_TRUE(Has(parms_test::ReadBytes(File()), "SecretFileType=KeyPair"));

  const std::string proxy_file = dir_.File("proxy.cred");
  RunResult proxy = Run({proxy_file, "PROXY", "/ProxyUser", "pu", "/ProxyPassword", "pp-9",
                         "/ProxyAuthDomain", "CORP"});
  EXPECT_EQ(proxy.status, 0) << proxy.err;
  EXPECT_EQ(proxy.err, std::string(kWarning) + kDone) << "PROXY always runs unsecured";
  const std::string proxy_text = parms_test::ReadBytes(proxy_file);
  EXPECT_TRUE(Has(proxy_text, "CredFileType=Proxy")) << proxy_text;
  EXPECT_TRUE(Has(proxy_text, "ProxyAuthDomain=CORP")) << proxy_text;
  EXPECT_FALSE(Has(proxy_text, "pp-9"));

  const std::string pki_file = dir_.File("pki.cred");
  RunResult pki = Run(
      {pki_file, "PKI", "/CertIssuer", "CN=Orvane Test CA,O=Orvane", "/CertSerial", "0102A0FF"});
  EXPECT_EQ(pki.status, 0) << pki.err;
  EXPECT_TRUE(Has(parms_test::ReadBytes(pki_file), "CredFileType=PKI"));

  // Without a named certificate the library has to choose one from the store.
  const std::string chosen_file = dir_.File("chosen.cred");
  RunResult chosen = Run({chosen_file, "PKI"});
  EXPECT_EQ(chosen.status, 255);
  EXPECT_TRUE(Has(chosen.err, kFailed)) << chosen.err;
  EXPECT_FALSE(Exists(chosen_file));
}

// /DisplayRestrictions shows the restriction values in the written file; without it the file
// is bound to them all the same but does not show them.
TEST_F(QuillsetToolTest, DisplayRestrictionsShowsTheRestrictionsInTheFile) {
  for (const bool display : {false, true}) {
    SCOPED_TRACE(display ? "with the switch" : "without it");
    const std::string path = dir_.File(display ? "shown.cred" : "hidden.cred");
    std::vector<std::string> args = {path,   "PROXY",       "/ProxyUser", "pu", "/ProxyPassword",
                                     "pp-9", "/OSUsername", "svc_batch"};
    if (display) {
      args.push_back("/DisplayRestrictions");
    }
    RunResult run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = parms_test::ReadBytes(path);
    EXPECT_TRUE(Has(text, "VerificationsFlag=24")) << text;  // the OS user and the generated text
    EXPECT_EQ(Has(text, "svc_batch"), display) << text;
  }
}

TEST_F(QuillsetToolTest, ConvertRewritesAnOldFile) {
  const std::string path = CopyV2("credv2_password.cred");
  const std::string old_text = parms_test::ReadBytes(path);
  RunResult run = Run({path, "Convert"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, kDone);
  EXPECT_EQ(parms_test::ReadBytes(path + ".old"), old_text);
  auto file = Load(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Key(*file, "SecretFileVersion"), "3");
  EXPECT_EQ(PasswordOf(file.get()), "Pa55word!");

  // A proxy file stays at version 2: the conversion fails and says so.
  const std::string proxy = CopyV2("credv2_proxy.cred");
  RunResult kept = Run({proxy, "convert"});
  EXPECT_EQ(kept.status, 255);
  EXPECT_TRUE(Has(kept.err,
                  "Failed to convert the credential file.\nFailed to convert secret "
                  "file\n"))
      << kept.err;
  EXPECT_FALSE(Has(kept.err, kDone));
}

TEST_F(QuillsetToolTest, PrefillShowsTheFilesValuesAsDefaults) {
  ASSERT_EQ(Run({File(), "Password", "/Username", "alice", "/Password", "pw", "/ExternalAuth",
                 "Radius", "/EntropyFile"})
                .status,
            0);
  // Only the file name: the mode is Password and every option is asked; empty answers keep
  // the file's values.
  RunResult again = Run({File()}, {"", "new-pw", "", "", "yes"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Has(again.out, "Vault Username [alice] ==> "));
  EXPECT_TRUE(Has(again.out, "External Authentication Facility (LDAP/Radius/None) [Radius] ==> "));
  EXPECT_TRUE(Has(again.err, kWarning));
  auto file = Load(File());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Key(*file, "ExternalAuthentication"), "Radius");
  EXPECT_EQ(PasswordOf(file.get()), "new-pw");
  // Another mode pre-fills nothing from a password file.
  RunResult pki = Run({File(), "PKI", "/?"});
  EXPECT_FALSE(Has(pki.out, "alice"));
}

TEST_F(QuillsetToolTest, FailuresNeverReadAsSuccess) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> answers;
    int status;
    std::string err;
  } kCases[] = {
      {"bad option",
       {File(), "Password", "/Bogus"},
       {},
       1,
       "CLP001S: The option /Bogus is unknown\nFailed to create secret file\n"},
      {"unknown mode",
       {File(), "Bogus", "/Username", "x"},
       {},
       2,
       "QSTEX002E Unknown command \"Bogus\" entered.\nFailed to create secret file\n"},
      {"missing user name",
       {File(), "Password", "/Password", "x"},
       {},
       11,
       "QSTEX004I \"Username\" parameter is missing.\nFailed to create secret file\n"},
      {"input ends at a prompt",
       {File(), "KeyPair"},
       {},
       11,
       "QSTEX008E No value was read for \"Username\" parameter: the input ended or was "
       "cancelled.\nFailed to create secret file\n"},
      {"value out of range",
       {File(), "Password", "/Username", std::string(513, 'u')},
       {},
       10,
       "(1..512).\nFailed to create secret file\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const RunResult run = Run(c.args, c.answers);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(Has(run.err, c.err)) << run.err;
    EXPECT_FALSE(Has(run.err, kDone));
    EXPECT_FALSE(Exists(File()));
    EXPECT_TRUE(run.args_wiped);
  }
  EXPECT_EQ(ToExitStatus(-2013001), 255);
  EXPECT_EQ(ToExitStatus(256), 255);
  EXPECT_EQ(ToExitStatus(-1), 255);
}

}  // namespace
