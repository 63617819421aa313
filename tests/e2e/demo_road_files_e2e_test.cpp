// The file part of the main road end to end through the real dorix and vaultemu binaries: a
// file stored from a relative local folder of the client and retrieved again, a password object
// stored and retrieved, a retrieve that fails half-way over an existing local file, one that
// meets the file-size limit, and the temporary files that killed retrieves leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dorix/ChannelSocket.h"
#include "dorix/ServerRecords.h"
#include "dorix/StatementDispatch.h"
#include "dorix/StatementParser.h"
#include "tests/e2e/DorixRoadSupport.h"
#include "testsupport/TcpRelay.h"

namespace {

// A file of several 480-byte blocks, so that a transfer can fail after its first.
const std::string kLongContent(3000, 'L');

std::string Seed() {
  return "user demo password=Demo-Pw-1 safes-admin\n"
         "safe Demo\n"
         "owner Demo demo permissions=all\n"
         "file Demo \"Root\\Long.txt\" content=" + kLongContent + " by=demo\n";
}

class FileRoadTest : public DorixRoadTest {
 protected:
  explicit FileRoadTest(std::vector<std::string> emulator_options = {})
      : DorixRoadTest(Seed(), std::move(emulator_options)) {
    password_ = road_.Write("password", "Demo-Pw-1\n");
  }

  // The session logged on, with the safe Demo open.
  void Begin() {
    ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password_));
    Ok({"OPENSAFE", "SAFE=Demo"});
  }

  std::string password_;
};

// A secret need not stand on the command line: read from standard input or from a file, it is
// stored as given; a LOGON whose standard input is empty fails at once, saying so.
TEST_F(FileRoadTest, SecretsComeFromTheInputOrAFile) {
  Begin();
  road_.Write("work/object.pw", "Fr0m-A-File\n");
  Ok({"STOREPASSWORDOBJECT", "SAFE=Demo", "FILE=filed", "PASSWORD=@file:object.pw"});
  EXPECT_EQ(Ok({"RETRIEVEPASSWORDOBJECT", "SAFE=Demo", "FILE=filed", "OUTPUT (PASSWORD)"}),
            "Fr0m-A-File\n");
  const std::string piped = road_.Write("piped", "Fr0m-The-Input\n");
  Ok({"STOREPASSWORDOBJECT", "SAFE=Demo", "FILE=piped", "PASSWORD=@-"}, piped);
  EXPECT_EQ(Ok({"RETRIEVEPASSWORDOBJECT", "SAFE=Demo", "FILE=piped", "OUTPUT (PASSWORD)"}),
            "Fr0m-The-Input\n");

  // A NUL byte would cut the secret short without a word ("Pass" stored for "Pass\0word"): it
  // is refused, from the input, from a file and as the password a LOGON asks for, and nothing
  // reaches the vault.
  const std::string with_nul = road_.Write("work/nul.pw", std::string("Pass\0word\n", 10));
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  } kNulCases[] = {
      {{"STOREPASSWORDOBJECT", "SAFE=Demo", "FILE=cut", "PASSWORD=@-"}, with_nul,
       "The value of PASSWORD of command STOREPASSWORDOBJECT read from the standard input holds "
       "a NUL byte, which no value may hold. Nothing was sent.\n"},
      {{"STOREPASSWORDOBJECT", "SAFE=Demo", "FILE=cut", "PASSWORD=@file:nul.pw"}, "",
       "The value of PASSWORD of command STOREPASSWORDOBJECT read from file nul.pw holds a NUL "
       "byte, which no value may hold. Nothing was sent.\n"},
      {{"LOGON", "VAULT=Demo", "USER=demo"}, with_nul,
       "The PASSWORD read for command LOGON holds a NUL byte, which no value may hold. Nothing "
       "was sent.\n"},
  };
  for (const auto& c : kNulCases) {
    SCOPED_TRACE(c.args.back());
    const RunResult refused = road_.Dorix(c.args, work_, c.input);
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_EQ(refused.err, c.message);
  }
  EXPECT_NE(road_.Dorix({"RETRIEVEPASSWORDOBJECT", "SAFE=Demo", "FILE=cut"}, work_).exit_code, 0)
      << "a cut secret was stored";

  // A line longer than the secret may be is refused, never cut to its first bytes: the proxy
  // password that DEFINEFROMFILE asks for (at most 49, as DEFINE takes it) and LOGON's password.
  road_.Write("work/proxy.ini",
              "Vault=Proxied\nAddress=127.0.0.1\nPort=1\nProxyType=HTTP\nProxyAddress=127.0.0.1\n"
              "ProxyPort=1\nProxyUser=pu\n");
  const std::vector<std::string> define_from_file = {"DEFINEFROMFILE", "VAULT=Proxied",
                                                     "PARMFILE=proxy.ini",
                                                     "PROMPTFORPROXYPASSWORD=YES"};
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  } kLongCases[] = {
      {define_from_file, road_.Write("proxy50", std::string(50, 'p') + "\n"),
       "The PROXYPASSWORD read for command DEFINEFROMFILE is longer than 49 bytes. Nothing was "
       "sent.\n"},
      {{"LOGON", "VAULT=Demo", "USER=demo"}, road_.Write("long", std::string(1025, 'x') + "\n"),
       "The PASSWORD read for command LOGON is longer than 1024 bytes. Nothing was sent.\n"},
  };
  for (const auto& c : kLongCases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult refused = road_.Dorix(c.args, work_, c.input);
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_EQ(refused.err, c.message);
  }
  // The refused definition left nothing: 49 bytes define the vault.
  Ok(define_from_file, road_.Write("proxy49", std::string(49, 'p') + "\r\n"));

  const RunResult empty = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_);
  EXPECT_EQ(empty.exit_code, 255);
  EXPECT_EQ(empty.err,
            "No password was read for command LOGON: the standard input ended before its first "
            "line. Nothing was sent.\n");
  // Nothing reached the vault: the session that was logged on still is.
  Ok({"RETRIEVEPASSWORDOBJECT", "SAFE=Demo", "FILE=piped"});
}

// A secret read from a file that is no regular file (a FIFO that nobody writes, a link to one, a
// folder) is refused at once, as every other file a statement reads, instead of holding the
// client in its open; a first line too long for the statement names the file it came from.
// Nothing reaches the vault: the session stays logged on.
TEST_F(FileRoadTest, ASecretFileThatIsNoRegularFileOrTooLongIsRefusedAtOnce) {
  Begin();
  const std::string fifo = work_ + "/pw.pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), (work_ + "/pw.link").c_str()), 0);
  std::filesystem::create_directories(work_ + "/pw.folder");
  road_.Write("work/long.pw", std::string(100u << 20, 'p') + "\n");
  const std::string not_regular = ": it is not a regular file. Nothing was sent.\n";
  const struct {
    const char* file;
    std::string message;
  } kCases[] = {
      {"pw.pipe", "cannot be read from file pw.pipe" + not_regular},
      {"pw.link", "cannot be read from file pw.link" + not_regular},
      {"pw.folder", "cannot be read from file pw.folder" + not_regular},
      {"long.pw",
       "read from file long.pw does not fit in the statement: its first line is longer than "
       "16383 bytes. Nothing was sent.\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = road_.Dorix(
        {"LOGON", "VAULT=Demo", "USER=demo", std::string("PASSWORD=@file:") + c.file}, work_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "The value of PASSWORD of command LOGON " + c.message);
  }
  Ok({"SAFESLIST", "OUTPUT (NAME)"});
}

// A failure says what is wrong and why, in one line, without the places in our sources where
// it was raised.
TEST_F(FileRoadTest, FailuresSayTheirCauseInOneLine) {
  Begin();
  const struct {
    std::vector<std::string> args;
    std::string message;  // the whole message
  } kCases[] = {
      {{"STOREFILE", "SAFE=Demo", "FILE=x.txt", "LOCALFOLDER=" + work_, "LOCALFILE=nosuch.txt"},
       "NBSTM003E Vault transaction failed. Reason: NBSTM000S Transaction failed in the client "
       "side: Tessaly cannot open file " + work_ + "/nosuch.txt to write to the Workspace: No "
       "such file or directory.\n"},
      {{"DEFINEFROMFILE", "PARMFILE=nosuch.ini"},
       "NBSPR001E Error parsing parameters file, Reason: Parms file [" + work_ +
           "/nosuch.ini] open failed: No such file or directory.\n"},
      {{"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=nosuch.cred"},
       "NBSCF002E Failed to read credential file [" + work_ +
           "/nosuch.cred]. Reason: not found: No such file or directory\n"},
      // A line longer than a parameter file's lines may be: its length and the bound.
      {{"DEFINEFROMFILE", "VAULT=Long", "PARMFILE=long-line.ini"},
       "NBSPR001E Error parsing parameters file, Reason: Parms file [" + work_ +
           "/long-line.ini] line [3]: the line holds 1048577 bytes, more than the 1048576 a line "
           "may hold.\n"},
  };
  road_.Write("work/long-line.ini",
              "Vault=Long\nAddress=127.0.0.1\n#" + std::string(1u << 20, 'c') + "\nPort=1\n");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = road_.Dorix(c.args, work_);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, c.message);
  }
  // A vault that cannot be reached: the protocol's text, then the one full stop.
  Ok({"DEFINE", "VAULT=Gone", "ADDRESS=127.0.0.1", "PORT=1"});
  const RunResult gone = road_.Dorix({"LOGON", "VAULT=Gone", "USER=demo"}, work_, password_);
  EXPECT_EQ(gone.exit_code, 255);
  EXPECT_EQ(gone.err,
            "NBSTM003E Vault transaction failed. Reason: QELCM022S Unable to connect to the vault "
            "(Code: 516,10061).\n");
}

TEST_F(FileRoadTest, StoreAndRetrieveFromTheClientsFolder) {
  Begin();
  road_.Write("work/report.txt", "The quarterly figures.\n");
  // LOCALFOLDER=. is the folder of the dorix that typed it, not the server's.
  Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."});
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=out"});
  EXPECT_EQ(road_.Read(work_ + "/out/report.txt"), "The quarterly figures.\n");
  EXPECT_FALSE(std::filesystem::exists(road_.dir() + "/server/report.txt"));
  Ok({"STOREPASSWORDOBJECT", "SAFE=Demo", "FILE=service", "PASSWORD=Obj-Pw-9"});
  EXPECT_EQ(Ok({"RETRIEVEPASSWORDOBJECT", "SAFE=Demo", "FILE=service", "OUTPUT (PASSWORD)"}),
            "Obj-Pw-9\n");
  Ok({"CLOSESAFE", "SAFE=Demo"});
  Ok({"LOGOFF"});
}

// A file of the seed is retrieved as any stored one; a deleted file is not retrieved, and comes
// back with its content once undeleted.
TEST_F(FileRoadTest, SeededFilesAreRetrievedAndDeletedOnesAreNot) {
  Begin();
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=Long.txt", "LOCALFOLDER=out"});
  EXPECT_EQ(road_.Read(work_ + "/out/Long.txt"), kLongContent);
  Ok({"DELETEFILE", "SAFE=Demo", "FILE=Long.txt"});
  const RunResult gone =
      road_.Dorix({"RETRIEVEFILE", "SAFE=Demo", "FILE=Long.txt", "LOCALFOLDER=."}, work_);
  EXPECT_EQ(gone.exit_code, 255);
  EXPECT_NE(gone.err.find("QELTS860E"), std::string::npos) << gone.err;
  EXPECT_FALSE(std::filesystem::exists(work_ + "/Long.txt"));
  Ok({"UNDELETEFILE", "SAFE=Demo", "FILE=Long.txt"});
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=Long.txt", "LOCALFOLDER=."});
  EXPECT_EQ(road_.Read(work_ + "/Long.txt"), kLongContent);
}

// A file moved to another folder, or whose safe was renamed, is retrieved under its new name.
TEST_F(FileRoadTest, MovedFilesAreRetrievedUnderTheirNewNames) {
  Begin();
  road_.Write("work/report.txt", "The quarterly figures.\n");
  Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."});
  road_.Write("work/old.txt", "An older report.\n");
  Ok({"STOREFILE", "SAFE=Demo", "FOLDER=Root\\Archive", "FILE=old.txt", "LOCALFOLDER=."});
  Ok({"MOVEFILE", "SAFE=Demo", "FILE=report.txt", "NEWFOLDER=Root\\Archive"});
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FOLDER=Root\\Archive", "FILE=report.txt",
      "LOCALFOLDER=out"});
  EXPECT_EQ(road_.Read(work_ + "/out/report.txt"), "The quarterly figures.\n");
  Ok({"CLOSESAFE", "SAFE=Demo"});
  // The name it takes was a safe's that held files and is deleted: none of those stays behind.
  Ok({"ADDSAFE", "SAFE=Renamed"});
  Ok({"OPENSAFE", "SAFE=Renamed"});
  Ok({"STOREFILE", "SAFE=Renamed", "FILE=old.txt", "LOCALFOLDER=."});
  Ok({"CLOSESAFE", "SAFE=Renamed"});
  Ok({"DELETESAFE", "SAFE=Renamed"});
  Ok({"RENAMESAFE", "SAFE=Demo", "NEWNAME=Renamed"});
  Ok({"OPENSAFE", "SAFE=Renamed"});
  Ok({"RETRIEVEFILE", "SAFE=Renamed", "FILE=Long.txt", "LOCALFOLDER=out"});
  EXPECT_EQ(road_.Read(work_ + "/out/Long.txt"), kLongContent);
}

// The vault's names go without regard to letter case: a file is retrieved and stored in any
// case of its folder's and its own name, and is one file whose latest version is retrieved.
TEST_F(FileRoadTest, AFileIsTheSameFileInAnyLetterCase) {
  Begin();
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FOLDER=ROOT", "FILE=LONG.TXT", "LOCALFOLDER=out"});
  EXPECT_EQ(road_.Read(work_ + "/out/LONG.TXT"), kLongContent);
  road_.Write("work/long.txt", "A newer version.\n");
  Ok({"STOREFILE", "SAFE=Demo", "FOLDER=root", "FILE=long.txt", "LOCALFOLDER=."});
  EXPECT_EQ(Ok({"FILESLIST", "SAFE=Demo", "FOLDER=Root", "OUTPUT (NAME)"}), "Long.txt\n\n");
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=Long.txt", "LOCALFOLDER=out"});
  EXPECT_EQ(road_.Read(work_ + "/out/Long.txt"), "A newer version.\n");
}

// A local file that is not a regular file is refused: a device has no size to announce, so
// /dev/zero would be stored as an empty file.
TEST_F(FileRoadTest, StoreRefusesALocalFileThatIsNotARegularFile) {
  Begin();
  const RunResult r =
      road_.Dorix({"STOREFILE", "SAFE=Demo", "FILE=zero", "LOCALFOLDER=/dev"}, work_);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("/dev/zero is not a regular file"), std::string::npos) << r.err;
  EXPECT_EQ(Ok({"FILESLIST", "SAFE=Demo", "FOLDER=Root", "OUTPUT (NAME)"}), "Long.txt\n\n");
}

// A write target that cannot be written is refused with the file's name and the reason: the
// retrieved file, the safe key file and the logon file, each onto a folder, a link, a FIFO, a
// missing folder or a file that stands where a folder should. Whatever stood there stays.
TEST_F(FileRoadTest, ARefusedWriteTargetIsNamedWithItsReason) {
  Begin();
  const std::string w = work_ + "/";
  road_.Write("work/plain", "a plain file\n");
  ASSERT_EQ(mkdir((w + "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((w + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("plain", (w + "link").c_str()), 0);
  const auto retrieve = [](const std::string& folder, const std::string& file) {
    std::vector<std::string> args = {"RETRIEVEFILE", "SAFE=Demo", "FILE=Long.txt",
                                     "LOCALFOLDER=" + folder};
    if (!file.empty()) {
      args.push_back("LOCALFILE=" + file);
    }
    return args;
  };
  const auto key_file = [](const std::string& path) {
    return std::vector<std::string>{"ADDSAFE", "SAFE=Keyed", "PASSWORD=Safe-Pw-1",
                                    "KEYFILEPATH=" + path};
  };
  const auto logon_file = [](const std::string& path) {
    return std::vector<std::string>{"CREATELOGONFILE", "LOGONFILE=" + path, "USERNAME=demo",
                                    "PASSWORD=Demo-Pw-1"};
  };
  const std::string cannot_open = "Tessaly cannot open file ";
  const std::string to_workspace = " to write to the Workspace: ";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } kCases[] = {
      {retrieve(work_, "folder"), cannot_open + w + "folder" + to_workspace + "it is a folder.\n"},
      {retrieve(work_, "fifo"),
       cannot_open + w + "fifo" + to_workspace + "it is not a regular file.\n"},
      {retrieve(w + "plain", ""),
       cannot_open + w + "plain/Long.txt" + to_workspace + w + "plain is not a folder.\n"},
      {retrieve(w + "fifo", ""),
       cannot_open + w + "fifo/Long.txt" + to_workspace + w + "fifo is not a folder.\n"},
      {retrieve(w + "missing", ""), cannot_open + w + "missing/Long.txt" + to_workspace +
                                        "the folder " + w + "missing does not exist.\n"},
      {key_file(w + "folder"), "Cannot write the safe key file " + w + "folder: it is a folder.\n"},
      {key_file(w + "link"),
       "Cannot write the safe key file " + w + "link: it is a symbolic link.\n"},
      {key_file(w + "fifo"),
       "Cannot write the safe key file " + w + "fifo: it is not a regular file.\n"},
      {key_file(w + "missing/k.key"), "Cannot write the safe key file " + w +
                                          "missing/k.key: the folder " + w +
                                          "missing does not exist.\n"},
      {logon_file(w + "folder"), "Cannot write the logon file " + w + "folder: it is a folder.\n"},
      {logon_file(w + "link"),
       "Cannot write the logon file " + w + "link: it is a symbolic link.\n"},
      {logon_file(w + "fifo"),
       "Cannot write the logon file " + w + "fifo: it is not a regular file.\n"},
      {logon_file(w + "plain/demo.cred"),
       "Cannot write the logon file " + w + "plain/demo.cred: " + w + "plain is not a folder.\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const RunResult r = road_.Dorix(c.args, work_);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
  }
  EXPECT_EQ(road_.Read(w + "plain"), "a plain file\n");
  struct stat st {};
  EXPECT_TRUE(lstat((w + "link").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_TRUE(lstat((w + "fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n") << "no safe was added";
}

// Leaves |path| as a retrieve's temporary file that was last written an hour ago.
void LeaveOldFile(DorixRoad& road, const std::string& path) {
  road.Write(path.substr(road.dir().size() + 1), "decrypted data of a retrieve that was killed");
  const timeval hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimes(path.c_str(), hour_ago), 0);
}

// A server under a file-size limit (ulimit -f) that a retrieve passes: the write fails with its
// reason, the temporary file goes, and the session goes on.
TEST_F(FileRoadTest, ARetrievePastTheFileSizeLimitFailsAndTheSessionGoesOn) {
  road_.Write("work/big.bin", std::string(3 << 20, 'B'));
  rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  // The server inherits the limit from INIT; this process takes its own back at once.
  const RunResult init = road_.Dorix({"INIT"}, road_.dir() + "/server");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(init.exit_code, 0) << init.err;
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_);
  Ok({"OPENSAFE", "SAFE=Demo"});
  Ok({"STOREFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=."});
  const RunResult r =
      road_.Dorix({"RETRIEVEFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=out"}, work_);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("QELCM058S"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(work_ + "/out"));
  EXPECT_EQ(Ok({"FILESLIST", "SAFE=Demo", "FOLDER=Root", "OUTPUT (NAME)"}),
            "big.bin\nLong.txt\n\n");
}

// What killed retrieves left goes at the next retrieve into the folder, however young, and
// those of the private temporary folder at the next session start; a file still held by a
// running retrieve, and other files, stay.
// A relay between dorix and the vault that, once armed, holds a connection still (both ways)
// when the vault has sent it |after| bytes since: a retrieve stands still half-way, its
// temporary file made and partly written, until the test lets it go on.
class HeldRetrieveRelay : public testsupport::TcpRelay {
 public:
  explicit HeldRetrieveRelay(uint16_t vault_port)
      : TcpRelay("127.0.0.1", 0, "127.0.0.1", vault_port) {
    Start();
  }
  ~HeldRetrieveRelay() override { Stop(); }

  void Arm(long after) {
    std::lock_guard<std::mutex> lock(mutex_);
    after_ = after;
    holding_ = false;
    counts_.clear();
    armed_ = true;
  }
  void Release() { armed_ = false; }
  bool Holding() const { return holding_; }

 protected:
  Verdict OnWait(Link& link) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (armed_ && counts_[&link] >= after_) {
      holding_ = true;
      return Verdict::kHold;
    }
    return Verdict::kPass;
  }
  Verdict OnChunk(Link& link, Side from, uint8_t* /*data*/, size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (armed_ && from == kFar) {
      counts_[&link] += static_cast<long>(size);
    }
    return Verdict::kPass;
  }
  void OnEnd(Link& link) override {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.erase(&link);
  }

 private:
  std::mutex mutex_;
  std::map<const Link*, long> counts_;  // the vault's bytes to each link since armed
  std::atomic<bool> armed_{false};
  std::atomic<bool> holding_{false};
  long after_ = 0;
};

// The retrieve's temporary file in |folder|, once it is there (up to 10 s); "" if none came.
std::string TransferTempIn(const std::string& folder) {
  for (int i = 0; i < 1000; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind(".nbtransfer.", 0) == 0) {
        return entry.path().filename().string();
      }
    }
    usleep(10 * 1000);
  }
  return "";
}

// Another user of the folder (uid 4245) renames the temporary file |temp| in |folder| to
// "stolen" and puts a file of its own, mode 0666, under its name. 0 when it could, 3 when the
// folder kept it from renaming another's file, else the step that failed.
int SwapAsAnotherUser(const std::string& folder, const std::string& temp) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0 || setresgid(4245, 4245, 4245) != 0 ||
        setresuid(4245, 4245, 4245) != 0) {
      _exit(1);
    }
    if (rename(temp.c_str(), "stolen") != 0) {
      _exit(errno == EPERM ? 3 : 2);
    }
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    const char kPlanted[] = "planted by another user\n";
    _exit(fd >= 0 && fchmod(fd, 0666) == 0 &&
                  write(fd, kPlanted, sizeof kPlanted - 1) == sizeof kPlanted - 1
              ? 0
              : 4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A retrieve into a folder that other users may write: what lands at the target is the file
// that was written, or the retrieve fails naming the folder; a sticky folder keeps another
// user's hands off the temporary file, and another owner's file there is not replaced, named
// with the reason. LOCALFILE names a file under LOCALFOLDER: an absolute path or a ".." part is
// refused before anything is asked. The session server keeps to the files' modes as a user
// other than root would.
TEST_F(FileRoadTest, ARetrieveIntoAFolderOthersMayWriteLandsOnlyTheFileItWrote) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "another user of the folder needs root";
  }
  HeldRetrieveRelay relay(static_cast<uint16_t>(road_.port()));
  road_.KeepToFileModes(true);
  ASSERT_EQ(road_.Dorix({"INIT"}, road_.dir() + "/server").exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(relay.port())});
  ASSERT_EQ(road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_).exit_code, 0);
  std::string data(4 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : data) {
    c = static_cast<char>(random());
  }
  road_.Write("work/big.bin", data);
  Ok({"STOREFILE", "SAFE=Demo", "FILE=Big.bin", "LOCALFOLDER=" + work_, "LOCALFILE=big.bin"});

  const std::string shared = work_ + "/shared";
  const struct {
    const char* what;
    mode_t mode;
    int swap;  // SwapAsAnotherUser's result
    int exit_code;
    std::string message;  // "": the retrieve lands the data
  } kCases[] = {
      {"a folder others may write", 0777, 0, 255,
       "Another user of the folder " + shared +
           " replaced the file being written: it was not put in place.\n"},
      {"a sticky folder", 01777, 3, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(shared);
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // Of a third user: the owner of a sticky folder may replace any file in it.
    ASSERT_EQ(chown(shared.c_str(), 4246, 4246), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.mode), 0);
    road_.Write("work/shared/got.bin", "old\n");
    relay.Arm(1 << 20);
    RunResult retrieved;
    std::thread retrieve([&] {
      retrieved = road_.Dorix({"RETRIEVEFILE", "SAFE=Demo", "FILE=Big.bin",
                               "LOCALFOLDER=" + shared, "LOCALFILE=got.bin"},
                              work_);
    });
    const std::string temp = TransferTempIn(shared);
    EXPECT_FALSE(temp.empty());
    for (int i = 0; i < 1000 && !relay.Holding(); ++i) {
      usleep(10 * 1000);
    }
    EXPECT_TRUE(relay.Holding());
    EXPECT_EQ(temp.empty() ? -1 : SwapAsAnotherUser(shared, temp), c.swap);
    relay.Release();
    retrieve.join();
    EXPECT_EQ(retrieved.exit_code, c.exit_code) << retrieved.err;
    struct stat st {};
    ASSERT_EQ(lstat((shared + "/got.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    if (c.message.empty()) {
      EXPECT_TRUE(road_.Read(shared + "/got.bin") == data) << "not the retrieved file";
      continue;
    }
    EXPECT_NE(retrieved.err.find(c.message), std::string::npos) << retrieved.err;
    EXPECT_EQ(road_.Read(shared + "/got.bin"), "old\n");
    // The data written went nowhere the other user could have it: the file it was renamed to
    // holds none of it.
    EXPECT_EQ(road_.Read(shared + "/stolen").find_first_not_of('\0'), std::string::npos);
  }

  // Another owner's file in a sticky folder stays, named with the reason.
  ASSERT_EQ(chown((shared + "/got.bin").c_str(), 4245, 4245), 0);
  const RunResult refused = road_.Dorix({"RETRIEVEFILE", "SAFE=Demo", "FILE=Long.txt",
                                         "LOCALFOLDER=" + shared, "LOCALFILE=got.bin"},
                                        work_);
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find(shared + "/got.bin cannot be replaced: Operation not permitted (it "
                                      "belongs to user 4245, in a sticky folder).\n"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(road_.Read(shared + "/got.bin") == data) << "not the retrieved file";

  for (const std::string& local :
       std::vector<std::string>{"../x.txt", "sub/../../x.txt", road_.dir() + "/x.txt"}) {
    SCOPED_TRACE(local);
    const RunResult r = road_.Dorix({"RETRIEVEFILE", "SAFE=Demo", "FILE=Long.txt",
                                     "LOCALFOLDER=" + shared, "LOCALFILE=" + local},
                                    work_);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "The local file LOCALFILE=" + local +
                         " is refused: the retrieved file is written under LOCALFOLDER, so the "
                         "local file names a file there (or in a folder below it), neither an "
                         "absolute path nor one with a \"..\" part.\n");
    EXPECT_FALSE(std::filesystem::exists(work_ + "/x.txt"));
    EXPECT_FALSE(std::filesystem::exists(road_.dir() + "/x.txt"));
    EXPECT_FALSE(std::filesystem::exists(shared + road_.dir() + "/x.txt"));
  }

  // In a folder others may write (not sticky, where the kernel follows every link), another
  // user's link among LOCALFILE's folders would choose where the file lands: it is refused,
  // naming it. The user's own link is followed.
  const std::string open = road_.dir() + "/open";
  const std::string elsewhere = road_.dir() + "/elsewhere";
  std::filesystem::create_directories(open);
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (open + "/planted").c_str()), 0);
  ASSERT_EQ(lchown((open + "/planted").c_str(), 4245, 4245), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (open + "/mine").c_str()), 0);
  const RunResult planted = road_.Dorix({"RETRIEVEFILE", "SAFE=Demo", "FILE=Big.bin",
                                         "LOCALFOLDER=" + open, "LOCALFILE=planted/x.txt"},
                                        work_);
  EXPECT_EQ(planted.exit_code, 255);
  EXPECT_EQ(planted.err, "The local file LOCALFILE=planted/x.txt is refused: " + open +
                             "/planted is a symbolic link of another user (user 4245): it would "
                             "put the retrieved file elsewhere than under LOCALFOLDER.\n");
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/x.txt"));
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=Big.bin", "LOCALFOLDER=" + open,
      "LOCALFILE=mine/y.txt"});
  EXPECT_TRUE(road_.Read(elsewhere + "/y.txt") == data) << "not the retrieved file";
  // A store of a file that another user's link stands for would send the vault a file of that
  // user's choosing: refused, and nothing stored.
  road_.Write("elsewhere/secret", "the user's own secret\n");
  ASSERT_EQ(symlink((elsewhere + "/secret").c_str(), (open + "/report.txt").c_str()), 0);
  ASSERT_EQ(lchown((open + "/report.txt").c_str(), 4245, 4245), 0);
  for (const char* local : {"report.txt", "planted/secret"}) {
    SCOPED_TRACE(local);
    const RunResult stored =
        road_.Dorix({"STOREFILE", "SAFE=Demo", "FILE=Stolen.txt", "LOCALFOLDER=" + open,
                     std::string("LOCALFILE=") + local},
                    work_);
    EXPECT_EQ(stored.exit_code, 255);
    const std::string link = open + (local[0] == 'r' ? "/report.txt" : "/planted");
    EXPECT_EQ(stored.err, "The local file " + open + "/" + local + " is refused: " + link +
                              " is a symbolic link of another user (user 4245): it would store "
                              "a file of that user's choosing.\n");
  }
  Ok({"OPENSAFE", "SAFE=Demo"});
  EXPECT_EQ(Ok({"FILESLIST", "SAFE=Demo", "OUTPUT (NAME)"}).find("Stolen"), std::string::npos);
  Ok({"STOREFILE", "SAFE=Demo", "FILE=Mine.txt", "LOCALFOLDER=" + open,
      "LOCALFILE=mine/secret"});
  Ok({"LOGOFF"});
  road_.KeepToFileModes(false);
}

TEST_F(FileRoadTest, TemporaryFilesLeftByKilledRetrievesAreRemoved) {
  const std::string tmp = road_.dir() + "/tmp";
  const std::string private_tmp = tmp + "/dorix-" + std::to_string(geteuid());
  std::filesystem::create_directories(private_tmp);
  chmod(private_tmp.c_str(), 0700);
  LeaveOldFile(road_, private_tmp + "/.nbtransfer.Pr1vat");
  const char* old_tmp = getenv("TMPDIR");
  const std::string saved_tmp = old_tmp != nullptr ? old_tmp : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  Begin();
  if (old_tmp != nullptr) {
    setenv("TMPDIR", saved_tmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_FALSE(std::filesystem::exists(private_tmp + "/.nbtransfer.Pr1vat"));

  const std::string out = work_ + "/out";
  LeaveOldFile(road_, out + "/.nbtransfer.K1lled");
  LeaveOldFile(road_, out + "/.nbtransfer.Runn1n");
  LeaveOldFile(road_, out + "/.nbtransfer.notours");
  // Left a moment ago: the server was killed just before this statement.
  road_.Write("work/out/.nbtransfer.Fr3sh1", "decrypted data of a retrieve just killed");
  const int held = open((out + "/.nbtransfer.Runn1n").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  road_.Write("work/report.txt", "The quarterly figures.\n");
  Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."});
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=out"});
  close(held);
  EXPECT_EQ(road_.Read(out + "/report.txt"), "The quarterly figures.\n");
  EXPECT_FALSE(std::filesystem::exists(out + "/.nbtransfer.K1lled"));
  EXPECT_FALSE(std::filesystem::exists(out + "/.nbtransfer.Fr3sh1"));
  EXPECT_TRUE(std::filesystem::exists(out + "/.nbtransfer.Runn1n"));
  EXPECT_TRUE(std::filesystem::exists(out + "/.nbtransfer.notours"));
}

class BrokenRetrieveTest : public FileRoadTest {
 protected:
  BrokenRetrieveTest() : FileRoadTest({"--corrupt-block", "2"}) {}
};

TEST_F(BrokenRetrieveTest, AFailedRetrieveLeavesTheOldLocalFileWhole) {
  Begin();
  road_.Write("work/out/Long.txt", "the old local file\n");
  const RunResult r =
      road_.Dorix({"RETRIEVEFILE", "SAFE=Demo", "FILE=Long.txt", "LOCALFOLDER=out"}, work_);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(road_.Read(work_ + "/out/Long.txt"), "the old local file\n");
  // Nothing half-written is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(work_ + "/out")) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// A vault that keeps only the first four blocks of a file encrypted and sends the later ones as
// they are (header flag 0x10).
class FirstBlocksOnlyTest : public FileRoadTest {
 protected:
  FirstBlocksOnlyTest() : FileRoadTest({"--first-blocks-only"}) {}
};

// RETRIEVEFILE gives back what STOREFILE stored, its blocks after the fourth taken as they came.
TEST_F(FirstBlocksOnlyTest, AFileEncryptedInItsFirstBlocksOnlyIsRetrievedAsStored) {
  Begin();
  std::string content;
  for (int i = 0; content.size() < 100000; ++i) {
    content += "line " + std::to_string(i * 7919 % 100003) + " of the ledger\n";
  }
  road_.Write("work/ledger.txt", content);
  Ok({"STOREFILE", "SAFE=Demo", "FILE=ledger.txt", "LOCALFOLDER=."});
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=ledger.txt", "LOCALFOLDER=out"});
  EXPECT_EQ(road_.Read(work_ + "/out/ledger.txt"), content);
}

// A vault that drops every connection in the middle of its reply.
class DroppedReplyTest : public FileRoadTest {
 protected:
  DroppedReplyTest() : FileRoadTest({"--drop-at", "body"}) {}
};

// A failure longer than the channel's message room reaches the user whole, its diagnostic
// information included.
TEST_F(DroppedReplyTest, ALongFailureReachesTheUserWhole) {
  ASSERT_NO_FATAL_FAILURE(DorixRoadTest::Begin());
  const RunResult r = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err,
            "NBSTM003E Vault transaction failed. Reason: QELCM020S The server could not complete "
            "the operation because the vault was temporarily unavailable.\n\nIf this error "
            "recurs, please logoff from the vault, logon again and retry the operation.\n"
            "(Diagnostic information: 520,513,0).\n");
}

// The session's server: the process whose command line names the road's session.
pid_t SessionServerOf(const DorixRoad& road) {
  const std::string wanted = "SESSIONID=" + road.session_id();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::string cmdline = road.Read(entry.path().string() + "/cmdline");
    if (cmdline.find("STARTSESSION") != std::string::npos &&
        cmdline.find(wanted) != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}
// VmRSS or VmHWM of |pid|, in KiB.
long StatusOf(const DorixRoad& road, pid_t pid, const std::string& key) {
  std::istringstream status(road.Read("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      return std::stol(line.substr(key.size() + 1));
    }
  }
  return -1;
}

// A parameter file is read at the user's word: a file past what one may hold is refused with
// the reason, it costs the session server little on the way, and the memory goes back.
TEST_F(FileRoadTest, AParameterFileTooLargeIsRefusedAndCostsLittle) {
  ASSERT_EQ(road_.Dorix({"INIT"}, road_.dir() + "/server").exit_code, 0);
  const pid_t server = SessionServerOf(road_);
  ASSERT_GT(server, 0);
  const long idle = StatusOf(road_, server, "VmRSS");
  std::ofstream("/proc/" + std::to_string(server) + "/clear_refs") << "5";  // a new peak
  // Made here and removed with the road: blank lines past the line bound, addresses past the
  // value bound, and one comment past the byte bound.
  std::string addresses = "Vault=Demo\n";
  for (int i = 0; i < 20000; ++i) {
    addresses += "Address=127.0.0.1\n";
  }
  const struct {
    const char* name;
    std::string text;
  } kFiles[] = {
      {"lines.ini", std::string(20000, '\n')},
      {"addresses.ini", addresses},
      {"bytes.ini", "#" + std::string(5u << 20, 'c') + "\n"},
  };
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    const std::string path = road_.Write(std::string("work/") + f.name, f.text);
    const RunResult r =
        road_.Dorix({"DEFINEFROMFILE", "VAULT=Demo", std::string("PARMFILE=") + f.name}, work_);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "NBSPR001E Error parsing parameters file, Reason: Parms file [" + path +
                         "] is too large: a parameters file holds at most 4194304 bytes, 10000 "
                         "lines and 10000 values.\n");
  }
  const long peak = StatusOf(road_, server, "VmHWM");
  const long after = StatusOf(road_, server, "VmRSS");
  EXPECT_LT(peak - idle, 64 * 1024) << "peak " << peak << " KiB, idle " << idle << " KiB";
  EXPECT_LT(after - idle, 8 * 1024) << "after " << after << " KiB, idle " << idle << " KiB";
  // The session goes on: a file of the usual size defines the vault.
  road_.Write("work/demo.ini",
              "Vault=Demo\nAddress=127.0.0.1\nPort=" + std::to_string(road_.port()) + "\n");
  Ok({"DEFINEFROMFILE", "PARMFILE=demo.ini"});
}

// A folder of many files: the seed writes 10,000 of them.
constexpr int kManyFiles = 10000;

std::string SeedWithManyFiles() {
  std::string seed = Seed() + "folder Demo \"Root\\Many\"\n";
  for (int i = 0; i < kManyFiles; ++i) {
    seed += "file Demo \"Root\\Many\\f" + std::to_string(100000 + i) + "\" by=demo\n";
  }
  return seed;
}

class LongListingTest : public DorixRoadTest {
 protected:
  LongListingTest() : DorixRoadTest(SeedWithManyFiles()) {}

  pid_t SessionServer() const { return SessionServerOf(road_); }
  long StatusKiB(pid_t pid, const std::string& key) const { return StatusOf(road_, pid, key); }
};

// A listing of 10,000 files prints every one of them while the session server stays near its
// idle size: it holds no record per file (about 10 KB each, 95 MiB here, before it printed
// them) and gives the memory back after the statement. The bounds leave several times what the
// listing needs (the reply's records, 410 bytes a file, and the printed text).
TEST_F(LongListingTest, TheSessionServerStaysNearItsIdleSize) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", road_.Write("password", "Demo-Pw-1\n")));
  Ok({"OPENSAFE", "SAFE=Demo"});
  const pid_t server = SessionServer();
  ASSERT_GT(server, 0);
  const long idle = StatusKiB(server, "VmRSS");
  std::ofstream("/proc/" + std::to_string(server) + "/clear_refs") << "5";  // a new peak
  const std::string listed = Ok({"FILESLIST", "SAFE=Demo", "FOLDER=Root\\Many", "OUTPUT (NAME)"});
  const long peak = StatusKiB(server, "VmHWM");
  const long after = StatusKiB(server, "VmRSS");
  std::string expected;
  for (int i = 0; i < kManyFiles; ++i) {
    expected += "f" + std::to_string(100000 + i) + "\n";
  }
  EXPECT_EQ(listed, expected + "\n");
  EXPECT_LT(peak - idle, 32 * 1024) << "peak " << peak << " KiB, idle " << idle << " KiB";
  EXPECT_LT(after - idle, 8 * 1024) << "after " << after << " KiB, idle " << idle << " KiB";
}

// A client that sent its statement and then stopped before reading the reply (stopped by a
// signal, Ctrl-Z) holds up no other statement of the session: the listing of 10,000 files is
// far more than the channel takes at once, and a server that waited for the stopped client to
// take it would answer the next statement only after the 10 seconds that client has for its
// reply, past the 5 seconds the next statement here waits. The stopped client still gets its
// whole listing when it reads.
TEST_F(LongListingTest, AClientThatStopsReadingItsReplyHoldsUpNoOtherStatement) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", road_.Write("password", "Demo-Pw-1\n")));
  Ok({"OPENSAFE", "SAFE=Demo"});
  const std::vector<std::string> listing = {"FILESLIST", "SAFE=Demo", "FOLDER=Root\\Many",
                                            "OUTPUT (ALL)"};
  const std::string expected = Ok(listing);
  ASSERT_GT(expected.size(), size_t{512} << 10);
  ParsedStatement statement;
  std::vector<const char*> words;
  for (const std::string& word : listing) {
    words.push_back(word.c_str());
  }
  std::string error;
  ASSERT_EQ(parse_argv_statement(static_cast<int>(words.size()), words.data(), &statement, &error),
            0)
      << error;
  ASSERT_EQ(validate_statement(&statement, &error), 0) << error;
  const auto request = std::make_unique<ServerRequest>(make_execute_request(
      statement.command_index, statement.parameters, statement.outputs, statement.flags));
  int stopped = -1;
  ASSERT_EQ(connect_channel(road_.dir() + "/run/dorix/DORIX_PIPE" + road_.session_id(), &stopped),
            ConnectResult::kConnected);
  ASSERT_TRUE(write_all(stopped, request.get(), sizeof *request));

  setenv("DORIX_REPLY_TIMEOUT", "5", 1);
  const RunResult next = road_.Dorix({"SAFESLIST", "OUTPUT (NAME)"}, work_);
  unsetenv("DORIX_REPLY_TIMEOUT");
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(next.out, "Demo\n\n");

  // The whole reply, up to the end the server gives the connection once it is sent.
  ASSERT_TRUE(set_receive_timeout(stopped, 30));
  std::string wire;
  char buf[65536];
  ssize_t got = 0;
  while ((got = read(stopped, buf, sizeof buf)) > 0) {
    wire.append(buf, static_cast<size_t>(got));
  }
  close(stopped);
  ASSERT_GE(wire.size(), kReplyStartSize);
  ReplyHeader header;
  ASSERT_TRUE(decode_reply_start(reinterpret_cast<const unsigned char*>(wire.data()), &header));
  EXPECT_EQ(header.code, 0) << header.message;
  EXPECT_EQ(wire.substr(kReplyStartSize) + "\n", expected);
}

}  // namespace
