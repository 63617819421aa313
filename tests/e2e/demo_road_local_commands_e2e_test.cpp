// The commands that the session server runs on its own, end to end through the real dorix:
// TIME, GENERATEPASSWORD, CREATELOGONFILE (whose file then logs on to the emulator) and the
// certificate trust list commands over the CTLFILENAME that INIT gave, with their refusals.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "TSPKI/TestPki.h"
#include "tests/e2e/DorixRoadSupport.h"

namespace {

using testpki::TestPki;

constexpr char kLocalCommandsSeed[] =
    "user demo password=Demo-Pw-1\n"
    "safe Demo\n"
    "owner Demo demo permissions=all\n";

// The certificate's validity as the raw times that CTLLIST prints, "FROM TO".
std::string RawValidity(X509* cert) {
  const auto seconds = [](const ASN1_TIME* t) {
    struct tm when = {};
    ASN1_TIME_to_tm(t, &when);
    return std::to_string(static_cast<long long>(timegm(&when)));
  };
  return seconds(X509_get0_notBefore(cert)) + " " + seconds(X509_get0_notAfter(cert));
}

class LocalCommandsRoadTest : public DorixRoadTest {
 protected:
  LocalCommandsRoadTest() : DorixRoadTest(kLocalCommandsSeed) {}
};

TEST_F(LocalCommandsRoadTest, TheServerAnswersOnItsOwn) {
  const std::string ctl = work_ + "/trust.pem";
  ASSERT_EQ(road_.Dorix({"INIT", "CTLFILENAME=" + ctl}, work_).exit_code, 0);

  // TIME: the server's clock, as a raw number within the test's own.
  const long long before = static_cast<long long>(std::time(nullptr));
  const std::string now = Ok({"TIME", "OUTPUT (TIME, RAW)"});
  const long long after = static_cast<long long>(std::time(nullptr));
  ASSERT_FALSE(now.empty());
  const long long printed = std::atoll(now.c_str());
  EXPECT_GE(printed, before) << now;
  EXPECT_LE(printed, after) << now;

  // GENERATEPASSWORD: a password of the asked length and classes, none of the forbidden ones.
  const std::string generated =
      Ok({"GENERATEPASSWORD", "LENGTH=20", "MINUPPERCASE=2", "MINLOWERCASE=2", "MINDIGIT=3",
          "MINSPECIAL=2", "FORBIDDENCHARS=aeiou0", "OUTPUT (PASSWORD)"});
  const std::string password = generated.substr(0, generated.find('\n'));
  ASSERT_EQ(password.size(), 20u) << generated;
  int digits = 0;
  for (const char ch : password) {
    digits += std::isdigit(static_cast<unsigned char>(ch)) ? 1 : 0;
    EXPECT_EQ(std::strchr("aeiou0", ch), nullptr) << password;
  }
  EXPECT_GE(digits, 3) << password;
  EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(password.front()))) << password;
  EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(password.back()))) << password;

  // CREATELOGONFILE: a file only its owner reads, holding no clear password, that logs on.
  const std::string logon_file = work_ + "/demo.cred";
  const RunResult created = road_.Dorix(
      {"CREATELOGONFILE", "LOGONFILE=" + logon_file, "USERNAME=demo", "PASSWORD=Demo-Pw-1"}, work_);
  EXPECT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(created.out.find("Demo-Pw-1"), std::string::npos);
  EXPECT_EQ(created.err.find("Demo-Pw-1"), std::string::npos);
  struct stat st = {};
  ASSERT_EQ(stat(logon_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(road_.Read(logon_file).find("Demo-Pw-1"), std::string::npos);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  Ok({"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + logon_file});
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  Ok({"LOGOFF"});

  // The trust list: its file name, then certificates added, listed and removed.
  const TestPki& pki = TestPki::Shared();
  const std::string ca_file = work_ + "/ca.pem";
  const std::string server_file = work_ + "/server.pem";
  ASSERT_TRUE(TestPki::WritePem(ca_file, {pki.Ca()}));
  ASSERT_TRUE(TestPki::WritePem(server_file, {pki.Server()}));
  const std::string ca = RawValidity(pki.Ca()) + "\n";
  const std::string server = RawValidity(pki.Server()) + "\n";
  const std::string list = "OUTPUT (FROMDATE, TODATE, RAW)";
  // In order, on the one session: each statement, its exit status, and what it prints or a
  // part of the reason of its failure.
  const struct {
    std::vector<std::string> statement;
    int exit_code;
    std::string printed;
  } kCases[] = {
      {{"CTLGETFILENAME", "OUTPUT (FILENAME)"}, 0, ctl + "\n\n"},
      // Nothing there yet.
      {{"CTLLIST", list}, 255, "Cannot open the certificate trust list file"},
      {{"CTLADDCERT", "CERTFILE=" + ca_file}, 0, ""},
      {{"CTLADDCERT", "CERTFILE=" + server_file}, 0, ""},
      {{"CTLLIST", list}, 0, ca + server + "\n"},
      {{"CTLADDCERT", "CERTFILE=" + ca_file}, 255, "Certificate already exists"},
      {{"CTLADDCERT", "CERTFILE=" + work_ + "/missing.pem"},
       255,
       "Cannot read a certificate from the file"},
      {{"CTLREMOVECERT", "CERTFILE=" + ca_file}, 0, ""},
      {{"CTLLIST", list}, 0, server + "\n"},
      {{"CTLREMOVECERT", "CERTFILE=" + ca_file}, 255, "Cannot remove the certificate"},
      // A policy the generator cannot meet, in the command's words.
      {{"GENERATEPASSWORD", "LENGTH=8", "EFFECTIVELENGTH=9"},
       255,
       "Effective length is longer than password length. Code: 1061."},
      // The command's area is 170 bytes, the terminating zero's among them.
      {{"GENERATEPASSWORD", "LENGTH=170"},
       255,
       "Invalid password length. The maximum permitted length is 170. Code: 1063."},
      {{"GENERATEPASSWORD", "LENGTH=171"},
       255,
       "Invalid password length. The maximum permitted length is 170. Code: 1063."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.statement[0] + " " + c.statement[1]);
    const RunResult r = road_.Dorix(c.statement, work_);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(r.out, c.printed);
    } else {
      EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
    }
  }
  // The longest password the command makes.
  const std::string longest = Ok({"GENERATEPASSWORD", "LENGTH=169", "OUTPUT (PASSWORD)"});
  EXPECT_EQ(longest.find('\n'), 169u) << longest;
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);

  // Neither the logon file's password nor a generated one reached the session's logs.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(road_.dir() + "/state")) {
    if (entry.is_regular_file()) {
      const std::string logged = road_.Read(entry.path().string());
      EXPECT_EQ(logged.find("Demo-Pw-1"), std::string::npos) << entry.path();
      EXPECT_EQ(logged.find(password), std::string::npos) << entry.path();
    }
  }
}

// The server runs in another folder than the statements: a relative CERTFILE is the caller's,
// and the trust list commands leave nothing beside the list.
TEST_F(LocalCommandsRoadTest, TrustListChangesTakeTheCallersFilesAndLeaveNoLock) {
  std::filesystem::create_directories(road_.dir() + "/server");
  const std::string ctl = work_ + "/trust.pem";
  ASSERT_EQ(road_.Dorix({"INIT", "CTLFILENAME=" + ctl}, road_.dir() + "/server").exit_code, 0);
  const TestPki& pki = TestPki::Shared();
  ASSERT_TRUE(TestPki::WritePem(work_ + "/ca.pem", {pki.Ca()}));
  Ok({"CTLADDCERT", "CERTFILE=ca.pem"});
  EXPECT_EQ(Ok({"CTLLIST", "OUTPUT (FROMDATE, TODATE, RAW)"}), RawValidity(pki.Ca()) + "\n\n");
  Ok({"CTLREMOVECERT", "CERTFILE=ca.pem"});
  std::vector<std::string> beside;  // the files; a folder the road makes is not the list's
  for (const auto& entry : std::filesystem::directory_iterator(work_)) {
    if (!entry.is_directory()) {
      beside.push_back(entry.path().filename().string());
    }
  }
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"ca.pem", "trust.pem"}));
  EXPECT_TRUE(std::filesystem::is_empty(road_.dir() + "/server"));
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A certificate file is refused from its size when it is larger than any certificate file (the
// session's other statements would wait while it is read), saying so and the bound; one just
// under the bound, with its certificate after a long text, and a DER file are read whole.
TEST_F(LocalCommandsRoadTest, ACertificateFileIsRefusedFromItsSizeAndReadWhole) {
  const std::string ctl = work_ + "/trust.pem";
  ASSERT_EQ(road_.Dorix({"INIT", "CTLFILENAME=" + ctl}, work_).exit_code, 0);
  const TestPki& pki = TestPki::Shared();
  ASSERT_TRUE(TestPki::WritePem(work_ + "/ca.pem", {pki.Ca()}));
  const std::string ca_pem = road_.Read(work_ + "/ca.pem");
  // Text before the certificate block, as "openssl x509 -text" writes it, line after line.
  const auto text_lines = [](size_t bytes) {
    std::string text;
    while (text.size() + 64 <= bytes) {
      text += "    Signature Algorithm: sha256WithRSAEncryption 0a:1b:2c:3d:4e:5f\n";
    }
    return text;
  };
  road_.Write("work/big.pem", text_lines(8u << 20) + ca_pem);
  road_.Write("work/large.pem", text_lines((1u << 20) - ca_pem.size() - 64) + ca_pem);
  unsigned char* der = nullptr;
  const int der_len = i2d_X509(pki.Server(), &der);
  ASSERT_GT(der_len, 0);
  road_.Write("work/server.der", std::string(reinterpret_cast<char*>(der), der_len));
  OPENSSL_free(der);
  road_.Write("work/empty.pem", "");

  const RunResult big = road_.Dorix({"CTLADDCERT", "CERTFILE=big.pem"}, work_);
  EXPECT_EQ(big.exit_code, 255);
  EXPECT_NE(big.err.find("Cannot read a certificate from the file " + work_ +
                         "/big.pem: it is too large (" +
                         std::to_string(std::filesystem::file_size(work_ + "/big.pem")) +
                         " bytes; a certificate file holds at most 1048576 bytes)."),
            std::string::npos)
      << big.err;
  const RunResult empty = road_.Dorix({"CTLADDCERT", "CERTFILE=empty.pem"}, work_);
  EXPECT_EQ(empty.exit_code, 255);
  EXPECT_NE(empty.err.find("empty.pem: it holds no certificate in PEM or DER form."),
            std::string::npos)
      << empty.err;
  EXPECT_FALSE(std::filesystem::exists(ctl)) << "a refused file changed the trust list";

  Ok({"CTLADDCERT", "CERTFILE=large.pem"});
  Ok({"CTLADDCERT", "CERTFILE=server.der"});
  EXPECT_EQ(Ok({"CTLLIST", "OUTPUT (FROMDATE, TODATE, RAW)"}),
            RawValidity(pki.Ca()) + "\n" + RawValidity(pki.Server()) + "\n\n");
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// Without a trust list file the trust list commands are refused and the file name is empty.
TEST_F(LocalCommandsRoadTest, NoTrustListFileRefusesTheListCommands) {
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  EXPECT_EQ(Ok({"CTLGETFILENAME", "OUTPUT (FILENAME)"}), "\n\n");
  const RunResult r = road_.Dorix({"CTLLIST", "OUTPUT (FROMDATE)"}, work_);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("No certificate trust list file is set."), std::string::npos) << r.err;
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A FIFO named where a statement reads a local file would hold the session's server in its
// open for ever, and every later statement behind it: each such path is refused at once as not
// a regular file, and the session goes on serving.
TEST_F(LocalCommandsRoadTest, AFifoNamedAsALocalFileIsRefusedWithoutWaiting) {
  const std::string fifo = work_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Bounds what a server stuck in an open would cost this test.
  struct ReplyTimeout {
    ReplyTimeout() {
      if (const char* old = getenv("DORIX_REPLY_TIMEOUT"); old != nullptr) {
        saved = old;
      }
      setenv("DORIX_REPLY_TIMEOUT", "20", 1);
    }
    ~ReplyTimeout() {
      if (saved.empty()) {
        unsetenv("DORIX_REPLY_TIMEOUT");
      } else {
        setenv("DORIX_REPLY_TIMEOUT", saved.c_str(), 1);
      }
    }
    std::string saved;
  } reply_timeout;
  ASSERT_EQ(road_.Dorix({"INIT", "CTLFILENAME=pipe"}, work_).exit_code, 0);
  const std::string port = "PORT=" + std::to_string(road_.port());
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", port});
  Ok({"DEFINE", "VAULT=Nt", "ADDRESS=127.0.0.1", port, "NTAUTHAGENTKEYFILENAME=pipe"});
  // A folder as the key file is named with what it is, as the FIFO is.
  std::filesystem::create_directories(work_ + "/keys");
  Ok({"DEFINE", "VAULT=NtFolder", "ADDRESS=127.0.0.1", port, "NTAUTHAGENTKEYFILENAME=keys"});
  const std::string key_refused = "NBSTM063E Failed getting NTAuth Ticket (Code: -2180032). The NT "
                                  "authentication agent key file " + work_;
  const struct {
    std::vector<std::string> statement;
    std::string error;  // part of the failure's message
  } kCases[] = {
      {{"DEFINEFROMFILE", "PARMFILE=pipe"}, "pipe] open failed: not a regular file"},
      {{"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=pipe"},
       "pipe] open failed: not a regular file"},
      {{"CTLADDCERT", "CERTFILE=pipe"}, "pipe: it is not a regular file."},
      {{"CTLLIST", "OUTPUT (FROMDATE)"}, "Cannot open the certificate trust list file"},
      {{"LOGON", "VAULT=Nt", "USER=demo", "NTAUTH=YES"},
       key_refused + "/pipe cannot be read: it is a FIFO."},
      {{"LOGON", "VAULT=NtFolder", "USER=demo", "NTAUTH=YES"},
       key_refused + "/keys cannot be read: it is a folder."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.statement[0] + " " + c.statement.back());
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = road_.Dorix(c.statement, work_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // The server was not held: it answers the next statement.
    EXPECT_FALSE(Ok({"TIME", "OUTPUT (TIME, RAW)"}).empty());
  }
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A trust list that INIT named and that cannot be one (a FIFO, a folder, a file larger than a
// trust list may be) is named with the reason by each statement that uses it, at once, rather
// than with a bare code: the trust list commands, and the logon that checks a pre-authenticated
// session's vault certificate against it. The session goes on serving.
TEST_F(LocalCommandsRoadTest, ATrustListThatCannotBeOneIsNamedWithTheReason) {
  const std::string fifo = work_ + "/list.pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = work_ + "/list.folder";
  std::filesystem::create_directories(folder);
  const std::string big = road_.Write("work/big.pem", "");
  std::filesystem::resize_file(big, 100u << 20);
  TestPki::WritePem(work_ + "/cert.pem", {TestPki::Shared().Ca()});
  const std::string password = road_.Write("password", "Demo-Pw-1\n");
  const std::string not_regular = "is not a regular file";
  const std::string too_large = "is larger than 16 MB, the most a trust list may hold";
  const struct {
    const std::string& list;
    const std::string& why;
  } kCases[] = {{fifo, not_regular}, {folder, not_regular}, {big, too_large}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    ASSERT_EQ(road_.Dorix({"INIT", "CTLFILENAME=" + c.list}, work_).exit_code, 0);
    Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port()),
        "PREAUTHSECUREDSESSION=YES"});
    const std::string named = "certificate trust list file " + c.list;
    const std::string store_failed =
        "QELCM077E Certificate store operation failed. (Diagnostic information: -29, 7, the ";
    const struct {
      std::vector<std::string> statement;
      std::string shown;
    } kUses[] = {
        {{"CTLLIST", "OUTPUT (FROMDATE)"}, "Cannot open the " + named + ": it " + c.why + "."},
        {{"CTLADDCERT", "CERTFILE=cert.pem"}, "Cannot open the " + named + ": it " + c.why + "."},
        {{"LOGON", "VAULT=Demo", "USER=demo"}, store_failed + named + " " + c.why + ")"},
    };
    for (const auto& use : kUses) {
      SCOPED_TRACE(use.statement[0]);
      const auto start = std::chrono::steady_clock::now();
      const RunResult r = road_.Dorix(use.statement, work_, password);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_NE(r.err.find(use.shown), std::string::npos) << r.err;
    }
    EXPECT_FALSE(Ok({"TIME", "OUTPUT (TIME, RAW)"}).empty());
    EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
  }
}

}  // namespace
