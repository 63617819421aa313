// A vault of several addresses through the real dorix: the logon walks the addresses of the
// vault's parameter file when the first one refuses the connection, accepts it and never
// answers, or breaks it before the logon's reply (a password change excepted), wherever in the
// exchange it breaks, and takes over the session that a broken attempt left at a first address
// that reaches the same vault; a session whose address goes away mid-session moves its next
// statement to the second address; when the first address comes back, the switch job logs the
// session on there again and the next statement goes to it. Each address is an emulator of its
// own (127.0.0.2 and 127.0.0.1 on one port), seeded alike, unless the first is a relay to the
// second; which one served a statement is read from its control port's reply count.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/TcpRelay.h"

namespace {

constexpr char kTwoAddressSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo description=\"The demonstration safe\"\n"
    "owner Demo demo permissions=all\n";

// A socket on |address|:|port| that listens and never accepts: the kernel completes the
// connection, nothing ever answers.
int SilentAddressListener(const char* address, uint16_t port) {
  return testsupport::ListenOn(address, port);
}

// The number after "replies=" in a control port's status line; -1 when the emulator is gone.
long RepliesServed(uint16_t control) {
  const std::string status = Control(control, "status");
  const size_t at = status.find("replies=");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 8));
}

// The number after "routed=" in a satellite's status line: its final replies to the sessions it
// routes to its master; -1 when the emulator is gone.
long RoutedRepliesServed(uint16_t control) {
  const std::string status = Control(control, "status");
  const size_t at = status.find("routed=");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 7));
}

// A relay on 127.0.0.2 at the road's port to an emulator on 127.0.0.3 at the same port. It
// passes the bytes both ways; armed, it breaks the next logon in the middle of its exchange:
// once the vault has answered on the logon's data connection (the second connection after the
// arming, on which the exchange runs) it passes nothing more and closes nothing, or it resets
// both connections.
enum class MidLogon { kPass, kSilent, kReset };

class MidLogonRelay : public testsupport::TcpRelay {
 public:
  explicit MidLogonRelay(uint16_t port) : TcpRelay("127.0.0.2", port, "127.0.0.3", port) {
    Start();
  }
  ~MidLogonRelay() override { Stop(); }

  void Arm(MidLogon mode) {
    accepted_ = 0;
    broken_ = false;
    mode_ = mode;
  }

 private:
  void OnOpen(Link& link) override { link.state = ++accepted_ == 2; }
  Verdict OnWait(Link& /*link*/) override {
    if (!broken_) {
      return Verdict::kPass;
    }
    return mode_ == MidLogon::kReset ? Verdict::kReset : Verdict::kHold;
  }
  Verdict OnChunk(Link& link, Side from, uint8_t* /*data*/, size_t /*size*/) override {
    if (broken_) {
      return OnWait(link);
    }
    if (from == kFar && link.state != 0 && mode_ != MidLogon::kPass) {
      broken_ = true;
    }
    return Verdict::kPass;
  }
  void OnEnd(Link& link) override {
    if (broken_) {
      link.Abort(kNear);
      link.Abort(kFar);
    }
  }

  std::atomic<int> accepted_{0};
  std::atomic<MidLogon> mode_{MidLogon::kPass};
  std::atomic<bool> broken_{false};
};

// A relay on 127.0.0.2 at the road's port to the road's own emulator on 127.0.0.1: the first
// address of the vault reaches the same vault as the second. Armed, it breaks the next logon at
// a chosen point: after |offset| bytes in one direction of its control connection (the first
// after arming) or of its data connection (the second), it resets both ends; a stall first
// holds that direction past the vault's Timeout of 3 seconds.
struct LogonBreak {
  const char* what;
  int connection;  // 1 the logon's control connection, 2 its data connection
  testsupport::TcpRelay::Side from;
  size_t offset;
  bool stall = false;
};

class LogonBreakingRelay : public testsupport::TcpRelay {
 public:
  explicit LogonBreakingRelay(uint16_t port) : TcpRelay("127.0.0.2", port, "127.0.0.1", port) {
    Start();
  }
  ~LogonBreakingRelay() override { Stop(); }

  void Arm(const LogonBreak& at) {
    at_ = at;
    left_ = at.offset;
    opened_ = 0;
    armed_ = true;
  }
  bool Struck() const { return !armed_; }

 private:
  void OnOpen(Link& link) override { link.state = ++opened_; }
  Verdict OnChunk(Link& link, Side from, uint8_t* data, size_t size) override {
    if (!armed_ || link.state != at_.connection || from != at_.from) {
      return Verdict::kPass;
    }
    if (!CrossesCountdown(left_, link.fd(from == kNear ? kFar : kNear), data, size)) {
      return Verdict::kPass;
    }
    armed_ = false;
    if (at_.stall) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    return Verdict::kReset;
  }

  LogonBreak at_{};
  std::atomic<size_t> left_{0};
  std::atomic<int> opened_{0};
  std::atomic<bool> armed_{false};
};

class DistributedRoadTest : public ::testing::Test {
 protected:
  DistributedRoadTest()
      : first_control_(FreePort()),
        second_control_(FreePort()),
        road_(kTwoAddressSeed, {"--control-port", std::to_string(second_control_)}),
        work_(road_.dir() + "/work") {
    std::filesystem::create_directories(work_);
    password_ = road_.Write("password", "Demo-Pw-1\n");
  }

  // The vault "Demo" at 127.0.0.2 first and 127.0.0.1 (the road's emulator) second.
  void Define(const std::string& extra) {
    ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
    road_.Write("vault.ini", "Vault=Demo\nAddress=127.0.0.2,127.0.0.1\nPort=" +
                                 std::to_string(road_.port()) + "\nTimeout=3\n" + extra);
    road_.Ok({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, road_.dir());
  }

  // An emulator on 127.0.0.2 at the road's port with its own state, seeded as the road's when
  // it starts for the first time.
  void StartFirstAddress(bool seed) {
    std::vector<std::string> args = {"--address",      "127.0.0.2",
                                     "--port",         std::to_string(road_.port()),
                                     "--state",        road_.dir() + "/vault2",
                                     "--control-port", std::to_string(first_control_)};
    if (seed) {
      args.insert(args.end(), {"--seed", road_.dir() + "/seed"});
    }
    first_ = std::make_unique<VaultemuProcess>(VAULTEMU_BINARY, args);
    ASSERT_EQ(first_->line().rfind("vaultemu listening on 127.0.0.2:", 0), 0u) << first_->line();
  }

  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") {
    return road_.Ok(args, work_, input);
  }

  uint16_t first_control_;
  uint16_t second_control_;
  DorixRoad road_;
  std::string work_;
  std::string password_;
  std::unique_ptr<VaultemuProcess> first_;
};

// Nothing listens on the first address, or something listens and never answers: the logon goes
// on to the second address, and the session's statements are served there.
TEST_F(DistributedRoadTest, TheLogonGoesOnToTheSecondAddress) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "the first address never answers" : "nothing on the first address");
    int listener = -1;
    if (silent) {
      listener = SilentAddressListener("127.0.0.2", road_.port());
      ASSERT_GE(listener, 0);
    }
    ASSERT_NO_FATAL_FAILURE(Define(""));
    const long before = RepliesServed(second_control_);
    const auto start = std::chrono::steady_clock::now();
    const RunResult logon = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
    EXPECT_EQ(logon.exit_code, 0) << logon.err;
    // A silent address costs the vault's Timeout once, and not more.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(silent ? 10 : 4));
    EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
    EXPECT_GE(RepliesServed(second_control_), before + 2) << "the second address served both";
    EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
    if (listener >= 0) {
      close(listener);
    }
  }
}

// The first address takes the connection and breaks it before the logon's reply has come:
// it closes or resets it at once, after the request or after the reply's header, or falls
// silent or resets in the middle of the exchange. The logon goes on to the second address,
// unless it changes the password: the vault at the first may have taken the new one.
TEST_F(DistributedRoadTest, ALogonBrokenBeforeItsReplyGoesOnToTheSecondAddress) {
  MidLogonRelay relay(road_.port());
  ASSERT_TRUE(relay.listening());
  VaultemuProcess first(VAULTEMU_BINARY, {"--address", "127.0.0.3", "--port",
                                          std::to_string(road_.port()), "--state",
                                          road_.dir() + "/vault3", "--seed", road_.dir() + "/seed",
                                          "--control-port", std::to_string(first_control_)});
  ASSERT_EQ(first.line().rfind("vaultemu listening on 127.0.0.3:", 0), 0u) << first.line();
  const struct {
    const char* what;
    const char* fault;  // the first address's emulator fault, or null
    MidLogon relay;
    bool changes_password;
  } kCases[] = {
      {"closed on accept", "drop accept", MidLogon::kPass, false},
      {"reset on accept", "drop accept reset", MidLogon::kPass, false},
      {"closed after the request", "drop before-reply", MidLogon::kPass, false},
      {"reset after the request", "drop before-reply reset", MidLogon::kPass, false},
      {"closed after the reply's header", "drop header", MidLogon::kPass, false},
      {"silent in the exchange", nullptr, MidLogon::kSilent, false},
      {"reset in the exchange", nullptr, MidLogon::kReset, false},
      {"a password change closed after the request", "drop before-reply", MidLogon::kPass, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Define(""));
    ASSERT_EQ(Control(first_control_, c.fault != nullptr ? c.fault : "clear"), "OK");
    relay.Arm(c.relay);
    const long before = RepliesServed(second_control_);
    std::vector<std::string> logon = {"LOGON", "VAULT=Demo", "USER=demo"};
    if (c.changes_password) {
      logon.push_back("NEWPASSWORD=Demo-Pw-2");
    }
    const RunResult r = road_.Dorix(logon, work_, password_);
    if (c.changes_password) {
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_NE(r.err.find("QELCM020S"), std::string::npos) << r.err;
      EXPECT_EQ(RepliesServed(second_control_), before) << "the second address was not tried";
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
      EXPECT_GE(RepliesServed(second_control_), before + 2) << "the second address served both";
    }
    ASSERT_EQ(Control(first_control_, "clear"), "OK");
    relay.Arm(MidLogon::kPass);
    EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
  }
}

// The first address of the vault reaches the same vault as the second, and breaks the logon at
// a point of its exchange: in the request, on the data connection either way, or in the reply,
// which may also stall until the logon times out. However far the vault got, the logon goes on
// to the second address and succeeds there, even when the vault had made the session at the
// first (the walk takes that session over).
TEST_F(DistributedRoadTest, ALogonBrokenAnywhereWalksOnToTheSecondAddressOfTheSameVault) {
  LogonBreakingRelay relay(road_.port());
  ASSERT_TRUE(relay.listening());
  using testsupport::TcpRelay;
  const LogonBreak kBreaks[] = {
      // The request: 238 bytes.
      {"the request, at once", 1, TcpRelay::kNear, 0},
      {"inside the request", 1, TcpRelay::kNear, 100},
      // The vault's 109-byte call for the data connection.
      {"before the call for the data connection", 1, TcpRelay::kFar, 0},
      {"inside the call for the data connection", 1, TcpRelay::kFar, 50},
      // The data connection: the client's 4-byte opening and 320 bytes of its values; the
      // vault's 72-byte header, 266 bytes of its values, its 20-byte proof and the session
      // (256 bytes), which the vault has made by then.
      {"the data connection, at once", 2, TcpRelay::kNear, 0},
      {"inside the data connection's opening", 2, TcpRelay::kNear, 2},
      {"inside the client's values", 2, TcpRelay::kNear, 100},
      {"before the vault's header", 2, TcpRelay::kFar, 0},
      {"inside the vault's header", 2, TcpRelay::kFar, 30},
      {"inside the vault's values", 2, TcpRelay::kFar, 100},
      {"before the vault's proof", 2, TcpRelay::kFar, 338},
      {"inside the vault's proof", 2, TcpRelay::kFar, 345},
      {"before the session", 2, TcpRelay::kFar, 358},
      {"inside the session", 2, TcpRelay::kFar, 500},
      // The logon's 608-byte reply, the session made.
      {"before the reply", 1, TcpRelay::kFar, 109},
      {"inside the reply's header", 1, TcpRelay::kFar, 150},
      {"inside the reply", 1, TcpRelay::kFar, 500},
      // The reply stalls until the logon times out, the session made.
      {"a stall before the reply", 1, TcpRelay::kFar, 109, true},
      {"a stall inside the reply", 1, TcpRelay::kFar, 500, true},
  };
  // A logon from a credential file asks the vault to let the password be changed after the
  // logon; the logon itself changes nothing and walks on as well. (Its change to a random
  // password comes after the logon, at the address that took it.)
  const std::string file = road_.dir() + "/demo.cred";
  ASSERT_EQ(QuillsetDemoCredentialFile(file, road_.dir()), 0);
  for (const bool from_file : {false, true}) {
    for (const LogonBreak& at : kBreaks) {
      SCOPED_TRACE(std::string(at.what) + (from_file ? ", from the credential file" : ""));
      ASSERT_NO_FATAL_FAILURE(Define(""));
      relay.Arm(at);
      const RunResult r =
          from_file ? road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file,
                                   "CLIENTID=DORIX"},
                                  work_)
                    : road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
      EXPECT_TRUE(relay.Struck());
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
      EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
      // The session LOGOFF ended was the only one: none was left behind at the vault.
      EXPECT_EQ(Control(second_control_, "status").rfind("OK sessions=0 ", 0), 0u)
          << Control(second_control_, "status");
    }
  }
}

// The data connection of the logon at the first address breaks before the vault has read a
// byte of it, so the vault never answers the logon there: the logon walks on within the vault's
// Timeout, whatever it is, not after a wait of its own.
TEST_F(DistributedRoadTest, ALogonWhoseDataConnectionBreaksAtOnceWalksOnWithinTheTimeout) {
  LogonBreakingRelay relay(road_.port());
  ASSERT_TRUE(relay.listening());
  using testsupport::TcpRelay;
  const LogonBreak kBreaks[] = {
      {"the data connection, at once", 2, TcpRelay::kNear, 0},
      {"inside the data connection's opening", 2, TcpRelay::kNear, 2},
  };
  for (const int timeout : {2, 5}) {
    for (const LogonBreak& at : kBreaks) {
      SCOPED_TRACE(std::string(at.what) + ", Timeout=" + std::to_string(timeout));
      ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
      road_.Write("vault.ini",
                  "Vault=Demo\nAddress=127.0.0.2,127.0.0.1\nPort=" + std::to_string(road_.port()) +
                      "\nTimeout=" + std::to_string(timeout) + "\n");
      road_.Ok({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, road_.dir());
      relay.Arm(at);
      const auto start = std::chrono::steady_clock::now();
      const RunResult r = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_TRUE(relay.Struck());
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_LT(took, std::chrono::seconds(timeout) + std::chrono::milliseconds(2500));
      EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
      EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
    }
  }
}

// A distributed vault with a static list, the session logged on from a credential file: the
// first address goes away and the next statement is served by the second; the first comes back
// and the switch job (its first cycle after 30 seconds) logs the session on there again, so the
// next statement goes to it and not to the second.
TEST_F(DistributedRoadTest, ALostAddressMovesTheSessionAndTheSwitchJobFailsItBack) {
  ASSERT_NO_FATAL_FAILURE(StartFirstAddress(true));
  const std::string file = road_.dir() + "/demo.cred";
  ASSERT_EQ(QuillsetDemoCredentialFile(file, road_.dir()), 0);
  ASSERT_NO_FATAL_FAILURE(Define("DistributedVaults=static\n"));
  // The two emulators do not replicate their users: the file's password must stay the one both
  // know.
  Ok({"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file, "CLIENTID=DORIX",
      "AUTOCHANGEPASSWORD=NO"});
  const long first_before = RepliesServed(first_control_);
  const long second_before = RepliesServed(second_control_);
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_GT(RepliesServed(first_control_), first_before) << "the first address serves the session";
  EXPECT_EQ(RepliesServed(second_control_), second_before);

  // The first address goes away: the next statement logs on at the second and is served there.
  const auto gone = std::chrono::steady_clock::now();
  first_.reset();
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  const long second_after_move = RepliesServed(second_control_);
  EXPECT_GE(second_after_move, second_before + 2) << "a logon and the statement";

  // It comes back: the switch job's first cycle moves the session back.
  ASSERT_NO_FATAL_FAILURE(StartFirstAddress(false));
  const long first_back = RepliesServed(first_control_);
  while (RepliesServed(first_control_) == first_back &&
         std::chrono::steady_clock::now() - gone < std::chrono::seconds(50)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_GT(RepliesServed(first_control_), first_back) << "the switch job logged on at the first";
  const long second_settled = RepliesServed(second_control_);
  const long first_settled = RepliesServed(first_control_);
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_GT(RepliesServed(first_control_), first_settled) << "the statement went to the first";
  EXPECT_EQ(RepliesServed(second_control_), second_settled) << "and not to the second";
  const std::string activity =
      road_.Read(road_.dir() + "/state/dorix/" + road_.session_id() + "/Nimbra.Activity.log");
  EXPECT_NE(activity.find("Session has switched Vault address from [127.0.0.1] into "
                          "[127.0.0.2]."),
            std::string::npos);
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A distributed vault whose one address answers as a satellite with its master reachable: the
// logon also logs on to the master through the routed connection (two vault sessions), the
// statements of a script store and list a file, and the satellite is promoted in the middle of
// the script, which goes on to its end.
TEST(DistributedSatelliteRoadTest, ASatellitePromotedMidScript) {
  const uint16_t control = FreePort();
  DorixRoad road(kTwoAddressSeed,
                 {"--role", "satellite", "--control-port", std::to_string(control)});
  const std::string work = road.dir() + "/work";
  std::filesystem::create_directories(work);
  road.Write("work/report.txt", "The quarterly figures.\n");
  ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
  road.Write("vault.ini", "Vault=Demo\nAddress=127.0.0.1\nPort=" + std::to_string(road.port()) +
                              "\nDistributedVaults=static\n");
  road.Ok({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, road.dir());
  road.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work, road.Write("password", "Demo-Pw-1\n"));
  EXPECT_EQ(Control(control, "status").rfind("OK sessions=2 ", 0), 0u)
      << "the satellite and the master: " << Control(control, "status");

  // Three replies into the script the vault answers as the master.
  ASSERT_EQ(Control(control, "role master 3"), "OK");
  road.Write("work/script.txt",
             "SAFESLIST OUTPUT (NAME);\n"
             "OPENSAFE SAFE=Demo OUTPUT (NAME);\n"
             "STOREFILE SAFE=Demo FILE=report.txt LOCALFOLDER=.;\n"
             "FILESLIST SAFE=Demo FOLDER=Root OUTPUT (NAME);\n"
             "SAFESLIST OUTPUT (NAME);\n");
  const RunResult r = road.Dorix({"EXECUTEFILE", "FILENAME=script.txt"}, work);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Demo\n\nDemo\nreport.txt\n\nDemo\n\n");
  EXPECT_EQ(road.Ok({"FILESLIST", "SAFE=Demo", "FOLDER=Root", "OUTPUT (NAME)"}, work),
            "report.txt\n\n");
  EXPECT_EQ(road.Dorix({"TERM"}, work).exit_code, 0);
}

// A master and a satellite as two emulators, each with its control port: the master on
// 127.0.0.1, the satellite on 127.0.0.2 on the master's state folder. dorix knows the satellite
// as the distributed vault Demo and the master as the vault Master, and is logged on to Demo as
// demo; work/ holds report.txt, and out/ and sat/ to retrieve into.
class MasterAndSatelliteRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(satellite.line().rfind("vaultemu listening on 127.0.0.2:", 0), 0u)
        << satellite.line();
    std::filesystem::create_directories(work + "/out");
    std::filesystem::create_directories(work + "/sat");
    road.Write("work/report.txt", "The quarterly figures.\n");
    password = road.Write("password", "Demo-Pw-1\n");
    ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
    road.Write("satellite.ini", "Vault=Demo\nAddress=127.0.0.2\nPort=" +
                                    std::to_string(road.port()) + "\nDistributedVaults=static\n");
    road.Ok({"DEFINEFROMFILE", "PARMFILE=satellite.ini"}, road.dir());
    road.Ok({"DEFINE", "VAULT=Master", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road.port())},
            work);
    road.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work, password);
  }

  const uint16_t master_control = FreePort();
  const uint16_t satellite_control = FreePort();
  DorixRoad road{kTwoAddressSeed,
                 {"--role", "master", "--control-port", std::to_string(master_control)}};
  VaultemuProcess satellite{VAULTEMU_BINARY,
                            {"--address", "127.0.0.2", "--port", std::to_string(road.port()),
                             "--state", road.dir() + "/vault", "--role", "satellite",
                             "--control-port", std::to_string(satellite_control)}};
  const std::string work = road.dir() + "/work";
  std::string password;
};

// The satellite lags behind its master: its own sessions read what it replicated last. A file
// stored through the satellite's session is on the master at once; the satellite does not list
// it yet, and answers its retrieve as one for the master, so the client retrieves it there and
// waits for the satellite to replicate; the satellite lists it then.
TEST_F(MasterAndSatelliteRoadTest, AStoreThroughTheSatelliteReachesTheMaster) {
  const long master_before = RepliesServed(master_control);
  ASSERT_EQ(Control(satellite_control, "replication lag"), "OK");
  road.Ok({"OPENSAFE", "SAFE=Demo"}, work);
  road.Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."}, work);
  EXPECT_EQ(road.Ok({"FILESLIST", "SAFE=Demo", "FOLDER=Root", "OUTPUT (NAME)"}, work), "\n")
      << "the satellite has not replicated the store yet";
  std::filesystem::create_directories(work + "/sat");
  road.Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=sat"}, work);
  EXPECT_EQ(road.Read(work + "/sat/report.txt"), "The quarterly figures.\n");
  EXPECT_NE(road.Read(road.dir() + "/state/dorix/" + road.session_id() + "/Nimbra.Activity.log")
                .find("FileFetch: Re-Route to master vault."),
            std::string::npos);
  EXPECT_EQ(road.Ok({"FILESLIST", "SAFE=Demo", "FOLDER=Root", "OUTPUT (NAME)"}, work),
            "report.txt\n\n")
      << "the wait for replication after the retrieve from the master";
  EXPECT_EQ(RepliesServed(master_control), master_before)
      << "the satellite's session never reached "
         "the master's address";

  // The master has it.
  road.Ok({"LOGON", "VAULT=Master", "USER=demo"}, work, password);
  EXPECT_EQ(road.Ok({"FILESLIST", "SAFE=Demo", "FOLDER=Root", "OUTPUT (NAME)"}, work),
            "report.txt\n\n");
  EXPECT_GT(RepliesServed(master_control), master_before);
  road.Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=out"}, work);
  EXPECT_EQ(road.Read(work + "/out/report.txt"), "The quarterly figures.\n");
  EXPECT_EQ(road.Dorix({"TERM"}, work).exit_code, 0);
}

// A satellite that refuses its own sessions' writes: dorix's statements that write go to the
// master through the session's routed connection and are carried out there, the reads are
// served by the satellite itself; with the master gone a write fails with the routing failure
// and changes nothing, while the reads go on.
TEST_F(MasterAndSatelliteRoadTest, WritesGoToTheMasterAndReadsStayOnTheSatellite) {
  ASSERT_EQ(Control(satellite_control, "writes refuse"), "OK");
  const long master_before = RepliesServed(master_control);

  // Writes: each is carried out, so it went through the routed connection.
  struct Write {
    std::vector<std::string> statement;
  };
  const Write writes[] = {
      {{"ADDSAFE", "SAFE=Ops", "DESCRIPTION=Operations"}},
      {{"UPDATESAFE", "SAFE=Ops", "DESCRIPTION=The operations safe"}},
      {{"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."}},
  };
  road.Ok({"OPENSAFE", "SAFE=Demo"}, work);
  for (const Write& w : writes) {
    SCOPED_TRACE(w.statement[0]);
    const long routed = RoutedRepliesServed(satellite_control);
    const RunResult r = road.Dorix(w.statement, work);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GT(RoutedRepliesServed(satellite_control), routed) << "it went to the master";
  }

  // Reads: answered, and none of their replies went to the routed session.
  struct Read {
    std::vector<std::string> statement;
    std::string out;
  };
  const Read reads[] = {
      {{"SAFESLIST", "OUTPUT (NAME)"}, "Demo\nOps\n\n"},
      {{"FILESLIST", "SAFE=Demo", "FOLDER=Root", "OUTPUT (NAME)"}, "report.txt\n\n"},
      {{"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=sat"}, ""},
  };
  for (const Read& rd : reads) {
    SCOPED_TRACE(rd.statement[0]);
    const long routed = RoutedRepliesServed(satellite_control);
    const long replies = RepliesServed(satellite_control);
    EXPECT_EQ(road.Ok(rd.statement, work), rd.out);
    EXPECT_GT(RepliesServed(satellite_control), replies);
    EXPECT_EQ(RoutedRepliesServed(satellite_control), routed) << "the satellite answered it";
  }
  EXPECT_EQ(road.Read(work + "/sat/report.txt"), "The quarterly figures.\n");

  // Without its master the satellite cannot pass a write on: the statement fails with the
  // routing failure; the reads go on.
  ASSERT_EQ(Control(satellite_control, "master gone"), "OK");
  road.Ok({"SAFESLIST", "OUTPUT (NAME)"}, work);
  const RunResult lost = road.Dorix({"ADDSAFE", "SAFE=Lost"}, work);
  EXPECT_NE(lost.exit_code, 0);
  EXPECT_NE(lost.err.find("NBSTM066E Failed routing transaction to the master vault."),
            std::string::npos)
      << lost.err;
  EXPECT_NE(lost.err.find("SAFEDETAILS shows whether it did"), std::string::npos) << lost.err;
  EXPECT_EQ(road.Ok({"SAFESLIST", "OUTPUT (NAME)"}, work), "Demo\nOps\n\n");
  EXPECT_EQ(RepliesServed(master_control), master_before)
      << "the satellite's session never reached the master's address";
  ASSERT_EQ(Control(satellite_control, "master up"), "OK");

  // The master holds what was written, and not the lost safe.
  road.Ok({"LOGON", "VAULT=Master", "USER=demo"}, work, password);
  EXPECT_EQ(road.Ok({"SAFESLIST", "OUTPUT (NAME)"}, work), "Demo\nOps\n\n");
  EXPECT_EQ(road.Ok({"SAFEDETAILS", "SAFE=Ops", "OUTPUT (DESCRIPTION)"}, work),
            "The operations safe\n");
  road.Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=out"}, work);
  EXPECT_EQ(road.Read(work + "/out/report.txt"), "The quarterly figures.\n");
  EXPECT_EQ(road.Dorix({"TERM"}, work).exit_code, 0);
}

}  // namespace
