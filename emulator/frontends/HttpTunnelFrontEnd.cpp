// The web front end of the emulator for tunnelling clients: one thread that takes the requests
// of every TCP connection, passes their bodies to the vault connection they belong to, and
// answers each with the vault's answer to it once the vault has said where that answer ends.
#include "emulator/frontends/HttpTunnelFrontEnd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <set>

#include "emulator/frame/EmuStream.h"
#include "emulator/process/LoopbackListener.h"
#include "nimbraserver/agent/tunnel/SocketManager.h"

struct HttpTunnelFrontEnd::Loop {
  using Clock = std::chrono::steady_clock;

  static constexpr const char* kMarkers[] = {"stts", "comm", "recv", "peof"};
  static constexpr char kReauthenticateMarker[4] = {'*', '*', '*', '\0'};
  static constexpr size_t kRecordedBodyLimit = 64;
  static constexpr size_t kVaultReadSize = 64 * 1024;
  // How long a vault connection named by a proxy form's identity waits for a TCP connection to
  // carry its next request once none is open.
  static constexpr auto kIdentityGrace = std::chrono::seconds(1);
  // How long a vault connection stays with no request and no answer: a proxy may keep the
  // server connections that carried it open long after its client has gone (squid keeps idle
  // ones), and each would hold a vault connection and the vault's thread.
  static constexpr auto kIdleBound = std::chrono::seconds(5);
  static constexpr int kPollMs = 250;

  // A vault connection begins with one 32-bit value (least significant byte first), after any
  // number of routing markers: a data connection's is its client index with the top bit set,
  // below the routing marker.
  static constexpr int32_t kRoutingValue = -3;
  static int32_t ValueOf(const std::string& four) {
    const auto* b = reinterpret_cast<const uint8_t*>(four.data());
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 |
                                static_cast<uint32_t>(b[3]) << 24);
  }

  // The markers of the data socket; "comm" and "stts" are the control socket's.
  static bool IsDataMarker(const std::string& body) {
    return body.compare(0, 4, "recv", 4) == 0 || body.compare(0, 4, "peof", 4) == 0 ||
           std::memcmp(body.data(), kReauthenticateMarker, 4) == 0;
  }

  static bool IsMarker(const std::string& body) {
    if (body.size() != 4) {
      return false;
    }
    for (const char* marker : kMarkers) {
      if (body.compare(0, 4, marker, 4) == 0) {
        return true;
      }
    }
    return std::memcmp(body.data(), kReauthenticateMarker, 4) == 0;
  }

  // Writes every byte of a blocking socket whose send time-out is set.
  static bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  static bool WriteText(int fd, const std::string& text) {
    return WriteAll(fd, text.data(), text.size());
  }

  static void SetSendTimeout(int fd, int ms) {
    timeval wait{};
    wait.tv_sec = ms / 1000;
    wait.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  }

  static std::string Lower(std::string text) {
    for (char& c : text) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
  }

  // The value of header |name| (lower case, with its colon) in |header|.
  static bool HeaderValue(const std::string& header, const char* name, std::string* out) {
    const std::string lower = Lower(header);
    const std::string key = std::string("\r\n") + name;
    const size_t at = lower.find(key);
    if (at == std::string::npos) {
      return false;
    }
    size_t begin = at + key.size();
    const size_t end = header.find("\r\n", begin);
    while (begin < end && header[begin] == ' ') {
      ++begin;
    }
    *out = header.substr(begin, end - begin);
    return true;
  }

  // The identity of a proxy form's request line ("ui=C17XXX5": 'C', 17, and the client's
  // request number 5, -1 when none can be read). False without one.
  static bool IdentityOf(const std::string& target, char* letter, long* index, long long* number) {
    const size_t at = target.find("ui=");
    if (at == std::string::npos || at + 4 > target.size()) {
      return false;
    }
    const char c = target[at + 3];
    if (c != 'C' && c != 'D') {
      return false;
    }
    const std::string rest = target.substr(at + 4);
    const size_t end = rest.find("XXX");
    if (end == std::string::npos || end == 0 || end > 11) {
      return false;
    }
    char* stop = nullptr;
    const long value = std::strtol(rest.c_str(), &stop, 10);
    if (stop != rest.c_str() + end) {
      return false;
    }
    *letter = c;
    *index = value;
    *number = -1;
    const size_t from = end + 3;
    const size_t digits_end = std::min(rest.find_first_not_of("0123456789", from), rest.size());
    if (digits_end > from && digits_end - from <= 10) {
      *number = std::stoll(rest.substr(from, digits_end - from));
    }
    return true;
  }

  // A request that names no client index yet (the first ones of a vault connection, before the
  // vault has given it) continues the vault connection its TCP connection carried only when its
  // number follows closely on that connection's last one: the client counts its requests from a
  // start of its own, so another client's request, which a proxy passed on the same pooled
  // connection, carries a number far from it.
  static constexpr long long kNumberRun = 1024;
  static bool NumberFollows(long long last, long long number) {
    if (last < 0 || number < 0) {
      return false;
    }
    const uint32_t gap = static_cast<uint32_t>(number) - static_cast<uint32_t>(last);
    return gap > 0 && gap <= kNumberRun;
  }

  struct Cut {
    uint64_t written;    // the answer ends after this many bytes of the vault's output
    uint64_t received;   // the vault's input by then
    bool when_all_read;  // only an end once the vault has read all that was passed on
    bool owes_nothing;   // an answer of nothing is empty
  };

  // Wakes the front end's thread from the vault's threads; quiet once the thread has gone.
  struct Waker {
    std::mutex lock;
    int fd = -1;
    void Wake() {
      std::lock_guard<std::mutex> hold(lock);
      if (fd >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
      }
    }
  };

  // What the vault's side of one vault connection reports, kept for the front end's thread.
  class LinkEvents : public TunnelAnswerListener {
   public:
    explicit LinkEvents(std::shared_ptr<Waker> waker) : waker_(std::move(waker)) {}
    void AnswerEnds(uint64_t written, uint64_t received, bool when_all_read,
                    bool owes_nothing) override {
      {
        std::lock_guard<std::mutex> hold(lock_);
        cuts_.push_back({written, received, when_all_read, owes_nothing});
      }
      waker_->Wake();
    }
    void ClientIndexIs(int32_t client_index) override {
      index_.store(client_index);
      waker_->Wake();
    }
    void RequestServed(uint64_t consumed) override {
      served_.store(consumed);
      waker_->Wake();
    }
    void DataPhaseWaits(bool waits) override {
      if (waits) {
        data_refused_.store(false);
      }
      data_phase_waits_.store(waits);
    }
    bool DataConnectionRefused() const override { return data_refused_.load(); }
    void RefuseDataConnection() { data_refused_.store(true); }
    // The vault has called for the data connection of the frame it serves and waits for its
    // phase: the control connection's next request can only ask for the rest of the answer.
    bool data_phase_waits() const { return data_phase_waits_.load(); }
    // The vault's input when it had answered its last whole request.
    uint64_t served() const { return served_.load(); }
    void TakeCuts(std::deque<Cut>* into) {
      std::lock_guard<std::mutex> hold(lock_);
      into->insert(into->end(), cuts_.begin(), cuts_.end());
      cuts_.clear();
    }
    int32_t client_index() const { return index_.load(); }

   private:
    std::shared_ptr<Waker> waker_;
    std::mutex lock_;
    std::deque<Cut> cuts_;
    std::atomic<int32_t> index_{INT32_MIN};
    std::atomic<uint64_t> served_{UINT64_MAX};
    std::atomic<bool> data_phase_waits_{false};
    std::atomic<bool> data_refused_{false};
  };

  struct Conn;

  // A request waiting for its answer.
  struct Pending {
    Conn* conn = nullptr;  // null once its TCP connection closed: the answer goes nowhere
    uint64_t in_end = 0;   // the vault's input once it has the request's body
    bool chunked = false;
    int64_t cut_after = -1;
    bool started = false;   // the chunked response's header went out
    uint64_t answered = 0;  // body bytes of the answer so far
    std::string buffered;   // the answer of a response framed by its length
    uint64_t record = UINT64_MAX;
  };

  // One connection to the vault's port, for one socket of one client.
  struct Link {
    int fd = -1;
    uint16_t local_port = 0;
    char letter = 'C';
    bool has_identity = false;
    std::shared_ptr<LinkEvents> events;
    std::deque<Cut> cuts;
    std::string held;        // the vault's output not yet sent
    uint64_t held_at = 0;    // its position in the vault's output
    uint64_t forwarded = 0;  // bytes passed on to the vault
    std::deque<Pending> pending;
    std::set<Conn*> conns;  // the open TCP connections that carried its requests
    std::vector<std::string> names;
    long long last_number = -1;  // the number of the last request that named it, if any
    bool carries_data = false;   // its first value opened a data connection
    bool opening = true;         // nothing but routing markers has been passed on yet
    int32_t client_index = INT32_MIN;
    bool vault_closed = false;
    Clock::time_point lonely_since{};
    Clock::time_point last_busy = Clock::now();  // its last request came, or an answer went
  };

  struct Conn {
    int fd = -1;
    uint64_t serial = 0;
    std::string in;
    bool in_body = false;
    uint64_t remaining = 0;
    Link* link = nullptr;  // the vault connection of the body being taken
    bool held = false;     // a 4-byte body: it may be a marker
    std::string small;
    Pending waiting;  // the request of a held body, queued once the body is complete
    uint64_t record = UINT64_MAX;
    Link* bound[2] = {};  // the vault connections of its requests without an identity
    bool untied = false;  // a 4-byte body without an identity or a vault connection yet
    char untied_letter = 'C';
    long long untied_number = -1;
    bool named = false;  // the request being taken names its socket (a proxy form)
    Clock::time_point quiet_since = Clock::now();  // its last bytes in or its last answer
    bool dead = false;
  };

  HttpTunnelFrontEnd* owner = nullptr;
  int listen_fd = -1;
  int wake_fds[2] = {-1, -1};
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  std::atomic<bool> stopping{false};
  std::list<std::unique_ptr<Conn>> conns;
  std::list<std::unique_ptr<Link>> links;
  std::map<std::string, Link*> names;
  // The data connections the vault ended, by the identity the client names them with, until
  // the client's control connection of that index speaks again (under that name or not).
  std::set<std::string> ended_data;
  uint64_t next_serial = 1;

  void Run();
  void Accept();
  void ReadVault(Link& link);
  void TakeEvents(Link& link);
  void ReadClient(Conn& conn);
  bool TakeHeader(Conn& conn);
  void Refuse(Conn& conn);
  void RefuseDataConnectionOf(int32_t client_index);
  void RefuseUnreachable(Conn& conn);
  bool Awaits(const Conn& conn) const;
  void TakeBody(Conn& conn);
  void Queue(Link& link, Pending pending);
  // Whether the vault of |link| has answered every request it was given and waits for the next.
  static bool WaitsForARequest(const Link& link) {
    return link.pending.empty() && link.held.empty() && link.cuts.empty() &&
           link.events->served() == link.forwarded;
  }
  Link* Continued(const Conn& conn, bool has_identity, char letter, long long number) const;
  Link* FindNamedOrNew(Conn& conn, bool has_identity, char letter, long index, long long number,
                       int slot);
  Link* FindLink(Conn& conn, bool has_identity, char letter, long index, long long number);
  Link* NewLink(char letter, bool has_identity);
  void Pump(Link& link);
  bool VaultEnded(Link& link);
  void Deliver(Pending& head, const char* data, size_t size);
  void Finish(Link& link, Pending& head, bool owes_nothing = false);
  void Sweep();
  void DropLink(Link* link);
  void DropConn(Conn* conn);
  void Note(uint64_t record, const std::function<void(Exchange&)>& change);
};

void HttpTunnelFrontEnd::Loop::Note(uint64_t record, const std::function<void(Exchange&)>& change) {
  if (record == UINT64_MAX) {
    return;
  }
  std::lock_guard<std::mutex> hold(owner->record_lock_);
  if (record >= owner->record_taken_ && record - owner->record_taken_ < owner->recorded_.size()) {
    change(owner->recorded_[static_cast<size_t>(record - owner->record_taken_)]);
  }
}

HttpTunnelFrontEnd::HttpTunnelFrontEnd(HttpTunnelOptions options) : options_(options) {}

HttpTunnelFrontEnd::~HttpTunnelFrontEnd() { Stop(); }

bool HttpTunnelFrontEnd::Start(std::string* out_why) {
  loop_ = std::make_unique<Loop>();
  loop_->owner = this;
  if (::pipe2(loop_->wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    *out_why = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  loop_->waker->fd = loop_->wake_fds[1];
  loop_->listen_fd = ListenOnLoopback(options_.port, 32, &port_);
  if (loop_->listen_fd < 0) {
    *out_why = std::string("bind: ") + std::strerror(errno);
    return false;
  }
  thread_ = std::thread([this] { loop_->Run(); });
  return true;
}

void HttpTunnelFrontEnd::Stop() {
  if (!loop_ || loop_->stopping.exchange(true)) {
    return;
  }
  loop_->waker->Wake();
  if (thread_.joinable()) {
    thread_.join();
  }
  while (!loop_->links.empty()) {
    loop_->DropLink(loop_->links.front().get());
  }
  while (!loop_->conns.empty()) {
    loop_->DropConn(loop_->conns.front().get());
  }
  {
    std::lock_guard<std::mutex> hold(loop_->waker->lock);
    loop_->waker->fd = -1;
  }
  for (int* fd : {&loop_->listen_fd, &loop_->wake_fds[0], &loop_->wake_fds[1]}) {
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  }
}

bool HttpTunnelFrontEnd::WaitAllAnswered(int timeout_ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (unanswered_.load() != 0) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void HttpTunnelFrontEnd::Record(bool on) {
  std::lock_guard<std::mutex> hold(record_lock_);
  recording_ = on;
}

std::vector<HttpTunnelFrontEnd::Exchange> HttpTunnelFrontEnd::TakeRecorded() {
  std::lock_guard<std::mutex> hold(record_lock_);
  std::vector<Exchange> out;
  out.swap(recorded_);
  record_taken_ += out.size();
  return out;
}

void HttpTunnelFrontEnd::Loop::Run() {
  while (!stopping.load()) {
    std::vector<pollfd> entries{{listen_fd, POLLIN, 0}, {wake_fds[0], POLLIN, 0}};
    std::vector<Link*> polled_links;
    for (auto& link : links) {
      if (!link->vault_closed) {
        entries.push_back({link->fd, POLLIN, 0});
        polled_links.push_back(link.get());
      }
    }
    std::vector<Conn*> polled_conns;
    for (auto& conn : conns) {
      if (!conn->dead) {
        entries.push_back({conn->fd, POLLIN, 0});
        polled_conns.push_back(conn.get());
      }
    }
    if (::poll(entries.data(), entries.size(), kPollMs) < 0 && errno != EINTR) {
      return;
    }
    if ((entries[1].revents & POLLIN) != 0) {
      char drain[256];
      while (::read(wake_fds[0], drain, sizeof drain) > 0) {
      }
    }
    if (stopping.load()) {
      return;
    }
    if ((entries[0].revents & POLLIN) != 0) {
      Accept();
    }
    // The vault's bytes first, then what it said of them: an end the vault reported before
    // writing on is then always known once the bytes after it are here.
    for (size_t i = 0; i < polled_links.size(); ++i) {
      if ((entries[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ReadVault(*polled_links[i]);
      }
    }
    for (auto& link : links) {
      TakeEvents(*link);
    }
    const size_t first_conn = 2 + polled_links.size();
    for (size_t i = 0; i < polled_conns.size(); ++i) {
      if ((entries[first_conn + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ReadClient(*polled_conns[i]);
      }
    }
    for (auto& link : links) {
      Pump(*link);
    }
    Sweep();
  }
}

void HttpTunnelFrontEnd::Loop::Accept() {
  const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    return;
  }
  // Each response goes as it is written.
  TunnelSendPiecesAtOnce(fd);
  SetSendTimeout(fd, owner->options_.io_timeout_ms);
  auto conn = std::make_unique<Conn>();
  conn->fd = fd;
  conn->serial = next_serial++;
  conns.push_back(std::move(conn));
}

void HttpTunnelFrontEnd::Loop::ReadVault(Link& link) {
  char buffer[kVaultReadSize];
  const ssize_t n = ::recv(link.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) {
    link.held.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    link.vault_closed = true;
  }
}

void HttpTunnelFrontEnd::Loop::TakeEvents(Link& link) {
  link.events->TakeCuts(&link.cuts);
  const int32_t index = link.events->client_index();
  if (index == INT32_MIN || index == link.client_index) {
    return;
  }
  link.client_index = index;
  if (link.letter != 'C') {
    return;
  }
  // The client names this connection by the index from now on.
  const std::string name = "C" + std::to_string(index);
  const auto it = names.find(name);
  if (it == names.end() || it->second->vault_closed) {
    names[name] = &link;
    link.names.push_back(name);
  }
}

void HttpTunnelFrontEnd::Loop::ReadClient(Conn& conn) {
  char buffer[kVaultReadSize];
  const ssize_t n = ::recv(conn.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n <= 0) {
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      conn.dead = true;
    }
    return;
  }
  conn.in.append(buffer, static_cast<size_t>(n));
  conn.quiet_since = Clock::now();
  while (!conn.dead) {
    if (!conn.in_body) {
      if (!TakeHeader(conn)) {
        return;
      }
      continue;
    }
    if (conn.in.empty()) {
      return;
    }
    TakeBody(conn);
  }
}

// Takes the next request header from |conn|'s input; false when none is complete (or the
// connection is refused).
bool HttpTunnelFrontEnd::Loop::TakeHeader(Conn& conn) {
  // Bytes that cannot begin a POST (a TLS handshake, for one) are refused as they come: the
  // client waits for an answer that a complete header would never bring.
  static constexpr char kPost[] = "POST ";
  if (conn.in.compare(0, sizeof kPost - 1, kPost, std::min(conn.in.size(), sizeof kPost - 1)) !=
      0) {
    Refuse(conn);
    return false;
  }
  const size_t end = conn.in.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (conn.in.size() > kMaxRequestHeader) {
      Refuse(conn);
    }
    return false;
  }
  const std::string header = conn.in.substr(0, end + 4);
  conn.in.erase(0, end + 4);
  std::string length;
  if (end + 4 > kMaxRequestHeader || header.compare(0, 5, "POST ") != 0 ||
      !HeaderValue(header, "content-length:", &length) || length.empty() || length.size() > 9 ||
      length.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(length) > kMaxRequestBody) {
    Refuse(conn);
    return false;
  }
  const size_t line_end = header.find("\r\n");
  const std::string line = header.substr(0, line_end);
  const size_t target_at = line.find(' ') + 1;
  const size_t target_end = line.find(' ', target_at);
  const std::string target = line.substr(target_at, target_end - target_at);
  char letter = 'C';
  long index = -1;
  long long number = -1;
  const bool has_identity = IdentityOf(target, &letter, &index, &number);
  const uint64_t content_length = std::stoul(length);
  // A 4-byte body may be a marker, which continues a vault connection: without an identity on a
  // TCP connection that carried nothing of that socket before, nothing says which one (a relay
  // passed it on a connection of its own). The vault connection is opened once the body shows
  // that it is none.
  conn.untied = content_length == 4 && !(has_identity && index >= 0) &&
                Continued(conn, has_identity, letter, number) == nullptr;
  conn.untied_letter = letter;
  conn.untied_number = number;
  conn.named = has_identity;
  Link* link = conn.untied ? nullptr : FindLink(conn, has_identity, letter, index, number);
  if (link == nullptr && !conn.untied) {
    // A request for a data connection that the vault ended goes unanswered, as the vault's close
    // reaches a client without a front end.
    if (has_identity && letter == 'D' && ended_data.count("D" + std::to_string(index)) != 0) {
      conn.dead = true;
    } else {
      RefuseUnreachable(conn);
    }
    return false;
  }
  // A frame on a control connection whose vault has called for the data connection of the
  // last one and waits for its phase cannot belong to it (a web server that keeps its
  // connections to the front end passed a new logon's first request on the one that carried a
  // failed one): the vault would read it only after the phase, and the client would wait out
  // its time-out. It is refused at once.
  if (link != nullptr && !has_identity && content_length != 4 && link->letter == 'C' &&
      !link->carries_data && link->forwarded > 0 && link->events->data_phase_waits()) {
    Refuse(conn);
    return false;
  }
  // A data connection whose vault has finished a phase waits for the opener of the next one,
  // a 4-byte request: anything longer (a control frame that a web server passed on the
  // connection that carried this data connection) would reach a vault that ends the connection
  // unanswered. It is refused at once.
  if (link != nullptr && !has_identity && content_length != 4 && link->carries_data &&
      WaitsForARequest(*link)) {
    Refuse(conn);
    return false;
  }
  ++owner->requests_;
  if (link != nullptr) {
    link->conns.insert(&conn);
    if (link->letter == 'C' && link->client_index >= 0) {
      // The control connection of that index speaks again, also when the request names no
      // index (a web server that re-uses its connections passed a new logon's first request
      // on the one that carried this vault connection, which the vault then goes on with):
      // the data connection that the vault ended under the index is the last session's.
      ended_data.erase("D" + std::to_string(link->client_index));
    }
  }
  Pending pending;
  pending.conn = &conn;
  // The framing is the front end's own, whatever the request's HTTP version, and the
  // connection stays: tinyproxy, as an HTTP proxy, passes the first request on as HTTP/1.0 to
  // be closed, then relays the rest of the connection as it is until a Content-Length ends it.
  pending.cut_after = owner->cut_after_.exchange(-1);
  pending.chunked = pending.cut_after < 0 && owner->chunk_size_.load() != 0;
  {
    std::lock_guard<std::mutex> hold(owner->record_lock_);
    if (owner->recording_) {
      Exchange e;
      e.connection = conn.serial;
      e.header = header;
      if (has_identity) {
        e.identity = letter + std::to_string(index);
      }
      e.content_length = content_length;
      pending.record = owner->record_taken_ + owner->recorded_.size();
      owner->recorded_.push_back(std::move(e));
    }
  }
  conn.link = link;
  conn.remaining = content_length;
  conn.in_body = content_length > 0;
  conn.held = content_length == 4;
  conn.small.clear();
  conn.record = pending.record;
  if (conn.held) {
    conn.waiting = std::move(pending);  // queued once the body shows what it is
  } else {
    pending.in_end = link->forwarded + content_length;
    Queue(*link, std::move(pending));
  }
  return true;
}

void HttpTunnelFrontEnd::Loop::TakeBody(Conn& conn) {
  Link* link = conn.link;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(conn.in.size(), conn.remaining));
  if (conn.held) {
    conn.small.append(conn.in, 0, take);
  } else if (conn.record != UINT64_MAX) {
    const std::string piece = conn.in.substr(0, take);
    Note(conn.record, [&](Exchange& e) {
      if (e.content_length <= kRecordedBodyLimit) {
        e.body += piece;
      }
    });
  }
  if (!conn.held && link != nullptr) {
    link->opening = false;
    if (!link->vault_closed && !WriteAll(link->fd, conn.in.data(), take)) {
      link->vault_closed = true;
    }
    link->forwarded += take;
  }
  conn.in.erase(0, take);
  conn.remaining -= take;
  if (conn.remaining > 0) {
    return;
  }
  conn.in_body = false;
  if (!conn.held) {
    return;
  }
  conn.held = false;
  const bool marker = IsMarker(conn.small);
  const std::string body = conn.small;
  Note(conn.record, [&](Exchange& e) {
    e.body = body;
    e.marker = marker;
  });
  if (conn.untied) {
    conn.untied = false;
    if (marker) {
      // Opening a vault connection for it would answer it from a vault that knows nothing of
      // it, after the client's time-out; it is refused at once instead.
      Note(conn.record, [](Exchange& e) { e.answered = true; });
      Refuse(conn);
      return;
    }
    link = FindLink(conn, conn.named, conn.untied_letter, -1, conn.untied_number);
    if (link == nullptr) {
      RefuseUnreachable(conn);
      return;
    }
    link->conns.insert(&conn);
    conn.link = link;
  }
  if (link == nullptr) {
    return;
  }
  // A marker asks the vault for what it says next without a request. On a vault connection of
  // the other socket (a web server that keeps its connections to the front end passed the data
  // socket's request on one that carried a control connection, a logged-off session's, or the
  // other way round), or on one whose vault has answered every request and waits for the next,
  // it would wait for an answer that never comes: it is refused at once.
  if (marker && !conn.named && link->forwarded > 0 &&
      (IsDataMarker(conn.small) != link->carries_data || WaitsForARequest(*link))) {
    Note(conn.record, [](Exchange& e) { e.answered = true; });
    Refuse(conn);
    return;
  }
  if (!marker && !conn.named) {
    const int32_t value = ValueOf(conn.small);
    // A data connection's opener on a vault connection that has carried control frames, or
    // anything but the next phase's opener on a data connection between its phases: a web
    // server that keeps its connections to the front end passed it on one that carried the
    // other socket. Either vault would take it as what it is not (a control connection turned
    // into a data connection, its session's next frame lost) or end the connection
    // unanswered: it is refused at once.
    const bool opener = value < kRoutingValue;
    if ((!link->opening && !link->carries_data && opener) ||
        (link->carries_data && !opener && value != kRoutingValue && WaitsForARequest(*link))) {
      Note(conn.record, [](Exchange& e) { e.answered = true; });
      Refuse(conn);
      if (opener) {
        // The vault of the control connection that called for this data connection would wait
        // for it until its time-out, holding its session: it learns that none comes.
        RefuseDataConnectionOf(static_cast<int32_t>(static_cast<uint32_t>(value) & 0x7FFFFFFFu));
      }
      return;
    }
  }
  if (!marker) {
    if (link->opening) {
      const int32_t value = ValueOf(conn.small);
      link->opening = value == kRoutingValue;
      link->carries_data = value < kRoutingValue;
    }
    if (!link->vault_closed && !WriteText(link->fd, conn.small)) {
      link->vault_closed = true;
    }
    link->forwarded += conn.small.size();
  }
  conn.waiting.in_end = link->forwarded;
  Queue(*link, std::move(conn.waiting));
  conn.waiting = Pending{};
}

void HttpTunnelFrontEnd::Loop::Queue(Link& link, Pending pending) {
  link.pending.push_back(std::move(pending));
  link.last_busy = Clock::now();
  const size_t now = ++owner->unanswered_;
  size_t most = owner->most_unanswered_.load();
  while (now > most && !owner->most_unanswered_.compare_exchange_weak(most, now)) {
  }
}

// The vault connection that |conn| carried last for the socket |letter| when a request that
// names no client index continues it; null when it starts a new one.
auto HttpTunnelFrontEnd::Loop::Continued(const Conn& conn, bool has_identity, char letter,
                                         long long number) const -> Link* {
  Link* bound = conn.bound[letter == 'D' ? 1 : 0];
  if (bound == nullptr || bound->vault_closed) {
    return nullptr;
  }
  // A request that names itself never continues a vault connection of the form that names
  // none: a web server that keeps its connections to the front end passes a new client's first
  // request on the connection that carried another client's keep-alive requests.
  if (bound->has_identity != has_identity) {
    return nullptr;
  }
  // Nor one of another client that a proxy's pooled connection carried before, nor one whose
  // vault has answered every request: the client starts a vault connection of its own there
  // (a new frame on a new connection), which a vault connection that goes on with another
  // frame would answer out of its own state.
  if (has_identity && (!NumberFollows(bound->last_number, number) || WaitsForARequest(*bound))) {
    return nullptr;
  }
  return bound;
}

auto HttpTunnelFrontEnd::Loop::FindLink(Conn& conn, bool has_identity, char letter, long index,
                                        long long number) -> Link* {
  const int slot = letter == 'D' ? 1 : 0;
  Link* link = FindNamedOrNew(conn, has_identity, letter, index, number, slot);
  if (link != nullptr && has_identity && number >= 0) {
    link->last_number = number;
  }
  return link;
}

auto HttpTunnelFrontEnd::Loop::FindNamedOrNew(Conn& conn, bool has_identity, char letter,
                                              long index, long long number, int slot) -> Link* {
  if (has_identity && index >= 0) {
    const std::string name = letter + std::to_string(index);
    if (letter == 'C') {
      ended_data.erase("D" + std::to_string(index));
    } else if (ended_data.count(name) != 0) {
      // The vault ended this data connection (a refused logon): a new one would wait for a
      // vault that says nothing. The request goes unanswered, as the vault's end reaches a
      // client without a front end.
      return nullptr;
    }
    const auto it = names.find(name);
    if (it != names.end() && !it->second->vault_closed) {
      conn.bound[slot] = it->second;
      return it->second;
    }
    Link* link = NewLink(letter, true);
    if (link != nullptr) {
      names[name] = link;
      link->names.push_back(name);
      conn.bound[slot] = link;
    }
    return link;
  }
  if (Link* bound = Continued(conn, has_identity, letter, number)) {
    return bound;
  }
  Link* link = NewLink(letter, has_identity);
  conn.bound[slot] = link;
  return link;
}

auto HttpTunnelFrontEnd::Loop::NewLink(char letter, bool has_identity) -> Link* {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return nullptr;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto link = std::make_unique<Link>();
  link->fd = fd;
  link->local_port = ntohs(address.sin_port);
  link->letter = letter;
  link->has_identity = has_identity;
  link->events = std::make_shared<LinkEvents>(waker);
  // Registered before the vault accepts: its stream finds the listener as it starts.
  ListenToTunnelPeer(link->local_port, link->events);
  sockaddr_in vault{};
  vault.sin_family = AF_INET;
  vault.sin_port = htons(owner->options_.vault_port);
  vault.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&vault), sizeof vault) != 0) {
    ForgetTunnelPeer(link->local_port);
    ::close(fd);
    return nullptr;
  }
  TunnelSendPiecesAtOnce(fd);
  SetSendTimeout(fd, owner->options_.io_timeout_ms);
  links.push_back(std::move(link));
  return links.back().get();
}

void HttpTunnelFrontEnd::Loop::Deliver(Pending& head, const char* data, size_t size) {
  head.answered += size;
  if (head.conn == nullptr || head.conn->dead) {
    return;
  }
  if (!head.chunked) {
    head.buffered.append(data, size);
    return;
  }
  std::string out;
  if (!head.started) {
    out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    head.started = true;
  }
  const size_t chunk = std::max<size_t>(1, owner->chunk_size_.load());
  for (size_t at = 0; at < size; at += chunk) {
    const size_t n = std::min(chunk, size - at);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", n);
    out += line;
    out.append(data + at, n);
    out += "\r\n";
  }
  if (!WriteText(head.conn->fd, out)) {
    head.conn->dead = true;
  }
}

void HttpTunnelFrontEnd::Loop::Finish(Link& link, Pending& head, bool owes_nothing) {
  if (head.answered == 0 && !owes_nothing) {
    // The vault has nothing to say here: the client is to take the next step.
    Deliver(head, kEmptyAnswer, sizeof kEmptyAnswer);
  }
  --owner->unanswered_;
  // Idle from now: a request the vault took long to answer leaves a connection that the
  // client goes on with at once.
  link.last_busy = Clock::now();
  const uint64_t answered = head.answered;
  Note(head.record, [&](Exchange& e) {
    e.answer_length = answered;
    e.answered = true;
  });
  Conn* conn = head.conn;
  if (conn == nullptr || conn->dead) {
    return;
  }
  conn->quiet_since = Clock::now();
  bool ok = true;
  if (head.chunked) {
    ok = WriteText(conn->fd, head.started ? "0\r\n\r\n"
                                          : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                            "0\r\n\r\n");
  } else {
    char header[160];
    std::snprintf(header, sizeof header, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n",
                  head.buffered.size());
    if (head.cut_after >= 0) {
      // Announces the whole body, sends part of it and goes, with the vault connection.
      WriteText(conn->fd, header);
      WriteAll(conn->fd, head.buffered.data(),
               std::min<size_t>(static_cast<size_t>(head.cut_after), head.buffered.size()));
      conn->dead = true;
      link.vault_closed = true;
      return;
    }
    ok = WriteText(conn->fd, header) && WriteText(conn->fd, head.buffered);
  }
  if (!ok) {
    conn->dead = true;
  }
}

// Whether the vault has ended |link|: closed before, or its end is all that waits in the socket.
bool HttpTunnelFrontEnd::Loop::VaultEnded(Link& link) {
  if (!link.vault_closed) {
    char byte = 0;
    const ssize_t n = ::recv(link.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      link.vault_closed = true;
    }
  }
  return link.vault_closed;
}

void HttpTunnelFrontEnd::Loop::Pump(Link& link) {
  while (!link.pending.empty()) {
    Pending& head = link.pending.front();
    // An end that came before the vault had read this request is no end of its answer.
    while (!link.cuts.empty() && link.cuts.front().when_all_read &&
           link.cuts.front().received < head.in_end) {
      link.cuts.pop_front();
    }
    const uint64_t from_vault = link.held_at + link.held.size();
    const bool ends = !link.cuts.empty();
    const uint64_t end = ends ? std::max(link.cuts.front().written, link.held_at) : from_vault;
    const uint64_t ready = std::min(end, from_vault);
    if (ready > link.held_at) {
      const size_t n = static_cast<size_t>(ready - link.held_at);
      Deliver(head, link.held.data(), n);
      link.held.erase(0, n);
      link.held_at = ready;
    }
    if (ends && from_vault >= end) {
      const bool owes_nothing = link.cuts.front().owes_nothing;
      link.cuts.pop_front();
      // Nothing said by a vault connection that is ending is no answer to give: the filler
      // would send the client on to a next step that nothing can answer any more.
      if (head.answered > 0 || owes_nothing || !VaultEnded(link)) {
        Finish(link, head, owes_nothing);
        link.pending.pop_front();
        continue;
      }
    }
    if (!link.vault_closed) {
      return;
    }
    // The vault has gone before the answer's end. A response framed by its length carries
    // what it said; a chunked one that has begun ends without its last chunk, so that a proxy
    // between sees the answer broken off (and ends its client's connection) rather than whole;
    // with nothing said, the request's connection ends unanswered.
    if (head.answered > 0 && !head.chunked) {
      Finish(link, head);
    } else {
      --owner->unanswered_;
      if (head.conn != nullptr) {
        head.conn->dead = true;
      }
    }
    link.pending.pop_front();
  }
}

void HttpTunnelFrontEnd::Loop::Sweep() {
  const auto now = Clock::now();
  for (auto it = links.begin(); it != links.end();) {
    Link* link = it->get();
    ++it;
    if (link->vault_closed && link->pending.empty()) {
      // The vault ended the connection: so does the front end, once the answers are out, as
      // the vault's own close would reach a client without a front end.
      // A TCP connection that now waits for another vault connection's answer stays: a web
      // server before the front end that re-uses its connections for any request (haproxy with
      // http-reuse always) may have passed that request on it since.
      for (Conn* conn : link->conns) {
        if (!Awaits(*conn)) {
          conn->dead = true;
        }
      }
      if (link->letter == 'D') {
        ended_data.insert(link->names.begin(), link->names.end());
      }
      DropLink(link);
      continue;
    }
    // Idle that long, it is ended as a vault ends an idle connection; a client that still
    // holds its connection gets a new one with its next request (under its identity, or on
    // its TCP connection).
    if (link->pending.empty() && link->held.empty() && now - link->last_busy >= kIdleBound) {
      DropLink(link);
      continue;
    }
    if (!link->conns.empty()) {
      continue;
    }
    // With its last TCP connection closed, a vault connection that has answered its whole
    // request ends at once: a client that names it (through a proxy, or HTTP/1.0 only) sends
    // its next request on a connection of its own, which waits out a second only in the middle
    // of a request. Ended as late, each of a script's statements would hold a vault
    // connection and the vault's thread for that second.
    const bool between_requests = link->pending.empty() && link->held.empty() &&
                                  link->events->served() == link->forwarded;
    if (!link->has_identity || between_requests ||
        now - link->lonely_since >= kIdentityGrace) {
      DropLink(link);
    }
  }
  // A client connection that has said nothing for the I/O time-out and waits for no answer (or
  // stopped in the middle of a request) is ended: it holds nothing a client still waits for.
  const auto idle_limit = std::chrono::milliseconds(owner->options_.io_timeout_ms);
  for (auto it = conns.begin(); it != conns.end();) {
    Conn* conn = it->get();
    ++it;
    if (!conn->dead && now - conn->quiet_since >= idle_limit &&
        (conn->in_body || !Awaits(*conn))) {
      conn->dead = true;
    }
    if (conn->dead) {
      DropConn(conn);
    }
  }
}

// True while a request that came on |conn| waits for its answer.
bool HttpTunnelFrontEnd::Loop::Awaits(const Conn& conn) const {
  for (const auto& link : links) {
    for (const Pending& p : link->pending) {
      if (p.conn == &conn) {
        return true;
      }
    }
  }
  return false;
}

// Tells the vault of the control connection of |client_index|, when it waits for its data
// connection, that the request that was to open it was refused.
void HttpTunnelFrontEnd::Loop::RefuseDataConnectionOf(int32_t client_index) {
  const auto it = names.find("C" + std::to_string(client_index));
  if (it != names.end() && it->second->events->data_phase_waits()) {
    it->second->events->RefuseDataConnection();
  }
}

// Answers 400 and ends the connection.
void HttpTunnelFrontEnd::Loop::Refuse(Conn& conn) {
  WriteText(conn.fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  conn.dead = true;
}

// Answers a request for which no vault connection could be opened (the vault does not listen)
// with 503 and ends the connection. Not 502: a 502 of a web server before the vault stands for
// a vault connection that broke under a request, which a client reads as its session dropped.
void HttpTunnelFrontEnd::Loop::RefuseUnreachable(Conn& conn) {
  WriteText(conn.fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
  conn.dead = true;
}

void HttpTunnelFrontEnd::Loop::DropLink(Link* link) {
  for (const std::string& name : link->names) {
    const auto it = names.find(name);
    if (it != names.end() && it->second == link) {
      names.erase(it);
    }
  }
  for (auto& conn : conns) {
    for (Link*& bound : conn->bound) {
      if (bound == link) {
        bound = nullptr;
      }
    }
    if (conn->link == link) {
      conn->link = nullptr;
    }
  }
  owner->unanswered_ -= link->pending.size();
  ForgetTunnelPeer(link->local_port);
  ::close(link->fd);
  links.remove_if([link](const std::unique_ptr<Link>& l) { return l.get() == link; });
}

void HttpTunnelFrontEnd::Loop::DropConn(Conn* conn) {
  const auto now = Clock::now();
  for (auto& link : links) {
    for (Pending& p : link->pending) {
      if (p.conn == conn) {
        p.conn = nullptr;
      }
    }
    if (link->conns.erase(conn) != 0 && link->conns.empty()) {
      link->lonely_since = now;
    }
  }
  ::close(conn->fd);
  conns.remove_if([conn](const std::unique_ptr<Conn>& c) { return c.get() == conn; });
}
