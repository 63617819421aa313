// Credential files through the real dorix and quillset against the emulator program: the file
// keeps a password the vault takes whatever becomes of the password change that follows a logon,
// and a file that cannot serve is refused with its reason and leaves nothing beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto/SoftHsmFixture.h"
#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"
#include "testsupport/TcpRelay.h"

namespace {

constexpr char kSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo description=\"The demonstration safe\"\n"
    "owner Demo demo permissions=all\n";

// An emulator with its control port, a session folder and the demo user's credential file path.
struct CredentialFileRoad {
  CredentialFileRoad()
      : control_port(FreePort()), road(kSeed, {"--control-port", std::to_string(control_port)}) {
    work = road.dir() + "/work";
    std::filesystem::create_directories(work);
    file = road.dir() + "/demo.cred";
  }
  // quillset writes the file; INIT and DEFINE of the vault at |port| (0: the emulator's).
  void Begin(uint16_t port = 0) {
    ASSERT_EQ(QuillsetDemoCredentialFile(file, road.dir()), 0);
    Start(port);
  }
  // INIT and DEFINE of the vault at |port| (0: the emulator's).
  void Start(uint16_t port = 0) {
    ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
    road.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1",
             "PORT=" + std::to_string(port != 0 ? port : road.port())},
            work);
  }
  std::vector<std::string> FromFile(const std::string& path, const char* extra = nullptr) const {
    std::vector<std::string> logon = {"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + path,
                                      "CLIENTID=DORIX"};
    if (extra != nullptr) {
      logon.push_back(extra);
    }
    return logon;
  }
  std::string Ok(const std::vector<std::string>& args) { return road.Ok(args, work); }
  RunResult Dorix(const std::vector<std::string>& args) { return road.Dorix(args, work); }

  uint16_t control_port;
  DorixRoad road;
  std::string work;
  std::string file;
};

// The LOGON whose password change lost its connection waited for no lock (its own change's,
// 60 s), and every later logon from the file works, with and without a change of its own.
void ExpectTheFileStillLogsOn(CredentialFileRoad& at, const RunResult& changed) {
  EXPECT_EQ(changed.err.find("NBSTM058E"), std::string::npos) << changed.err;
  EXPECT_EQ(changed.err.find("NBSTM001E"), std::string::npos) << changed.err;
  const std::string errors =
      at.road.Read(at.road.dir() + "/state/dorix/" + at.road.session_id() + "/Nimbra.Error.log");
  EXPECT_EQ(errors.find("NBSTM058E"), std::string::npos) << errors;
  for (const char* change :
       {"AUTOCHANGEPASSWORD=NO", "AUTOCHANGEPASSWORD=YES", "AUTOCHANGEPASSWORD=NO"}) {
    SCOPED_TRACE(change);
    at.Ok(at.FromFile(at.file, change));
    EXPECT_EQ(at.Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  }
  EXPECT_EQ(at.Dorix({"TERM"}).exit_code, 0);
}

// The password change after a credential-file logon loses its connection: once the vault has
// read the request but before it carried it out (the vault keeps the old password, the LOGON
// fails with the lost connection), or after it carried it out and before its whole answer came
// back (the vault has the new password: the relogon that the lost connection calls for finds it,
// and the LOGON succeeds). The file keeps the password the vault has.
TEST(CredentialFileRoad, ALostPasswordChangeLeavesAFileThatLogsOn) {
  const struct {
    const char* fault;
    int exit_code;
  } cases[] = {
      {"drop before-reply SetPass 1", 255},
      {"drop header SetPass 1", 0},
      {"drop body SetPass 1", 0},
      // The vault says the user is locked: the recovery unlocks it with the file's passwords
      // (read as the change left them) and the change is asked again.
      {"fail QELTS093E SetPass 1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    CredentialFileRoad at;
    at.Begin();
    ASSERT_EQ(Control(at.control_port, c.fault), "OK");
    const RunResult changed = at.Dorix(at.FromFile(at.file));
    EXPECT_EQ(changed.exit_code, c.exit_code) << changed.err;
    ExpectTheFileStillLogsOn(at, changed);
  }
}

// The password change after a credential-file logon loses its answer, and the relogon that the
// lost connection calls for is refused: the LOGON fails, and ends on a new connection the
// session it made (the vault keeps a session across connections). Left, that session would
// refuse every later LOGON of the user ("already logged on").
TEST(CredentialFileRoad, ALogonWhoseChangeAndRelogonFailLeavesNoSession) {
  CredentialFileRoad at;
  at.Begin();
  ASSERT_EQ(Control(at.control_port, "drop header SetPass 1"), "OK");
  ASSERT_EQ(Control(at.control_port, "fail QELTS805E Logon 1 -1 1"), "OK");
  const RunResult changed = at.Dorix(at.FromFile(at.file));
  EXPECT_EQ(changed.exit_code, 255) << changed.err;
  const std::string status = Control(at.control_port, "status");
  EXPECT_NE(status.find("sessions=0 "), std::string::npos) << status;
  const std::string errors =
      at.road.Read(at.road.dir() + "/state/dorix/" + at.road.session_id() + "/Nimbra.Error.log");
  EXPECT_EQ(errors.find("QELCM062S"), std::string::npos) << errors;
  for (const char* change : {"AUTOCHANGEPASSWORD=NO", "AUTOCHANGEPASSWORD=YES"}) {
    SCOPED_TRACE(change);
    at.Ok(at.FromFile(at.file, change));
    EXPECT_EQ(at.Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
    at.Ok({"LOGOFF"});
  }
  EXPECT_EQ(at.Dorix({"TERM"}).exit_code, 0);
}

// Counts the bytes the client sends through it; once armed, the connection whose bytes reach
// the armed count passes what comes before it and then ends, in order: the vault reads a FIN in
// the middle of a request.
class ClientBytesCut : public testsupport::TcpRelay {
 public:
  explicit ClientBytesCut(uint16_t vault_port)
      : TcpRelay("127.0.0.1", 0, "127.0.0.1", vault_port) {
    Start();
  }
  ~ClientBytesCut() override { Stop(); }

  size_t Sent() const { return sent_; }
  void CutAt(size_t offset) { cut_at_ = offset; }
  bool Struck() const { return struck_; }

 private:
  Verdict OnChunk(Link& link, Side from, uint8_t* data, size_t size) override {
    if (from != kNear) {
      return Verdict::kPass;
    }
    const size_t before = sent_.fetch_add(size);
    const size_t cut = cut_at_;
    if (struck_ || before + size <= cut) {
      return Verdict::kPass;
    }
    struck_ = true;
    if (cut > before) {
      (void)!::send(link.fd(kFar), data, cut - before, MSG_NOSIGNAL);
    }
    link.ShutdownWrite(kFar);
    return Verdict::kEnd;
  }

  std::atomic<size_t> sent_{0};
  std::atomic<size_t> cut_at_{SIZE_MAX};
  std::atomic<bool> struck_{false};
};

// The client's password-change request is cut in its middle on the wire. Where it lies is
// measured first: what a LOGON from the file sends without the change and with it.
TEST(CredentialFileRoad, APasswordChangeRequestCutOnTheWireLeavesAFileThatLogsOn) {
  size_t sent[2] = {0, 0};
  const char* const changes[] = {"AUTOCHANGEPASSWORD=NO", "AUTOCHANGEPASSWORD=YES"};
  for (int i = 0; i < 2; ++i) {
    CredentialFileRoad at;
    ClientBytesCut relay(static_cast<uint16_t>(at.road.port()));
    at.Begin(relay.port());
    at.Ok(at.FromFile(at.file, changes[i]));
    sent[i] = relay.Sent();
    EXPECT_EQ(at.Dorix({"TERM"}).exit_code, 0);
  }
  ASSERT_GT(sent[1], sent[0] + 16) << "the change sends a request of its own";

  CredentialFileRoad at;
  ClientBytesCut relay(static_cast<uint16_t>(at.road.port()));
  at.Begin(relay.port());
  relay.CutAt(sent[0] + (sent[1] - sent[0]) / 2);
  const RunResult changed = at.Dorix(at.FromFile(at.file));
  EXPECT_TRUE(relay.Struck());
  ExpectTheFileStillLogsOn(at, changed);
}

// Writes |count| copies of |line| to |path| (made at run time: large files are never kept).
void WriteRepeated(const std::string& path, const std::string& line, size_t count) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (size_t i = 0; i < 4096; ++i) {
    block += line;
  }
  for (size_t written = 0; written < count; written += 4096) {
    out.write(block.data(),
              static_cast<std::streamsize>(line.size() * std::min<size_t>(4096, count - written)));
  }
}

// A LOGONFILE that no credential file can be -- beyond the bounds of a parameters file, a FIFO,
// a folder -- is refused with its reason: for a file too large NBSPR001E "... is too large ...",
// as a PARMFILE is, and not only that its conversion failed. Nothing is left beside it: the lock
// file that guards a credential file while it is read goes with its last user, also after a
// logon from a good file.
TEST(CredentialFileRoad, AFileThatCannotServeIsRefusedWithItsReasonAndLeavesNoLockFile) {
  CredentialFileRoad at;
  at.Begin();
  const std::string quillset_file = at.road.Read(at.file);
  const std::string big_addresses = at.road.dir() + "/addresses.cred";
  WriteRepeated(big_addresses, "Address=127.0.0.1\n", (100u << 20) / 18);
  const std::string one_line = at.road.dir() + "/line.cred";
  WriteRepeated(one_line, "x", 100u << 20);
  const std::string long_comment =
      at.road.Write("comment.cred", quillset_file + "#" + std::string(5u << 20, 'c') + "\n");
  std::string lines = quillset_file;
  for (int i = 0; i < 10001; ++i) {
    lines += "# a comment line\n";
  }
  const std::string many_lines = at.road.Write("lines.cred", lines);
  const std::string fifo = at.road.dir() + "/fifo.cred";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = at.road.dir() + "/folder.cred";
  std::filesystem::create_directories(folder);

  const struct {
    const std::string& file;
    const char* reason;
  } cases[] = {
      {big_addresses, "is too large"}, {one_line, "is too large"},
      {long_comment, "is too large"},  {many_lines, "is too large"},
      {fifo, "not a regular file"},    {folder, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult refused = at.Dorix(at.FromFile(c.file, "AUTOCHANGEPASSWORD=NO"));
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_EQ(refused.err.rfind("NBSPR001E", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(c.file + ".lock"));
  }
  for (const char* change : {"AUTOCHANGEPASSWORD=NO", "AUTOCHANGEPASSWORD=YES"}) {
    SCOPED_TRACE(change);
    at.Ok(at.FromFile(at.file, change));
    EXPECT_EQ(at.Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
    EXPECT_FALSE(std::filesystem::exists(at.file + ".lock"));
  }
  EXPECT_EQ(at.Dorix({"TERM"}).exit_code, 0);
}

// A file whose user name prints as another (a blank at an end, a format character), as one
// written before quillset refused such names may hold: the logon is refused with the user-name
// rule's message before the vault is asked for that user, as a LOGON's USER is.
TEST(CredentialFileRoad, AFileWhoseUserNamePrintsAsAnotherIsRefusedBeforeTheVault) {
  CredentialFileRoad at;
  at.Begin();
  const std::string written = at.road.Read(at.file);
  const size_t name_at = written.find("Username=demo");
  ASSERT_NE(name_at, std::string::npos) << written;
  const struct {
    const char* name;
    const char* refusal;
  } kCases[] = {
      {"\"demo \"", "NBSVL012E User Name [demo ] is invalid."},
      {"\xef\xbb\xbf" "demo", "NBSVL010E Invalid characters in User Name. [U+FEFF]"},
      {"de\xe2\x80\x8bmo", "NBSVL010E Invalid characters in User Name. [U+200B]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.refusal);
    std::string edited = written;
    edited.replace(name_at, std::strlen("Username=demo"), std::string("Username=") + c.name);
    const std::string file = at.road.Write("named.cred", edited);
    const RunResult refused = at.Dorix(at.FromFile(file, "AUTOCHANGEPASSWORD=NO"));
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_NE(refused.err.find(c.refusal), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("QELTS"), std::string::npos) << "the vault was asked: " << refused.err;
  }
  at.Ok(at.FromFile(at.file, "AUTOCHANGEPASSWORD=NO"));
  EXPECT_EQ(at.Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(at.Dorix({"TERM"}).exit_code, 0);
}

// A folder "service" of |at|'s road holding a credential file of the demonstration's user, made
// by root and open to it alone; HandToAnotherUser gives the folder to another user (65534),
// readable and searchable by all.
void MakeServiceFolder(CredentialFileRoad& at, std::string* folder, std::string* file) {
  *folder = at.road.dir() + "/service";
  *file = *folder + "/demo.cred";
  ASSERT_EQ(mkdir(folder->c_str(), 0700), 0);
  ASSERT_EQ(QuillsetDemoCredentialFile(*file, at.road.dir()), 0);
}
void HandToAnotherUser(const std::string& folder) {
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
}

// A credential file the session's user may read, in a folder it may not write (another user's,
// mode 0755; the session runs as a user the files' modes bind): a logon from it works, without
// a lock file beside it, and a logon that would rewrite it with a changed password is refused
// before the vault is asked, naming the folder and why; the file's password still serves.
TEST(CredentialFileRoad, AFileInAFolderThatCannotBeWrittenLogsOnAndIsNotChanged) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "making a folder of another user needs root";
  }
  CredentialFileRoad at;
  std::string folder, file;
  ASSERT_NO_FATAL_FAILURE(MakeServiceFolder(at, &folder, &file));
  ASSERT_NO_FATAL_FAILURE(HandToAnotherUser(folder));
  at.road.KeepToFileModes(true);
  at.Start();
  for (const char* change : std::vector<const char*>{"AUTOCHANGEPASSWORD=YES", nullptr}) {
    SCOPED_TRACE(change != nullptr ? change : "the default change");
    const RunResult refused = at.Dorix(at.FromFile(file, change));
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_NE(refused.err.find("the folder " + folder + " cannot be written (Permission denied)"),
              std::string::npos)
        << refused.err;
    // Nothing was asked of the vault: the session has not logged on.
    EXPECT_NE(at.Dorix({"SAFESLIST", "OUTPUT (NAME)"}).err.find("NBSTM006E"), std::string::npos);
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const RunResult logon = at.Dorix(at.FromFile(file, "AUTOCHANGEPASSWORD=NO"));
    EXPECT_EQ(logon.exit_code, 0) << logon.err;
    EXPECT_EQ(at.Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
    at.Ok({"LOGOFF"});
  }
  EXPECT_FALSE(std::filesystem::exists(file + ".lock"));
  EXPECT_EQ(at.Dorix({"TERM"}).exit_code, 0);
  at.road.KeepToFileModes(false);
  ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
}

// The same folder holding the lock file of a user who may write it (its owner's, made while it
// rewrites the file, open to nobody else): the service's logon does not fail at once on the
// lock file it cannot open; it locks the file itself, whose byte every writer holding the lock
// file locks too, and logs on. The lock file is left to its owner. A password change from a
// file in a folder the user may write, beside such a lock file, is refused naming the lock file.
TEST(CredentialFileRoad, ALogonPassesAnotherUsersLockFileAndAChangeNamesIt) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "making a folder of another user needs root";
  }
  CredentialFileRoad at;
  std::string folder, file;
  ASSERT_NO_FATAL_FAILURE(MakeServiceFolder(at, &folder, &file));
  const std::string lock_file = file + ".lock";
  ASSERT_EQ(close(open(lock_file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  ASSERT_EQ(chown(lock_file.c_str(), 65534, 65534), 0);
  ASSERT_NO_FATAL_FAILURE(HandToAnotherUser(folder));
  at.road.KeepToFileModes(true);
  at.Start();
  const RunResult logon = at.Dorix(at.FromFile(file, "AUTOCHANGEPASSWORD=NO"));
  EXPECT_EQ(logon.exit_code, 0) << logon.err;
  EXPECT_EQ(at.Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  struct stat st {};
  EXPECT_EQ(lstat(lock_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);

  // In a folder the user may write, such a lock file is what keeps a password change from
  // rewriting the file, and the refusal says so (not that the folder cannot be written).
  const std::string own = at.road.dir() + "/own";
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  const std::string own_file = own + "/demo.cred";
  std::filesystem::copy_file(file, own_file);
  ASSERT_EQ(close(open((own_file + ".lock").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  ASSERT_EQ(chown((own_file + ".lock").c_str(), 65534, 65534), 0);
  std::vector<std::string> change = at.FromFile(own_file);
  change.push_back("FAILIFCONNECTED=NO");
  const RunResult refused = at.Dorix(change);
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find("the lock file " + own_file + ".lock belongs to user 65534 and "
                             "cannot be opened (Permission denied)"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(at.Dorix({"TERM"}).exit_code, 0);
  at.road.KeepToFileModes(false);
  ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
}

// A file bound to its entropy file, whose entropy file is then a FIFO, a folder or a link (to a
// copy of itself), is refused at once, naming the entropy file and what lies there: nothing waits
// on the FIFO, and the session takes its next statements. With the entropy file back the file
// logs on again.
TEST(CredentialFileRoad, ALogonFileWhoseEntropyFileIsNoRegularFileIsRefusedAtOnce) {
  CredentialFileRoad at;
  ASSERT_EQ(Quillset({at.file, "Password", "/Username", "demo", "/Password", "Demo-Pw-1",
                      "/AppType", "DORIX", "/NotSecure", "/EntropyFile"},
                     at.road.dir()),
            0);
  ASSERT_EQ(at.road.Dorix({"INIT"}, at.work).exit_code, 0);
  at.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(at.road.port())});
  const std::string entropy = at.file + ".entropy";
  const std::string kept = at.road.dir() + "/kept.entropy";
  ASSERT_EQ(rename(entropy.c_str(), kept.c_str()), 0);
  const struct {
    const char* what;
    std::function<bool()> make;
  } kCases[] = {
      {"it is a FIFO", [&] { return mkfifo(entropy.c_str(), 0600) == 0; }},
      {"it is a folder", [&] { return mkdir(entropy.c_str(), 0700) == 0; }},
      {"it is a symbolic link", [&] { return symlink(kept.c_str(), entropy.c_str()) == 0; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make());
    const RunResult refused = at.Dorix(at.FromFile(at.file, "AUTOCHANGEPASSWORD=NO"));
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_NE(refused.err.find("the entropy file " + entropy + " cannot be used: " + c.what),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(at.file + ".lock"));
    std::error_code ignored;
    std::filesystem::remove(entropy, ignored);
  }
  ASSERT_EQ(rename(kept.c_str(), entropy.c_str()), 0);
  at.Ok(at.FromFile(at.file, "AUTOCHANGEPASSWORD=NO"));
  EXPECT_EQ(at.Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(at.Dorix({"TERM"}).exit_code, 0);
}

// A file whose password a token keeps names its HSM module: once the module's path is a FIFO,
// a logon from the file is refused at once, naming the module and what lies there, and the
// session goes on serving.
TEST(CredentialFileRoad, ALogonWhoseHsmModuleIsAFifoIsRefusedAtOnce) {
  NB_REQUIRE_PEER("SoftHSM 2", SoftHsmSandbox::Available(), SoftHsmSandbox::WhyNot());
  SoftHsmSandbox sandbox;
  sandbox.Start();
  sandbox.InitToken("secret files", "97531");
  CredentialFileRoad at;
  const std::string module = at.road.dir() + "/module.so";
  ASSERT_EQ(symlink(SoftHsmSandbox::TestModule(), module.c_str()), 0);
  ASSERT_EQ(Quillset({at.file, "Password", "/Username", "demo", "/Password", "Demo-Pw-1",
                      "/AppType", "DORIX", "/HSMProtection", "/DllPath", module, "/Pin", "97531",
                      "/InitToken", "/NotSecure"},
                     at.road.dir(),
                     {std::string("SOFTHSM2_CONF=") + getenv("SOFTHSM2_CONF"),
                      std::string("XDG_RUNTIME_DIR=") + getenv("XDG_RUNTIME_DIR")}),
            0);
  ASSERT_EQ(at.road.Dorix({"INIT"}, at.work).exit_code, 0);
  at.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(at.road.port())});
  at.Ok(at.FromFile(at.file, "AUTOCHANGEPASSWORD=NO"));
  EXPECT_EQ(at.Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");

  ASSERT_EQ(unlink(module.c_str()), 0);
  ASSERT_EQ(mkfifo(module.c_str(), 0600), 0);
  const RunResult refused = at.Dorix(at.FromFile(at.file, "AUTOCHANGEPASSWORD=NO"));
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find("the HSM module " + module + " cannot be loaded: it is a FIFO"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(at.Ok({"TIME", "OUTPUT (TIME, RAW)"}).empty());
  EXPECT_EQ(at.Dorix({"TERM"}).exit_code, 0);
  sandbox.Stop();
}

// A PKI file's logon looks its certificate up in the machine's "MY" store, then the user's: a
// store folder that is refused is named with its reason in the logon's failure, the machine's
// that the look-up goes past as well as the user's that ends it.
TEST(CredentialFileRoad, APkiLogonNamesARefusedStoreFolder) {
  CredentialFileRoad at;
  const std::string user = at.road.dir() + "/stores";
  const std::string machine = at.road.dir() + "/machine-stores";
  std::filesystem::create_directories(user);
  std::filesystem::create_directories(machine);
  chmod(user.c_str(), 0700);
  // The session server takes its store folders from the environment of INIT.
  setenv("DORIX_CERTSTORE_DIR", user.c_str(), 1);
  setenv("DORIX_MACHINE_CERTSTORE_DIR", machine.c_str(), 1);
  const std::string file = at.road.dir() + "/pki.cred";
  ASSERT_EQ(Quillset({file, "PKI", "/CertIssuer", "CN=Orvane Test CA,O=Orvane", "/CertSerial",
                      "0102A0FF"},
                     at.road.dir()),
            0);
  ASSERT_EQ(at.road.Dorix({"INIT"}, at.work).exit_code, 0);
  unsetenv("DORIX_CERTSTORE_DIR");
  unsetenv("DORIX_MACHINE_CERTSTORE_DIR");
  at.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(at.road.port())});
  const struct {
    const char* label;
    std::string folder;
    mode_t mode;
    std::string said;
  } cases[] = {
      {"the user's open to others", user + "/MY", 0755,
       "code = -1 Reason: The certificate store folder [" + user +
           "/MY] is not used: its mode 0755 gives others than its owner access; it must be 0700."},
      {"the machine's writable by others", machine + "/MY", 0777,
       "code = -2 Reason: The certificate store folder [" + machine +
           "/MY] is not used: its mode 0777 lets others than its owner change it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::create_directories(c.folder);
    chmod(c.folder.c_str(), c.mode);
    const RunResult refused =
        at.Dorix({"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file});
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_EQ(refused.err.rfind("NBSPK011E", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
    chmod(c.folder.c_str(), 0700);
  }
  EXPECT_EQ(at.Dorix({"TERM"}).exit_code, 0);
}

}  // namespace
