#include "emulator/faults/EmuControl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

#include "emulator/process/LoopbackListener.h"
#include "emulator/process/VaultEmulator.h"
#include "emulator/services/ReplicationJournal.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

bool SameUser(const std::string& pattern, const std::string& user) {
  return pattern == "*" || Lower(pattern) == Lower(user);
}

bool ParseCount(const std::string& text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) {
    return false;
  }
  *out = v;
  return true;
}

bool IsMessageCode(const std::string& code) {
  if (code.size() != 9) {
    return false;
  }
  for (char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

constexpr std::pair<const char*, DropPoint> kDropPoints[] = {
    {"accept", DropPoint::kOnAccept},      {"before-reply", DropPoint::kAfterRequest},
    {"working", DropPoint::kAfterWorking}, {"header", DropPoint::kAfterHeader},
    {"body", DropPoint::kInBody},          {"after-reply", DropPoint::kAfterReply}};

std::string Usage(const std::string& why) { return "ERR " + why; }

}  // namespace

// --- The emulator's run-time faults ---

bool VaultEmulator::PassOverCountedFault(int FaultSwitches::*counter) {
  std::lock_guard<std::mutex> lock(mutex_);
  int& left = faults_.*counter;
  if (left <= 0) {
    return false;
  }
  --left;
  return true;
}

bool VaultEmulator::TakeCountedFault(int FaultSwitches::*counter) {
  std::lock_guard<std::mutex> lock(mutex_);
  int& left = faults_.*counter;
  if (left < 0) {
    return true;
  }
  if (left == 0) {
    return false;
  }
  if (--left == 0 && counter == &FaultSwitches::fail_times) {
    faults_.fail_service.clear();
    faults_.fail_code.clear();
  }
  if (left == 0 && counter == &FaultSwitches::drop_times) {
    faults_.drop_at = DropPoint::kNone;
    faults_.drop_service = "*";
    faults_.drop_times = -1;
  }
  return true;
}

size_t VaultEmulator::EndSessions(const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t ended = 0;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (SameUser(user, it->second->user_name())) {
      it = sessions_.erase(it);
      ++ended;
    } else {
      ++it;
    }
  }
  return ended;
}

size_t VaultEmulator::RekeySessions(const std::string& user) {
  std::vector<std::shared_ptr<VaultSession>> chosen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [index, session] : sessions_) {
      if (session->seal() != nullptr && SameUser(user, session->user_name())) {
        chosen.push_back(session);
      }
    }
  }
  size_t rekeyed = 0;
  for (const std::shared_ptr<VaultSession>& session : chosen) {
    std::vector<uint8_t> material(80);
    if (tscrypto_rng_generate(rng_, material.size(), material.data()) != 0) {
      continue;
    }
    int err = 0;
    ISymmetricSeal* seal = tscrypto_symseal_create(
        identity_.seal_kind, static_cast<uint32_t>(identity_.cipher_id),
        static_cast<uint32_t>(material.size()), material.data(), rng_, TSCRYPTO_SEAL_ROLE_VAULT,
        &err);
    OPENSSL_cleanse(material.data(), material.size());
    if (seal == nullptr) {
      continue;
    }
    std::lock_guard<std::mutex> frame_lock(session->mutex());
    session->ReplaceSeal(seal);
    ++rekeyed;
  }
  return rekeyed;
}

void VaultEmulator::DropConnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : open_fds_) {
    shutdown(fd, SHUT_RDWR);
  }
}

void VaultEmulator::SetUserLockedOut(const std::string& user, bool locked) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (locked) {
    locked_out_.insert(Lower(user));
  } else if (user == "*") {
    locked_out_.clear();
  } else {
    locked_out_.erase(Lower(user));
  }
}

void VaultEmulator::SetPasswordExpired(const std::string& user, bool expired) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (expired) {
    password_expired_.insert(Lower(user));
  } else if (user == "*") {
    password_expired_.clear();
  } else {
    password_expired_.erase(Lower(user));
  }
}

bool VaultEmulator::IsPasswordExpired(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return password_expired_.count(Lower(user)) != 0;
}

bool VaultEmulator::IsLockedOut(const VaultSession* session, const std::string& service) const {
  if (session == nullptr || service == "UnlockServ" || service == "Logoff") {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return locked_out_.count(Lower(session->user_name())) != 0;
}

// --- The requests ---

std::string RunControlRequest(VaultEmulator& vault, std::string_view request) {
  std::istringstream in{std::string(request)};
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  if (words.empty()) {
    return Usage("empty request");
  }
  const std::string& verb = words[0];
  FaultSwitches faults = vault.faults();
  long n = 0;
  if (verb == "clear" && words.size() == 1) {
    vault.SetFaults(FaultSwitches{});
    vault.SetUserLockedOut("*", false);
    vault.SetPasswordExpired("*", false);
    return "OK";
  }
  if (verb == "drop" && words.size() >= 2 && words.size() <= 5) {
    // drop POINT [reset] [SERVICE [TIMES]]
    const bool reset = words.size() >= 3 && words[2] == "reset";
    const size_t service_at = reset ? 3 : 2;
    long times = 0;
    const bool counted = words.size() == service_at + 2;
    for (const auto& [word, point] : kDropPoints) {
      if (words[1] == word && words.size() <= service_at + 2 &&
          (!counted || ParseCount(words[service_at + 1], 0, 1000000, &times))) {
        faults.drop_at = point;
        faults.drop_with_reset = reset;
        faults.drop_service = words.size() > service_at ? words[service_at] : "*";
        faults.drop_times = times == 0 ? -1 : static_cast<int>(times);
        vault.SetFaults(faults);
        return "OK";
      }
    }
    return Usage(
        "drop: accept|before-reply|working|header|body|after-reply [reset] [SERVICE [TIMES]]");
  }
  if (verb == "stall" && (words.size() == 2 || words.size() == 3) &&
      ParseCount(words[1], 0, 100000, &n)) {
    faults.stall_replies = static_cast<int>(n);
    if (words.size() == 3) {
      if (!ParseCount(words[2], 0, 600000, &n)) {
        return Usage("stall N [MS]");
      }
      faults.stall_interval_ms = static_cast<int>(n);
    }
    vault.SetFaults(faults);
    return "OK";
  }
  if (verb == "fail" && words.size() >= 2 && words.size() <= 6 && IsMessageCode(words[1])) {
    long times = 1, rc = -1, after = 0;
    if ((words.size() > 3 && !ParseCount(words[3], 0, 1000000, &times)) ||
        (words.size() > 4 && !ParseCount(words[4], -2147483647L, 2147483647L, &rc)) || rc == 0 ||
        (words.size() > 5 && !ParseCount(words[5], 0, 1000000, &after))) {
      return Usage("fail CODE [SERVICE|*] [TIMES (0: every time)] [RC] [AFTER]");
    }
    faults.fail_code = words[1];
    faults.fail_service = words.size() > 2 ? words[2] : "*";
    faults.fail_times = times == 0 ? -1 : static_cast<int>(times);
    faults.fail_rc = static_cast<int32_t>(rc);
    faults.fail_after = static_cast<int>(after);
    vault.SetFaults(faults);
    return "OK";
  }
  if (verb == "break-seal" && words.size() <= 3) {
    if (words.size() >= 2 && !ParseCount(words[1], 1, 1000000, &n)) {
      return Usage("break-seal [TIMES [SERVICE]]");
    }
    faults.break_seal_times = words.size() >= 2 ? static_cast<int>(n) : 1;
    faults.break_seal_service = words.size() == 3 ? words[2] : "*";
    vault.SetFaults(faults);
    return "OK";
  }
  if (verb == "flip-confirmation" && words.size() <= 2) {
    if (words.size() == 2 && !ParseCount(words[1], 1, 1000000, &n)) {
      return Usage("flip-confirmation [TIMES]");
    }
    faults.flip_confirmation_times = words.size() == 2 ? static_cast<int>(n) : 1;
    vault.SetFaults(faults);
    return "OK";
  }
  if (verb == "role" && (words.size() == 2 || words.size() == 3)) {
    static constexpr std::pair<const char*, int> kRoles[] = {
        {"plain", 0}, {"master", 1}, {"satellite", 2}};
    if (words.size() == 3 && !ParseCount(words[2], 1, 1000000, &n)) {
      return Usage("role plain|master|satellite [AFTER]");
    }
    for (const auto& [word, role] : kRoles) {
      if (words[1] == word) {
        if (words.size() == 3) {
          faults.pending_role = role;
          faults.pending_role_after = static_cast<int>(n);
        } else {
          faults.vault_role = role;
          faults.pending_role = -1;
        }
        vault.SetFaults(faults);
        return "OK";
      }
    }
    return Usage("role plain|master|satellite [AFTER]");
  }
  if (verb == "master" && words.size() == 2) {
    // The satellite's report of its master: reachable (availability 0x4 | 0x8, the start-up
    // time unchanged, or now for the first report), gone (0x4 only), or started again (a later
    // start-up time).
    if (words[1] == "up" || words[1] == "restarted") {
      const int64_t now = static_cast<int64_t>(std::time(nullptr));
      faults.vault_state = 0x4 | 0x8;
      if (faults.master_startup_time == 0 || words[1] == "restarted") {
        faults.master_startup_time = std::max(now, faults.master_startup_time + 1);
      }
    } else if (words[1] == "gone") {
      faults.vault_state = 0x4;
    } else {
      return Usage("master up|gone|restarted");
    }
    vault.SetFaults(faults);
    if (words[1] == "restarted") {
      // The master started again knows none of the sessions routed to it before.
      vault.EndRoutedSessions();
    }
    return "OK";
  }
  if (verb == "writes" && words.size() == 2 && (words[1] == "refuse" || words[1] == "forward")) {
    faults.refuse_writes = words[1] == "refuse";
    vault.SetFaults(faults);
    return "OK";
  }
  if (verb == "replication" && words.size() == 2) {
    // lag: the satellite's own sessions read what it holds now until it replicates again;
    // now: it replicates at once (a lagging one goes on lagging); live: it no longer lags.
    if (words[1] != "lag" && words[1] != "now" && words[1] != "live") {
      return Usage("replication lag|now|live");
    }
    std::string why;
    if (words[1] != "live" && !vault.Replicate(&why)) {
      return "ERR " + why;
    }
    if (words[1] != "now") {
      faults.replication_lag = words[1] == "lag";
    }
    vault.SetFaults(faults);
    return "OK";
  }
  if (verb == "vault-state" && words.size() == 2) {
    if (!ParseCount(words[1], 0, 0xFFFFFFFF, &n)) {
      return Usage("vault-state N");
    }
    faults.vault_state = static_cast<uint32_t>(n);
    vault.SetFaults(faults);
    return "OK";
  }
  if (verb == "end-session" && words.size() == 2) {
    return "OK " + std::to_string(vault.EndSessions(words[1]));
  }
  if (verb == "rekey" && words.size() == 2) {
    return "OK " + std::to_string(vault.RekeySessions(words[1]));
  }
  if (verb == "restart" && words.size() == 1) {
    const size_t ended = vault.EndSessions("*");
    vault.DropConnections();
    return "OK " + std::to_string(ended);
  }
  if (verb == "address" && words.size() == 2 && (words[1] == "down" || words[1] == "up")) {
    return vault.SetAddressListening(words[1] == "up") ? "OK" : "ERR cannot listen again";
  }
  if ((verb == "lock-user" || verb == "unlock-user") && words.size() == 2) {
    vault.SetUserLockedOut(words[1], verb == "lock-user");
    return "OK";
  }
  if (verb == "expire-password" && words.size() == 2) {
    vault.SetPasswordExpired(words[1], true);
    return "OK";
  }
  if (verb == "replica" && words.size() == 3) {
    static constexpr std::pair<const char*, ReplicaState> kStates[] = {
        {"up", ReplicaState::kUp}, {"lag", ReplicaState::kLagging},
        {"remove", ReplicaState::kRemoved}};
    for (const auto& [word, state] : kStates) {
      if (words[2] == word) {
        return SetReplicaState(vault, words[1], state) ? "OK" : "ERR the replica was not changed";
      }
    }
    return Usage("replica NAME up|lag|remove");
  }
  if (verb == "status" && words.size() == 1) {
    return "OK sessions=" + std::to_string(vault.SessionCount()) +
           " connections=" + std::to_string(vault.OpenConnections()) +
           " replies=" + std::to_string(vault.RepliesSent()) +
           " routed=" + std::to_string(vault.RoutedRepliesSent());
  }
  return Usage("unknown request " + verb);
}

// --- The side channel ---

bool EmuControlServer::Start(uint16_t port, std::string* out_why) {
  listen_fd_ = ListenOnLoopback(port, 4, &port_);
  if (listen_fd_ < 0 || pipe2(wake_fds_, O_CLOEXEC) != 0) {
    *out_why = std::string("cannot listen for control on 127.0.0.1: ") + std::strerror(errno);
    if (listen_fd_ >= 0) {
      close(listen_fd_);
      listen_fd_ = -1;
    }
    return false;
  }
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void EmuControlServer::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  const char wake = 0;
  (void)!write(wake_fds_[1], &wake, 1);
  thread_.join();
  close(listen_fd_);
  close(wake_fds_[0]);
  close(wake_fds_[1]);
  listen_fd_ = wake_fds_[0] = wake_fds_[1] = -1;
}

void EmuControlServer::Serve() {
  // A request line longer than this is refused and ends the connection.
  constexpr size_t kMaxLine = 1024;
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (fds[1].revents != 0) {
      return;
    }
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    std::string pending;
    bool open = true;
    while (open) {
      pollfd peer[2] = {{fd, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
      if (poll(peer, 2, -1) < 0 && errno != EINTR) {
        break;
      }
      if (peer[1].revents != 0) {
        close(fd);
        return;
      }
      char buffer[256];
      const ssize_t got = read(fd, buffer, sizeof(buffer));
      if (got <= 0) {
        break;
      }
      pending.append(buffer, static_cast<size_t>(got));
      for (size_t end; open && (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        const std::string answer = RunControlRequest(vault_, line) + "\n";
        open = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(answer.size());
      }
      open = open && pending.size() <= kMaxLine;
    }
    close(fd);
  }
}
