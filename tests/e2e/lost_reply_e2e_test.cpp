// When the vault or the link fails halfway, through the real dorix against the emulator program,
// whose faults the test switches on its control port: a second LOGON that fails leaves the
// session that was working; a retrieve whose final reply is lost leaves the local file as it
// was; a statement that changes the vault and loses its reply (lost, reset or damaged) says that
// its outcome is unknown and which statement shows it, while the vault did carry it out; a
// credential-file session is not sent to log off and on; a store cut in the middle resumes its
// own upload; a request on a kept connection that the vault had closed before it came goes again
// on a new one, and one the vault had read does not; a logon whose answer stalls past the
// vault's Timeout fails with the time-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"
#include "testsupport/TcpRelay.h"

namespace {

constexpr char kLostReplySeed[] =
    "user demo password=Demo-Pw-1 safes-admin users-admin\n"
    "safe Demo description=\"The demonstration safe\"\n"
    "owner Demo demo permissions=all\n";

constexpr char kUnknownOutcome[] = "whether the vault carried the statement out is not known";

std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".nbtransfer") != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// A relay between dorix and the emulator on a loopback port of its own. Armed, it breaks the
// next request that comes on a connection kept from an earlier exchange (one that has carried
// an answer before), the way a vault's close of that connection crosses the request:
// - kClosedBefore: the vault's side was gone when the request came: an orderly end, then the
//   reset that the request's arrival draws; the request never reaches the vault;
// - kResetBefore: the vault's side reset it, the request unread;
// - kClosedAfterReading: the vault read the request and carried it out, and its side ended in
//   order before any byte of its answer went out.
enum class KeptConnectionEnd { kNone, kClosedBefore, kResetBefore, kClosedAfterReading };

class KeptConnectionRelay : public testsupport::TcpRelay {
 public:
  explicit KeptConnectionRelay(uint16_t vault_port)
      : TcpRelay("127.0.0.1", 0, "127.0.0.1", vault_port) {
    Start();
  }
  ~KeptConnectionRelay() override { Stop(); }

  void Arm(KeptConnectionEnd end) { end_ = end; }
  // Whether the armed end has hit a request.
  bool Struck() const { return end_ == KeptConnectionEnd::kNone; }

 private:
  // Per connection: whether an answer has passed, whether the next one is held.
  static constexpr int kAnswered = 1;
  static constexpr int kHoldAnswer = 2;

  Verdict OnChunk(Link& link, Side from, uint8_t* /*data*/, size_t /*size*/) override {
    if (from == kNear && (link.state & kAnswered) != 0 && end_ != KeptConnectionEnd::kNone) {
      const KeptConnectionEnd end = end_.exchange(KeptConnectionEnd::kNone);
      if (end == KeptConnectionEnd::kClosedBefore) {
        link.ShutdownWrite(kNear);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        link.Abort(kNear);
        return Verdict::kEnd;
      }
      if (end == KeptConnectionEnd::kResetBefore) {
        link.Abort(kNear);
        return Verdict::kEnd;
      }
      if (end == KeptConnectionEnd::kClosedAfterReading) {
        link.state |= kHoldAnswer;
      }
    }
    if (from == kFar && (link.state & kHoldAnswer) != 0) {
      // The vault has carried the request out: its side ends in order, nothing of the answer
      // goes to the client, and what the client still sends is read.
      link.ShutdownWrite(kNear);
      link.Drain(kNear, 2000);
      return Verdict::kEnd;
    }
    if (from == kFar) {
      link.state |= kAnswered;
    }
    return Verdict::kPass;
  }

  std::atomic<KeptConnectionEnd> end_{KeptConnectionEnd::kNone};
};

// A relay between dorix and the emulator on a loopback port of its own. Armed, the data
// connection of the next logon (the second connection after arming; the first carries the
// request) passes on the first |bytes| bytes of the vault's answer and then nothing more, while
// it reads on what the client sends: the vault's answer stalls and the client's time-out runs.
class StallingRelay : public testsupport::TcpRelay {
 public:
  explicit StallingRelay(uint16_t vault_port)
      : TcpRelay("127.0.0.1", 0, "127.0.0.1", vault_port) {
    Start();
  }
  ~StallingRelay() override { Stop(); }

  void Arm(size_t bytes) {
    bytes_ = bytes;
    countdown_ = 2;
  }
  // Whether the armed stall has hit a connection.
  bool Struck() const { return countdown_ == 0; }

 private:
  // A stalled connection's state is 1 + the bytes of the answer passed on so far; 0 for the
  // others.
  void OnOpen(Link& link) override {
    int left = countdown_.load();
    if (left > 0 && countdown_.compare_exchange_strong(left, left - 1) && left == 1) {
      link.state = 1;
    }
  }
  Verdict OnChunk(Link& link, Side from, uint8_t* data, size_t size) override {
    if (from != kFar || link.state == 0) {
      return Verdict::kPass;
    }
    const size_t passed = static_cast<size_t>(link.state - 1);
    const size_t limit = bytes_.load();
    const size_t count = std::min(size, limit - std::min(limit, passed));
    link.state += static_cast<int>(count);
    if (count == size) {
      return Verdict::kPass;
    }
    if (count > 0) {
      (void)::send(link.fd(kNear), data, count, MSG_NOSIGNAL);
    }
    return Verdict::kHold;
  }

  std::atomic<size_t> bytes_{0};
  std::atomic<int> countdown_{0};
};

class LostReplyRoadTest : public ::testing::Test {
 protected:
  explicit LostReplyRoadTest(std::vector<std::string> options = {})
      : control_port_(FreePort()), road_(kLostReplySeed, WithControl(control_port_, std::move(options))) {
    password_ = road_.Write("password", "Demo-Pw-1\n");
    std::filesystem::create_directories(road_.dir() + "/work/out");
    work_ = road_.dir() + "/work";
    road_.Write("work/report.txt", "The quarterly figures.\n");
  }
  static std::vector<std::string> WithControl(uint16_t port, std::vector<std::string> options) {
    options.insert(options.begin(), {"--control-port", std::to_string(port)});
    return options;
  }
  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") {
    return road_.Ok(args, work_, input);
  }
  RunResult Run(const std::vector<std::string>& args) { return road_.Dorix(args, work_); }
  void Start() {
    ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
    Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
    Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_);
    Ok({"OPENSAFE", "SAFE=Demo"});
  }

  uint16_t control_port_;
  DorixRoad road_;
  std::string password_;
  std::string work_;
};

TEST_F(LostReplyRoadTest, ASecondLogonThatFailsLeavesTheSessionAsItWas) {
  Start();
  const struct {
    const char* what;
    std::vector<std::string> logon;
  } kFailures[] = {
      {"an undefined vault", {"LOGON", "VAULT=Nowhere", "USER=demo", "PASSWORD=Demo-Pw-1"}},
      {"a wrong password", {"LOGON", "VAULT=Demo", "USER=demo", "PASSWORD=wrong"}},
      {"an unknown user", {"LOGON", "VAULT=Demo", "USER=nobody", "PASSWORD=Demo-Pw-1"}},
  };
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.logon).exit_code, 255);
    EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n") << "the first session serves on";
  }
  // A LOGON that succeeds replaces the session.
  Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_);
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(Run({"TERM"}).exit_code, 0);
}

TEST_F(LostReplyRoadTest, ARetrieveWhoseFinalReplyIsLostLeavesTheLocalFile) {
  Start();
  const std::string big = Noise(600 * 1024, 7);
  road_.Write("work/big.bin", big);
  Ok({"STOREFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=."});
  const std::string local = work_ + "/out/big.bin";
  road_.Write("work/out/big.bin", "the old local copy\n");

  // Every block arrives and checks out, then the final reply is lost: the statement fails and
  // the old file stays, with nothing left beside it.
  ASSERT_EQ(Control(control_port_, "drop header GetFile 1"), "OK");
  const RunResult lost = Run({"RETRIEVEFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=out"});
  EXPECT_EQ(lost.exit_code, 255);
  EXPECT_NE(lost.err.find("QELCM020S"), std::string::npos) << lost.err;
  EXPECT_EQ(road_.Read(local), "the old local copy\n");
  EXPECT_TRUE(Leftovers(work_ + "/out").empty());

  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=out"});
  EXPECT_TRUE(road_.Read(local) == big) << "the next retrieve writes the file";
  EXPECT_EQ(Run({"TERM"}).exit_code, 0);
}

// The vault refuses a retrieve whose key confirmation comes back wrong: the statement names the
// retrieve, not a store's refusal, and the local file stays as it was.
TEST_F(LostReplyRoadTest, AnUnconfirmedRetrieveSaysSoAndLeavesTheLocalFile) {
  Start();
  Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."});
  const std::string local = road_.Write("work/out/report.txt", "the old local copy\n");
  ASSERT_EQ(Control(control_port_, "flip-confirmation"), "OK");
  const RunResult refused = Run({"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=out"});
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find("QELTS866E The retrieve was not confirmed: the key confirmation"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("QELTS861E"), std::string::npos) << refused.err;
  EXPECT_EQ(road_.Read(local), "the old local copy\n");
  EXPECT_TRUE(Leftovers(work_ + "/out").empty());
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=out"});
  EXPECT_EQ(road_.Read(local), "The quarterly figures.\n");
  EXPECT_EQ(Run({"TERM"}).exit_code, 0);
}

TEST_F(LostReplyRoadTest, ALostReplyOfAChangeSaysItsOutcomeIsUnknown) {
  Start();
  for (const char* name : {"big.bin", "damaged.bin", "reset.bin"}) {
    road_.Write(std::string("work/") + name, Noise(3000000, 7));
  }
  road_.Write("work/small.txt", "A small note.\n");
  const struct {
    const char* what;
    const char* fault;  // the control request that loses the reply
    std::vector<std::string> statement;
    const char* check;               // named in the message
    std::vector<std::string> proof;  // succeeds when the vault carried the statement out
  } kCases[] = {
      {"a group added",
       "drop header AddGroupServ 1",
       {"ADDGROUP", "GROUP=Auditors"},
       "GROUPDETAILS",
       {"GROUPDETAILS", "GROUP=Auditors", "OUTPUT (DESCRIPTION)"}},
      // The store is large enough to be resumable: its reply lost after the last block, there
      // is nothing to resume, and the loss is what the message tells.
      {"a version stored",
       "drop header PutFile 1",
       {"STOREFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=."},
       "FILEVERSIONSLIST",
       {"RETRIEVEFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=out"}},
      {"a version stored, its reply reset",
       "drop header reset PutFile 1",
       {"STOREFILE", "SAFE=Demo", "FILE=reset.bin", "LOCALFOLDER=."},
       "FILEVERSIONSLIST",
       {"RETRIEVEFILE", "SAFE=Demo", "FILE=reset.bin", "LOCALFOLDER=out"}},
      // A reply that cannot be opened: a resumable store that tries to go on finds no store in
      // progress, which does not tell what became of it.
      {"a version stored, its reply damaged",
       "break-seal 1 PutFile",
       {"STOREFILE", "SAFE=Demo", "FILE=damaged.bin", "LOCALFOLDER=."},
       "FILEVERSIONSLIST",
       {"RETRIEVEFILE", "SAFE=Demo", "FILE=damaged.bin", "LOCALFOLDER=out"}},
      {"a small version stored, its reply damaged",
       "break-seal 1 PutFile",
       {"STOREFILE", "SAFE=Demo", "FILE=small.txt", "LOCALFOLDER=."},
       "FILEVERSIONSLIST",
       {"RETRIEVEFILE", "SAFE=Demo", "FILE=small.txt", "LOCALFOLDER=out"}},
      {"a file deleted",
       "drop header DelFile 1",
       {"DELETEFILE", "SAFE=Demo", "FILE=report.txt"},
       "FILESLIST",
       {"UNDELETEFILE", "SAFE=Demo", "FILE=report.txt"}},
  };
  Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Control(control_port_, c.fault), "OK");
    const RunResult lost = Run(c.statement);
    EXPECT_EQ(lost.exit_code, 255);
    EXPECT_NE(lost.err.find(kUnknownOutcome), std::string::npos) << lost.err;
    EXPECT_NE(lost.err.find(c.check), std::string::npos) << lost.err;
    EXPECT_EQ(lost.err.find("logoff"), std::string::npos) << lost.err;
    EXPECT_EQ(lost.err.find("QELTS862E"), std::string::npos) << lost.err;
    Ok(c.proof);
  }
  EXPECT_EQ(Run({"TERM"}).exit_code, 0);
}

// A connection reset under a change reads as a session the vault logged off (QELCM040S), which
// cannot tell whether the vault had carried the change out: the message says so, names the
// statement that shows it, and asks for a new LOGON.
TEST_F(LostReplyRoadTest, AResetUnderAChangeSaysItsOutcomeIsUnknown) {
  Start();
  ASSERT_EQ(Control(control_port_, "drop before-reply reset PutFile 1"), "OK");
  const RunResult reset = Run({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."});
  EXPECT_EQ(reset.exit_code, 255);
  EXPECT_NE(reset.err.find("QELCM040S"), std::string::npos) << reset.err;
  EXPECT_NE(reset.err.find(kUnknownOutcome), std::string::npos) << reset.err;
  EXPECT_NE(reset.err.find("FILEVERSIONSLIST shows whether it did"), std::string::npos)
      << reset.err;
  EXPECT_NE(reset.err.find("after a new LOGON."), std::string::npos) << reset.err;
  Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_);
  Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."});
  EXPECT_EQ(Run({"TERM"}).exit_code, 0);
}

// The first request of a file statement asks for the safe's details; when its reply is lost
// or damaged the statement says so with the cause, and a store says no more: it sent nothing.
TEST_F(LostReplyRoadTest, AFileStatementWhoseFirstReplyFailsNamesTheCause) {
  Start();
  Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."});
  const struct {
    const char* fault;
    const char* cause;
  } kFaults[] = {
      {"drop header SafeDetails 1", "QELCM020S"},
      {"break-seal 1 SafeDetails", "QELCM027S"},
  };
  const std::vector<std::string> kStatements[] = {
      {"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=out"},
      {"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."},
  };
  for (const auto& f : kFaults) {
    for (const auto& statement : kStatements) {
      SCOPED_TRACE(std::string(f.fault) + " " + statement[0]);
      ASSERT_EQ(Control(control_port_, f.fault), "OK");
      const RunResult r = Run(statement);
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_EQ(r.err.rfind("NBSPS024E Failed to get Safe details in [TSSVCFile", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(std::string("Reason: ") + f.cause), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(kUnknownOutcome), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(Run({"TERM"}).exit_code, 0);
}

// The vault's answer to a logon stalls on the data connection, before or inside its first
// message, past the vault's Timeout: the logon fails with the time-out, not with the vault's
// later reply that cannot be read without that message, and the session that was working
// serves on.
TEST_F(LostReplyRoadTest, ALogonWhoseAnswerStallsFailsWithTheTimeOut) {
  StallingRelay relay(road_.port());
  Start();
  Ok({"DEFINE", "VAULT=Slow", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(relay.port()),
      "TIMEOUT=2"});
  for (const size_t passed : {size_t{0}, size_t{20}}) {
    SCOPED_TRACE("bytes of the answer passed: " + std::to_string(passed));
    relay.Arm(passed);
    const RunResult stalled = Run({"LOGON", "VAULT=Slow", "USER=demo", "PASSWORD=Demo-Pw-1"});
    EXPECT_TRUE(relay.Struck());
    EXPECT_EQ(stalled.exit_code, 255);
    EXPECT_NE(stalled.err.find("QELCM012S Timeout has expired."), std::string::npos) << stalled.err;
    EXPECT_EQ(stalled.err.find("Communication error"), std::string::npos) << stalled.err;
    EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n") << "the first session serves on";
  }
  EXPECT_EQ(Run({"TERM"}).exit_code, 0);
}

TEST_F(LostReplyRoadTest, ACredentialFileSessionIsNotSentToLogOnAgain) {
  const std::string file = road_.dir() + "/demo.cred";
  ASSERT_EQ(QuillsetDemoCredentialFile(file, road_.dir()), 0);
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  Ok({"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file, "CLIENTID=DORIX"});
  // The vault forgets the session and the reply after the automatic relogon is lost.
  ASSERT_EQ(Control(control_port_, "end-session demo"), "OK 1");
  ASSERT_EQ(Control(control_port_, "drop header SafesList 1"), "OK");
  const RunResult lost = Run({"SAFESLIST", "OUTPUT (NAME)"});
  EXPECT_EQ(lost.exit_code, 255);
  EXPECT_NE(lost.err.find("QELCM020S"), std::string::npos) << lost.err;
  EXPECT_EQ(lost.err.find("logoff"), std::string::npos) << lost.err;
  EXPECT_EQ(lost.err.find("logon again"), std::string::npos) << lost.err;
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(Run({"TERM"}).exit_code, 0);
}

// The vault closes a connection that the client keeps (as it does after a transfer whose data
// connection failed), and its close crosses the next statement's request. When the vault's
// side was gone before the request came (an orderly end and the reset the request draws, or a
// reset), the request goes again on a new connection and the statement succeeds, carried out
// once. When the vault read the request and then ended in order before its answer, the
// request may have been carried out: it is not sent again, and the statement says so.
TEST_F(LostReplyRoadTest, ARequestOnAKeptConnectionTheVaultClosedGoesAgainOnlyWhenUnread) {
  KeptConnectionRelay relay(road_.port());
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(relay.port())});
  Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_);
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  const struct {
    const char* what;
    KeptConnectionEnd end;
    const char* group;
    bool sent_again;
  } kCases[] = {
      {"closed before the request", KeptConnectionEnd::kClosedBefore, "Auditors", true},
      {"reset before the request", KeptConnectionEnd::kResetBefore, "Operators", true},
      {"closed after reading the request", KeptConnectionEnd::kClosedAfterReading, "Readers",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    relay.Arm(c.end);
    const RunResult r = Run({"ADDGROUP", std::string("GROUP=") + c.group});
    EXPECT_TRUE(relay.Struck());
    if (c.sent_again) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
    } else {
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_NE(r.err.find(kUnknownOutcome), std::string::npos) << r.err;
    }
    // Carried out once: the group is there (a second add would have been refused).
    Ok({"GROUPDETAILS", std::string("GROUP=") + c.group, "OUTPUT (DESCRIPTION)"});
  }
  EXPECT_EQ(Run({"TERM"}).exit_code, 0);
}

// Every store and retrieve of this vault loses its data connection after 1300 blocks.
class CutStoreRoadTest : public LostReplyRoadTest {
 protected:
  CutStoreRoadTest() : LostReplyRoadTest({"--cut-after-blocks", "1300"}) {}
};

TEST_F(CutStoreRoadTest, AStoreCutMidwayResumesItsOwnUpload) {
  Start();
  // 6250 blocks: the store is cut four times and goes on each time from what the vault holds,
  // which can be more than the client saw acknowledged before the cut.
  const std::string big = Noise(3000000, 7);
  road_.Write("work/big.bin", big);
  Ok({"STOREFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=."});
  ASSERT_EQ(Control(control_port_, "clear"), "OK");
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=out"});
  EXPECT_TRUE(road_.Read(work_ + "/out/big.bin") == big);
  EXPECT_EQ(Run({"TERM"}).exit_code, 0);
}

}  // namespace
