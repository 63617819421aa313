// A connection reset in the middle of a request, through the real dorix against the emulator
// program: the statement whose request is cut either succeeds (its request goes again on a new
// connection) or fails at once, never after the whole Timeout; the statement after it works,
// or says in one line that a new LOGON is needed, and after that LOGON the session serves. The
// reset comes on a connection kept from an earlier exchange or on a new one, and it reaches
// both ends or only dorix's (the vault's side then stays open, silent, as behind a middlebox
// that resets one side); a request cut on its control connection, a store cut on its data
// connection, a store whose answer after its data phase is cut (read as the vault's logoff),
// and a LOGOFF whose reply is cut.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"
#include "testsupport/TcpRelay.h"

namespace {

constexpr char kBrokenRequestSeed[] =
    "user demo password=Demo-Pw-1 safes-admin users-admin\n"
    "safe Demo description=\"The demonstration safe\"\n"
    "owner Demo demo permissions=all\n";

// Which connection a reset strikes, which of its ends see it, and whose bytes it cuts.
enum class Target { kControl, kData };
enum class Ends { kBoth, kClientOnly };
enum class Cut { kRequest, kReply };

// A relay between dorix and the emulator. Armed, it passes the next |offset| bytes that dorix
// (or, cutting a reply, the vault) sends on a connection of the target kind, then resets that
// connection.
class ResettingRelay : public testsupport::TcpRelay {
 public:
  explicit ResettingRelay(uint16_t vault_port) : TcpRelay("127.0.0.1", 0, "127.0.0.1", vault_port) {
    Start();
  }
  ~ResettingRelay() override {
    Stop();
    for (int fd : kept_) {
      ::close(fd);
    }
  }

  void Arm(Target target, Ends ends, size_t offset, Cut cut = Cut::kRequest) {
    target_ = target;
    ends_ = ends;
    cut_ = cut;
    left_ = offset;
    armed_ = true;
  }
  bool Struck() const { return !armed_; }
  // The bytes dorix has sent on data connections through the relay.
  size_t DataSent() const { return data_sent_; }
  // The bytes the vault has answered on control connections, in all and up to the last bytes
  // that passed on a data connection.
  size_t ControlReplied() const { return control_replied_; }
  size_t ControlRepliedWhenDataOpened() const { return control_replied_at_data_; }

 private:
  // Per connection, from its first bytes.
  static constexpr int kControlConnection = 1;
  static constexpr int kDataConnection = 2;

  Verdict OnChunk(Link& link, Side from, uint8_t* data, size_t size) override {
    if (from == kFar) {
      return OnReplyChunk(link, data, size);
    }
    if (link.state == 0) {
      // The first value in host order: a data connection's is its client index with the top bit
      // set; a request's is a user index, or -1 for none.
      const bool data_connection = size >= 4 && data[3] == 0x80;
      link.state = data_connection ? kDataConnection : kControlConnection;
    }
    if (link.state == kDataConnection) {
      data_sent_ += size;
      control_replied_at_data_ = control_replied_.load();
    }
    const int target = target_ == Target::kData ? kDataConnection : kControlConnection;
    if (!armed_ || cut_ != Cut::kRequest || link.state != target) {
      return Verdict::kPass;
    }
    if (!CrossesCountdown(left_, link.fd(kFar), data, size)) {
      return Verdict::kPass;
    }
    armed_ = false;
    if (ends_ == Ends::kBoth) {
      return Verdict::kReset;
    }
    // The vault's end stays open: the relay keeps a descriptor of it.
    std::lock_guard<std::mutex> hold(kept_lock_);
    kept_.push_back(::dup(link.fd(kFar)));
    link.Abort(kNear);
    return Verdict::kEnd;
  }

  // The vault's bytes toward dorix; a reply is cut on both ends.
  Verdict OnReplyChunk(Link& link, const uint8_t* data, size_t size) {
    if (link.state == kControlConnection) {
      control_replied_ += size;
    } else {
      control_replied_at_data_ = control_replied_.load();
    }
    const int target = target_ == Target::kData ? kDataConnection : kControlConnection;
    if (!armed_ || cut_ != Cut::kReply || link.state != target ||
        !CrossesCountdown(left_, link.fd(kNear), data, size)) {
      return Verdict::kPass;
    }
    armed_ = false;
    return Verdict::kReset;
  }

  std::atomic<Target> target_{Target::kControl};
  std::atomic<Cut> cut_{Cut::kRequest};
  std::atomic<Ends> ends_{Ends::kBoth};
  std::atomic<size_t> left_{0};
  std::atomic<bool> armed_{false};
  std::atomic<size_t> data_sent_{0};
  std::atomic<size_t> control_replied_{0};
  std::atomic<size_t> control_replied_at_data_{0};
  std::mutex kept_lock_;
  std::vector<int> kept_;
};

class BrokenRequestRoadTest : public ::testing::Test {
 protected:
  BrokenRequestRoadTest()
      : control_port_(FreePort()),
        road_(kBrokenRequestSeed, {"--control-port", std::to_string(control_port_)}),
        relay_(road_.port()),
        work_(road_.dir() + "/work") {
    std::filesystem::create_directories(work_ + "/out");
    password_ = road_.Write("password", "Demo-Pw-1\n");
  }
  void Start() {
    ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
    // A Timeout far above what any statement here takes when it does not wait it out.
    Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(relay_.port()),
        "TIMEOUT=60"});
    LogOn();
  }
  void LogOn() { Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_); }
  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") {
    return road_.Ok(args, work_, input);
  }
  // Runs |statement|; it must not have waited out the Timeout, nor more than |wait|.
  RunResult RunAtOnce(const std::vector<std::string>& statement,
                      std::chrono::seconds wait = std::chrono::seconds(5)) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = road_.Dorix(statement, work_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, wait) << statement[0] << ": " << r.err;
    EXPECT_EQ(r.err.find("QELCM012S"), std::string::npos) << statement[0] << ": " << r.err;
    return r;
  }
  // The statement after a broken one: it works, or it fails at once saying that a new LOGON is
  // needed, and after that LOGON it works.
  void NextStatementServes() {
    const std::vector<std::string> list = {"SAFESLIST", "OUTPUT (NAME)"};
    const RunResult next = RunAtOnce(list);
    if (next.exit_code != 0) {
      EXPECT_EQ(next.exit_code, 255);
      EXPECT_NE(next.err.find("logon again"), std::string::npos) << next.err;
      LogOn();
      EXPECT_EQ(Ok(list), "Demo\n\n");
    } else {
      EXPECT_EQ(next.out, "Demo\n\n");
    }
  }

  uint16_t control_port_;
  DorixRoad road_;
  ResettingRelay relay_;
  std::string work_;
  std::string password_;
};

// A 436-byte SAFESLIST request reset after 0 to 435 of its bytes.
TEST_F(BrokenRequestRoadTest, ARequestResetOnItsWayCostsAtMostItsStatement) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const bool kept : {true, false}) {
    // Without a kept connection every request goes on a new one: the vault closes each after
    // its reply.
    ASSERT_EQ(Control(control_port_, kept ? "clear" : "drop after-reply"), "OK");
    for (const Ends ends : {Ends::kBoth, Ends::kClientOnly}) {
      for (const size_t offset : {size_t{0}, size_t{4}, size_t{153}, size_t{435}}) {
        SCOPED_TRACE(std::string(kept ? "kept" : "new") + " connection, " +
                     (ends == Ends::kBoth ? "both ends" : "dorix's end") + " reset after " +
                     std::to_string(offset) + " bytes");
        relay_.Arm(Target::kControl, ends, offset);
        const RunResult cut = RunAtOnce({"SAFESLIST", "OUTPUT (NAME)"});
        EXPECT_TRUE(relay_.Struck());
        if (cut.exit_code == 0) {
          EXPECT_EQ(cut.out, "Demo\n\n");
        }
        NextStatementServes();
      }
    }
  }
  ASSERT_EQ(Control(control_port_, "clear"), "OK");
  EXPECT_EQ(RunAtOnce({"TERM"}).exit_code, 0);
}

// A store whose data connection is reset after some of its blocks: the statement fails (or
// goes on from what the vault holds), the next statement serves, and the vault holds the old
// version or the whole new one.
TEST_F(BrokenRequestRoadTest, AStoreResetOnItsDataConnectionCostsAtMostItsStatement) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Ok({"OPENSAFE", "SAFE=Demo"});
  const std::string old_version = Noise(700 * 1024, 3);
  road_.Write("work/big.bin", old_version);
  Ok({"STOREFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=."});
  unsigned seed = 10;
  for (const Ends ends : {Ends::kBoth, Ends::kClientOnly}) {
    for (const size_t offset : {size_t{4}, size_t{2000}, size_t{300000}}) {
      SCOPED_TRACE(std::string(ends == Ends::kBoth ? "both ends" : "dorix's end") +
                   " reset after " + std::to_string(offset) + " bytes");
      const std::string held = road_.Read(work_ + "/big.bin");
      const std::string new_version = Noise(700 * 1024, ++seed);
      road_.Write("work/big.bin", new_version);
      relay_.Arm(Target::kData, ends, offset);
      // A store whose data connection failed waits up to 15 seconds for the vault's word.
      const RunResult cut = RunAtOnce({"STOREFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=."},
                                      std::chrono::seconds(25));
      EXPECT_TRUE(relay_.Struck());
      NextStatementServes();
      Ok({"OPENSAFE", "SAFE=Demo"});
      Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=out"});
      const std::string stored = road_.Read(work_ + "/out/big.bin");
      if (cut.exit_code == 0) {
        EXPECT_TRUE(stored == new_version) << "a store that succeeds stored the new version";
      } else {
        EXPECT_TRUE(stored == new_version || stored == held) << "a version, whole";
      }
      road_.Write("work/big.bin", stored);
    }
  }
  EXPECT_EQ(RunAtOnce({"TERM"}).exit_code, 0);
}

// A retrieve whose data connection is reset in the client's last bytes, its key confirmation
// after the file's trailer: the vault has sent the file and refuses the retrieve, since it could
// not read the confirmation (QELTS866E). The statement fails at once, the local file is the old
// one or the whole new one, and the next statement works on the same session: the vault never
// opened the confirmation, so the next request must not name it as the message before it.
TEST_F(BrokenRequestRoadTest, ARetrieveWhoseConfirmationIsCutCostsOnlyItsStatement) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Ok({"OPENSAFE", "SAFE=Demo"});
  const std::string stored = Noise(300 * 1024, 5);
  road_.Write("work/big.bin", stored);
  Ok({"STOREFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=."});
  const size_t before = relay_.DataSent();
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=out"});
  const size_t retrieve = relay_.DataSent() - before;
  ASSERT_GT(retrieve, 16u);
  for (const size_t from_end : {size_t{1}, size_t{8}}) {
    SCOPED_TRACE("reset " + std::to_string(from_end) + " bytes before the end");
    road_.Write("work/out/big.bin", "the old local file\n");
    relay_.Arm(Target::kData, Ends::kBoth, retrieve - from_end);
    const RunResult cut =
        RunAtOnce({"RETRIEVEFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=out"});
    EXPECT_TRUE(relay_.Struck());
    const std::string local = road_.Read(work_ + "/out/big.bin");
    EXPECT_TRUE(local == stored || (cut.exit_code != 0 && local == "the old local file\n"))
        << "the local file is whole: " << local.size() << " bytes, exit " << cut.exit_code;
    const RunResult next = RunAtOnce({"SAFESLIST", "OUTPUT (NAME)"});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.out, "Demo\n\n");
    Ok({"OPENSAFE", "SAFE=Demo"});
  }
  EXPECT_EQ(RunAtOnce({"TERM"}).exit_code, 0);
}

// A STOREPASSWORDOBJECT whose final answer, after its data phase, is reset at its first byte
// or in its middle: so soon after the request's send, the reset cannot be told from the
// vault's automatic logoff, and the session is taken for logged off. The statement says that
// its outcome is not known, the next one that the session was logged off, and after a new
// LOGON the session serves and shows that the vault did store the object.
TEST_F(BrokenRequestRoadTest, AResetAfterAShortDataPhaseReadsAsTheVaultsLogoff) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Ok({"OPENSAFE", "SAFE=Demo"});
  // What the vault answers on the control connections of such a statement before its final
  // answer: the replies up to the end of its data phase.
  const size_t before = relay_.ControlReplied();
  Ok({"STOREPASSWORDOBJECT", "SAFE=Demo", "FILE=measured", "PASSWORD=Pw-123-abc"});
  const size_t final_answer = relay_.ControlRepliedWhenDataOpened() - before;
  ASSERT_GT(relay_.ControlReplied() - before, final_answer + 50);
  for (const size_t offset : {final_answer, final_answer + 50}) {
    SCOPED_TRACE("reply reset after " + std::to_string(offset) + " bytes");
    const std::string object = "FILE=object" + std::to_string(offset);
    relay_.Arm(Target::kControl, Ends::kBoth, offset, Cut::kReply);
    const RunResult cut =
        RunAtOnce({"STOREPASSWORDOBJECT", "SAFE=Demo", object, "PASSWORD=Pw-123-abc"});
    EXPECT_TRUE(relay_.Struck());
    EXPECT_EQ(cut.exit_code, 255);
    EXPECT_NE(cut.err.find("(QELCM040S): whether the vault carried the statement out is not known"),
              std::string::npos)
        << cut.err;
    const RunResult next = RunAtOnce({"SAFESLIST", "OUTPUT (NAME)"});
    EXPECT_EQ(next.exit_code, 255);
    EXPECT_NE(next.err.find("QELCM040S"), std::string::npos) << next.err;
    LogOn();
    Ok({"OPENSAFE", "SAFE=Demo"});
    EXPECT_EQ(Ok({"RETRIEVEPASSWORDOBJECT", "SAFE=Demo", object, "OUTPUT (PASSWORD)"}),
              "Pw-123-abc\n");
  }
  EXPECT_EQ(RunAtOnce({"TERM"}).exit_code, 0);
}

// A LOGOFF whose 432-byte reply is reset before its first byte or in its middle: the vault has
// ended the session, and whatever the statement reports, the next LOGON makes a session on
// which the statements after it work from the first one.
TEST_F(BrokenRequestRoadTest, ALogoffWhoseReplyIsCutCostsOnlyItsStatement) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::vector<std::string> list = {"SAFESLIST", "OUTPUT (NAME)"};
  for (const size_t offset : {size_t{0}, size_t{200}}) {
    SCOPED_TRACE("reply reset after " + std::to_string(offset) + " bytes");
    EXPECT_EQ(Ok(list), "Demo\n\n");
    relay_.Arm(Target::kControl, Ends::kBoth, offset, Cut::kReply);
    RunAtOnce({"LOGOFF"});
    EXPECT_TRUE(relay_.Struck());
    LogOn();
    const RunResult next = RunAtOnce(list);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.out, "Demo\n\n");
  }
  EXPECT_EQ(RunAtOnce({"LOGOFF"}).exit_code, 0);
  EXPECT_EQ(RunAtOnce({"TERM"}).exit_code, 0);
}

}  // namespace
