#include "emulator/process/VaultEmulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "emulator/frame/EmuMessages.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/LoopbackListener.h"
#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

// The first values of message 86 that are not a user index.
constexpr int32_t kNoSession = -1;
constexpr int32_t kSessionKeyBlock = -2;
constexpr int32_t kRoutingMarker = -3;
constexpr uint32_t kDataConnectionBit = 0x80000000u;
constexpr size_t kTicketSize = 16;
constexpr size_t kKeyMaterialSize = 80;
constexpr size_t kHeaderFlatSize = sizeof(WireRequestHeader);
constexpr BINVERSIONINFO k2_00 = {2, 0, 0, 0};

bool ReadValue(EmuStream& stream, int32_t* out_value) {
  uint8_t b[4];
  if (!stream.ReadExact(b, sizeof(b))) {
    return false;
  }
  // Message 86 is one host-order (little-endian) 32-bit value.
  *out_value =
      static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  return true;
}

// Reads until |buffer| holds |len| bytes.
bool ReadUpTo(EmuStream& stream, std::vector<uint8_t>* buffer, size_t len) {
  const size_t have = buffer->size();
  if (have >= len) {
    return true;
  }
  buffer->resize(len);
  return stream.ReadExact(buffer->data() + have, len - have);
}

// Whether the peer of |fd| has hung up (ended its side, or reset it).
bool HasHungUp(int fd) {
  pollfd peer{fd, POLLRDHUP, 0};
  return poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Reads the bytes of a block sealed from |plain_len| bytes into |out_sealed|.
bool ReadSealedBytes(EmuStream& stream, ISymmetricSeal* seal, size_t plain_len,
                     std::vector<uint8_t>* out_sealed) {
  out_sealed->resize(seal->GetSealedSize(plain_len));
  return stream.ReadExact(out_sealed->data(), out_sealed->size());
}

// Opens a block sealed from |plain_len| bytes into |out_plain|.
bool OpenSealed(ISymmetricSeal* seal, const std::vector<uint8_t>& sealed, size_t plain_len,
                std::vector<uint8_t>* out_plain) {
  return seal->Unseal(sealed, *out_plain) == 0 && out_plain->size() == plain_len;
}

std::string UserNameOf(const WireRequestHeader& header) {
  return std::string(header.szUserName, strnlen(header.szUserName, sizeof(header.szUserName)));
}

bool ServiceMatches(const std::string& pattern, std::string_view service) {
  return !pattern.empty() && (pattern == "*" || pattern == service);
}

// Whether one of a frame's entries asks for a service that |pattern| names.
bool EntriesAskFor(const std::vector<RequestEntry>& entries, const BINVERSIONINFO& layout,
                   const std::string& pattern) {
  if (pattern == "*") {
    return true;
  }
  for (const RequestEntry& entry : entries) {
    ServiceRequest request;
    if (request.Parse(entry.text, layout) && ServiceMatches(pattern, request.ServiceName())) {
      return true;
    }
  }
  return false;
}

// The services that change the vault: a satellite takes them from the sessions it routes to
// its master only.
bool IsWriteService(std::string_view service) {
  static constexpr std::string_view kWrites[] = {
      "PutFile", "SeekWriteFileBlockServ", "WriteFileBlockServ", "AddDir", "AddOwner",
      "AddSafe", "DelDir", "DelOwner", "DelSafe", "RenameSafeServ", "UpdOwner", "UpdSafe",
      "AddNoteServ", "AddSafeFileCategoryServ", "AddSafeShareServ", "DelSafeHistory",
      "DelSafeShareServ", "DeleteSafeFileCategoryServ", "EnableVaultFileCategoriesServ",
      "SafeEventAddServ", "UpdUserSafeOptsServ", "UpdateSafeFileCategoryServ", "DelFile",
      "LockFileServ", "MoveFileInSafeServ", "MoveFolderInSafeServ", "UnLockFileServ",
      "UndeleteFileServ", "AddFileCategoryServ", "DeleteFileCategoryServ", "ResetFileFlags",
      "UpdateFileCategoryServ", "AddGroupMemberServ", "AddGroupServ", "AddLocationServ",
      "DelGroupMemberServ", "DelGroupServ", "DelLocationServ", "RenameGroupServ",
      "RenameLocationServ", "UpdGroupServ", "UpdLocationServ", "AddUser", "AddUserByTemplate",
      "AddUserSSHPublicKeyServ", "DeleteUserSSHPublicKeyServ", "DelUser", "RenameUserServ",
      "SetPass", "UpdUser", "ConfirmReq", "DelReq", "OlacObjectRuleAddServ",
      "OlacObjectRuleDeleteServ", "AppSecretManagementWrite", "RestorePutFileServ"};
  for (const std::string_view write : kWrites) {
    if (service == write) {
      return true;
    }
  }
  return false;
}

// The lagging satellite's copy of the catalogue that the services of the request being served
// on this thread read (null: the catalogue itself).
thread_local VaultCatalogue* t_replica = nullptr;

}  // namespace

struct VaultEmulator::DataPhase {
  std::function<bool(EmuStream&)> run;
  bool taken = false;
  bool done = false;
  bool ok = false;
  int data_fd = -1;  // the data connection's socket while it runs the phase
  int32_t user_index = kNoSession;            // the frame's session
  std::shared_ptr<DataPhaseOutcome> outcome;  // a logon's names the session it opened
};

struct VaultEmulator::Frame {
  BINVERSIONINFO layout = {};
  std::shared_ptr<VaultSession> session;          // the 86 value's, for the headers
  std::shared_ptr<VaultSession> entries_session;  // whose seal opened the entries
  WireRequestHeader header = {};
  std::vector<RequestEntry> entries;
  int32_t status_counter = 0;
  ISymmetricSeal* seal() const { return session ? session->seal() : nullptr; }
  // The replies of a child session (a partial impersonation riding on its parent's connection)
  // go under the child's own seal, as its entries came.
  ISymmetricSeal* reply_seal() const {
    return entries_session ? entries_session->seal() : seal();
  }
};

VaultEmulator::VaultEmulator(VaultEmulatorOptions options)
    : options_(std::move(options)), faults_(options_.faults) {
  identity_.version = options_.version;
  // The vault asks for the newer seal kind when its version has it.
  identity_.seal_kind = static_cast<uint8_t>(
      tscrypto_symseal_select_type(options_.version, TSCRYPTO_SEAL_ENCRYPT_THEN_MAC));
}

VaultEmulator::~VaultEmulator() {
  Stop();
  if (rng_ != nullptr) {
    tscrypto_rng_free(&rng_);
  }
}

bool VaultEmulator::Start(std::string* out_why) {
  if (!state_.Open(options_.state_dir, out_why)) {
    return false;
  }
  identity_.state_dir = state_.path();
  // The end blocks carry Unicode texts; an in-process client may have started both layers.
  if (!SNBGI18NGlobal::IsStarted()) {
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
  }
  if (!NBVaultProtocol::IsInitialized()) {
    NBVaultProtocol::Init(NBVaultProtocol::kServerMode);
  }
  if (rng_ == nullptr && tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_) != 0) {
    *out_why = "the crypto library has no random generator (is it started?)";
    return false;
  }
  if (!users_.Open(state_.path(), static_cast<uint32_t>(identity_.hash_id), rng_, out_why)) {
    return false;
  }
  if (!catalogue_.is_open() && !catalogue_.Open(state_.path(), out_why)) {
    return false;
  }
  files_ = std::make_unique<FolderFileStore>(state_.path() + "/files");
  listen_fd_ = ListenOnLoopbackAddress(options_.address.c_str(), options_.port, 64, &port_);
  if (listen_fd_ < 0 || pipe2(wake_fds_, O_CLOEXEC) != 0) {
    *out_why = "cannot listen on " + options_.address + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) {
      close(listen_fd_);
      listen_fd_ = -1;
    }
    return false;
  }
  stopping_ = false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void VaultEmulator::Stop() {
  if (!accept_thread_.joinable()) {
    return;
  }
  stopping_ = true;
  const char wake = 0;
  (void)!write(wake_fds_[1], &wake, 1);
  accept_thread_.join();
  if (listen_fd_ >= 0) {
    close(listen_fd_);
  }
  close(wake_fds_[0]);
  close(wake_fds_[1]);
  listen_fd_ = wake_fds_[0] = wake_fds_[1] = -1;
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_fds_) {
      shutdown(fd, SHUT_RDWR);
    }
    workers.swap(workers_);
    data_cv_.notify_all();
  }
  for (Worker& w : workers) {
    w.thread.join();
  }
}

void VaultEmulator::AcceptLoop() {
  while (!stopping_) {
    // A negative descriptor (the address stopped) is left out of the poll.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (fds[1].revents != 0) {
      char wake = 0;
      if (stopping_ || read(wake_fds_[0], &wake, 1) != 1) {
        return;
      }
      ApplyListenWanted();
      continue;
    }
    // Accepted and registered in one step under the lock, so that Idle() finds a connection
    // either still waiting in the backlog or open, never between the two.
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      continue;
    }
    // Blocking again (the stream waits with poll); the listening socket's readiness may have
    // gone by now, which the non-blocking accept above tolerates.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Headers go out alone (still working, data connection): do not hold them back.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Join the threads whose connections have ended.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    open_fds_.insert(fd);
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      workers_.push_back({std::thread([this, fd, done] {
                            ServeConnection(fd);
                            done->store(true);
                          }),
                          done});
    } catch (const std::system_error& e) {
      // No thread for it (the process's threads or address space are used up): the
      // connection is closed unserved, and the vault goes on with the others.
      open_fds_.erase(fd);
      close(fd);
      std::fprintf(stderr, "vaultemu: a connection was closed unserved: no thread for it (%s)\n",
                   e.what());
    }
  }
}

void VaultEmulator::ApplyListenWanted() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool wanted = listen_wanted_;
  listen_failed_ = false;
  if (!wanted && listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    for (int fd : open_fds_) {
      shutdown(fd, SHUT_RDWR);
    }
  } else if (wanted && listen_fd_ < 0) {
    uint16_t port = 0;
    listen_fd_ = ListenOnLoopbackAddress(options_.address.c_str(), port_, 64, &port);
    listen_failed_ = listen_fd_ < 0;
  }
  listen_cv_.notify_all();
}

bool VaultEmulator::SetAddressListening(bool listening) {
  listen_wanted_ = listening;
  const char wake = 1;
  if (write(wake_fds_[1], &wake, 1) != 1) {
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  listen_cv_.wait_for(lock, std::chrono::seconds(5), [&] {
    return listen_wanted_ != listening || listen_failed_ || (listen_fd_ >= 0) == listening;
  });
  return (listen_fd_ >= 0) == listening;
}

void VaultEmulator::ServeConnection(int fd) {
  SocketStream stream(fd, options_.io_timeout_ms);
  const FaultSwitches faults = this->faults();
  const int32_t client_index = next_client_index_++;
  uint32_t plain_transactions = 0;
  // Closes the connection and forgets it in one step under the lock: Stop() never shuts down a
  // number the system has handed out again, and OpenConnections() never reports a connection
  // gone while its socket is still open.
  auto close_and_forget = [&](bool reset) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.erase(fd);
    stream.Close(reset);
  };
  if (faults.drop_at == DropPoint::kOnAccept) {
    // Wait for the client's first bytes, so that the close always finds them unread and the
    // client always sees the dropped session the same way (a reset), not now a reset and now
    // an orderly end, depending on who ran first.
    pollfd first{fd, POLLIN, 0};
    (void)poll(&first, 1, options_.io_timeout_ms);
    close_and_forget(faults.drop_with_reset);
    return;
  }
  stream.NoteClientIndex(client_index);
  bool keep_going = true;
  uint64_t counted_in = 0, counted_out = 0;
  while (keep_going && !stopping_) {
    int32_t value = 0;
    if (!ReadValue(stream, &value)) {
      break;
    }
    while (value == kRoutingMarker && ReadValue(stream, &value)) {
    }
    if (value == kRoutingMarker) {
      break;
    }
    if (value == kSessionKeyBlock) {
      keep_going = ServeKeyBlockFrame(stream, client_index, &plain_transactions);
      continue;
    }
    if (value < kRoutingMarker) {
      ServeDataConnection(stream,
                          static_cast<int32_t>(static_cast<uint32_t>(value) & ~kDataConnectionBit));
      break;
    }
    keep_going = ServeFrame(stream, value, client_index, &plain_transactions);
    if (keep_going) {
      stream.RequestServed();
    }
    bytes_received_ += stream.bytes_read() - counted_in;
    bytes_sent_ += stream.bytes_written() - counted_out;
    counted_in = stream.bytes_read();
    counted_out = stream.bytes_written();
  }
  close_and_forget(this->faults().drop_with_reset && !keep_going);
}

std::shared_ptr<VaultSession> VaultEmulator::FindSession(int32_t user_index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sessions_.find(user_index);
  return it == sessions_.end() ? nullptr : it->second;
}

bool VaultEmulator::ReadFrame(SocketStream& stream, int32_t first_value, Frame* frame,
                             std::unique_lock<std::mutex>* session_lock) {
  std::string why;
  size_t header_len = 0;
  if (first_value == kNoSession) {
    std::vector<uint8_t> bytes;
    if (!ReadUpTo(stream, &bytes, kLayoutProbeSize)) {
      return false;
    }
    frame->layout = LooksLikeOldestLayout(bytes) ? kOldestLayoutVersion : options_.version;
    size_t entries_len = 0;
    if (!RequestHeaderWireSize(frame->layout, &header_len) ||
        !ReadUpTo(stream, &bytes, header_len) ||
        !ParseRequestHeader(frame->layout, std::span<const uint8_t>(bytes).first(header_len),
                            &frame->header, &why) ||
        !RequestEntriesWireSize(frame->layout, frame->header, &entries_len, &why) ||
        bytes.size() > header_len + entries_len ||
        !ReadUpTo(stream, &bytes, header_len + entries_len)) {
      return false;
    }
    return ParseRequestEntries(frame->layout, frame->header,
                               std::span<const uint8_t>(bytes).subspan(header_len), &frame->entries,
                               &why);
  }
  frame->session = FindSession(first_value);
  if (!frame->session) {
    return false;  // no seal to open the frame with
  }
  frame->layout = frame->session->version();
  // The session is held only while what has come is opened and answered: a connection whose
  // frame is still on its way (or never comes whole) holds no other connection of the session.
  *session_lock = std::unique_lock<std::mutex>(frame->session->mutex(), std::defer_lock);
  std::vector<uint8_t> sealed, header_bytes, entry_bytes;
  size_t entries_len = 0;
  if (!RequestHeaderWireSize(frame->layout, &header_len) ||
      !ReadSealedBytes(stream, frame->seal(), header_len, &sealed)) {
    return false;
  }
  session_lock->lock();
  if (!OpenSealed(frame->seal(), sealed, header_len, &header_bytes) ||
      !ParseRequestHeader(frame->layout, header_bytes, &frame->header, &why) ||
      !RequestEntriesWireSize(frame->layout, frame->header, &entries_len, &why)) {
    return false;
  }
  session_lock->unlock();
  // A child session's entries travel under its own seal once it has a user index.
  frame->entries_session = frame->session;
  if (frame->header.iUserIndex >= 0 && frame->header.iUserIndex != first_value) {
    if (auto child = FindSession(frame->header.iUserIndex)) {
      frame->entries_session = child;
    }
  }
  if (!ReadSealedBytes(stream, frame->entries_session->seal(), entries_len, &sealed)) {
    return false;
  }
  session_lock->lock();
  return OpenSealed(frame->entries_session->seal(), sealed, entries_len, &entry_bytes) &&
         ParseRequestEntries(frame->layout, frame->header, entry_bytes, &frame->entries, &why);
}

namespace {

// The foreign record of the foreign-record switch, in front of the reply's own records.
void PrependForeignRecord(const std::string& service, const BINVERSIONINFO& version,
                          EntryReply* reply) {
  EntryReply foreign;
  if (service == "SafeDetails") {
    SafesListOutputNG safe;
    safe.m_SafeName.SetElement("Foreign", 0);
    AppendReplyRecord(safe, version, &foreign);
  } else {
    SafeDetailsOutputNG details;
    details.m_SafeDesc.Value().AssignUTF8("Foreign");
    details.m_SafeDelay.SetValue(7);
    AppendReplyRecord(details, version, &foreign);
  }
  foreign.records.insert(foreign.records.end(), reply->records.begin(), reply->records.end());
  reply->records = std::move(foreign.records);
  reply->record_count += foreign.record_count;
}

// The full impersonations: their entry (user index -1, a blank ticket) rides on the
// impersonating session, which the frame's seal proves; the exchange then proves the user.
bool RidesOnItsSession(const RequestEntry& entry, const ServiceRequest& request) {
  return entry.user_index == -1 && (request.ServiceName() == "FullImpersonateServ" ||
                                    request.ServiceName() == "FullImpersonateTSAuthServ");
}

}  // namespace

void VaultEmulator::Dispatch(Frame& frame, int peer_fd, uint32_t* plain_transactions,
                             std::vector<ServiceResult>* out_results) {
  const FaultSwitches faults = this->faults();
  // A bundle that begins with "BundleStart" stands or falls together: once one of its requests
  // failed, the ones after it are answered with that failure and not run.
  bool all_or_nothing = false;
  std::optional<EntryReply> failed;
  for (const RequestEntry& entry : frame.entries) {
    ServiceResult result;
    VaultSession* session = frame.entries_session.get();
    result.reply.transaction_id =
        session != nullptr ? session->NextTransactionId() : ++*plain_transactions;
    ServiceRequest request;
    const bool parsed = request.Parse(entry.text, frame.layout);
    if (out_results->empty() && parsed && request.ServiceName() == "BundleStart") {
      all_or_nothing = true;
    }
    if (all_or_nothing && failed.has_value()) {
      result.reply.rc = failed->rc;
      result.reply.error_msg = failed->error_msg;
    } else if (!parsed) {
      SetEntryError(&result.reply, kEmuMalformedRequest, "no service name, or a pair without =");
    } else if (session != nullptr && !RidesOnItsSession(entry, request) &&
               CRYPTO_memcmp(entry.ticket, session->ticket(), kTicketSize) != 0) {
      SetEntryError(&result.reply, kEmuWrongTicket, session->user_name().c_str());
    } else {
      const std::string service(request.ServiceName());
      const ServiceEntry* found = services_.Find(service);
      // A satellite's own session: its writes are the master's, its reads are of what the
      // satellite replicated.
      const bool own_satellite_session =
          faults.vault_role == 2 && session != nullptr && !session->routed();
      const bool write = IsWriteService(service);
      struct ReplicaScope {
        explicit ReplicaScope(VaultCatalogue* replica) { t_replica = replica; }
        ~ReplicaScope() { t_replica = nullptr; }
      } replica_scope(own_satellite_session && !write && faults.replication_lag &&
                              replica_ready_.load()
                          ? &replica_
                          : nullptr);
      if (found == nullptr) {
        SetEntryError(&result.reply, kEmuUnknownService, service.c_str());
      } else if (found->needs_session && (session == nullptr || session->pre_authenticated())) {
        SetEntryError(&result.reply, kEmuNoSession, service.c_str());
      } else if (IsLockedOut(session, service)) {
        SetEntryErrorCode(&result.reply, -1, "QELTS093E",
                          ("User " + session->user_name() +
                           " is locked. Please unlock or relogon.").c_str());
      } else if (own_satellite_session && write && faults.refuse_writes) {
        SetEntryErrorCode(&result.reply, -1, "QELTS372E",
                          ("Service " + service + " can only be served by the master vault.")
                              .c_str());
      } else {
        const ServiceCall call{request, session, frame.layout, identity_, this, peer_fd};
        found->handler(call, result);
        if (result.reply.rc == 0 && ServiceMatches(faults.foreign_record_service, service)) {
          PrependForeignRecord(service, frame.layout, &result.reply);
        }
      }
      if (ServiceMatches(faults.fail_service, service) &&
          !PassOverCountedFault(&FaultSwitches::fail_after) &&
          TakeCountedFault(&FaultSwitches::fail_times)) {
        result.data_phase = nullptr;
        SetEntryErrorCode(&result.reply, faults.fail_rc, faults.fail_code,
                          "Failure requested by the test switch.");
      }
    }
    result.reply.satellite = faults.vault_role == 2;
    result.reply.vault_state = faults.vault_state;
    result.reply.master_startup_time = faults.master_startup_time;
    out_results->push_back(std::move(result));
    if (all_or_nothing && !failed.has_value() && out_results->back().reply.rc != 0) {
      failed = EntryReply{};
      failed->rc = out_results->back().reply.rc;
      failed->error_msg = out_results->back().reply.error_msg;
    }
  }
}

bool VaultEmulator::SendHeader(SocketStream& stream, Frame& frame,
                               const WireRequestHeader& header) {
  std::vector<uint8_t> wire;
  if (!PackReplyHeader(frame.layout, header, &wire)) {
    return false;
  }
  if (frame.reply_seal() != nullptr) {
    std::vector<uint8_t> sealed;
    if (frame.reply_seal()->Seal(wire, sealed) != 0) {
      return false;
    }
    wire.swap(sealed);
  }
  return stream.WriteAll(wire);
}

bool VaultEmulator::ServeFrame(SocketStream& stream, int32_t first_value, int32_t client_index,
                               uint32_t* plain_transactions) {
  Frame frame;
  // What the client sealed for a frame that does not arrive whole, or does not open, is lost
  // with it: the session's seal goes on from what it received.
  std::unique_lock<std::mutex> session_lock;
  if (!ReadFrame(stream, first_value, &frame, &session_lock)) {
    return false;
  }
  FaultSwitches faults = this->faults();
  // A satellite whose master is gone cannot pass on what it routes there: the routed
  // connection breaks.
  if (faults.vault_role == 2 && (faults.vault_state & 0xC) == 0x4 && frame.entries_session &&
      frame.entries_session->routed()) {
    return false;
  }
  // A counted drop is spent by the frame it hits; that frame keeps it to its end.
  const bool drop_here = faults.drop_at != DropPoint::kNone &&
                         EntriesAskFor(frame.entries, frame.layout, faults.drop_service) &&
                         TakeCountedFault(&FaultSwitches::drop_times);
  const DropPoint drop_point = drop_here ? faults.drop_at : DropPoint::kNone;
  faults.drop_at = drop_point;
  if (faults.drop_at == DropPoint::kAfterRequest) {
    return false;
  }
  std::vector<ServiceResult> results;
  Dispatch(frame, stream.fd(), plain_transactions, &results);
  const std::string user_name = UserNameOf(frame.header);
  for (int i = 0; i < faults.stall_replies; ++i) {
    if (!SendHeader(stream, frame,
                    MakeReplyHeader(kReplyStillWorking, client_index, ++frame.status_counter,
                                    user_name, 0, 0, 0))) {
      return false;
    }
    // Tunnelled, the client's "stts" asks for what follows.
    stream.EndAnswer();
    if (faults.drop_at == DropPoint::kAfterWorking) {
      return false;
    }
    // Wait out the interval, but stop stalling as soon as the client has hung up.
    pollfd peer{stream.fd(), POLLRDHUP, 0};
    if (poll(&peer, 1, faults.stall_interval_ms) > 0 &&
        (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      return false;
    }
  }
  faults = this->faults();
  faults.drop_at = drop_point;
  if (!results.empty() && results.front().data_phase) {
    if (!RunDataPhase(stream, frame, client_index, results.front())) {
      return false;
    }
    // A logon changes the layouts and the seal of the rest of its frame.
    if (const std::shared_ptr<DataPhaseOutcome> outcome = results.front().outcome) {
      if (outcome->vault_layout) {
        frame.layout = options_.version;
      }
      if (outcome->replace_session) {
        frame.session = outcome->session;
        frame.entries_session = outcome->session;
      }
      if (outcome->rc != 0) {
        // A refused logon leaves no pre-authenticated session behind: it goes before the
        // reply, which it still seals.
        if (frame.session != nullptr && frame.session->pre_authenticated()) {
          CloseSession(frame.session->user_index());
        }
        SetEntryErrorCode(&results.front().reply, outcome->rc, outcome->code,
                          outcome->text.c_str());
      } else if (outcome->records.record_count != 0) {
        EntryReply& reply = results.front().reply;
        reply.records.insert(reply.records.end(), outcome->records.records.begin(),
                             outcome->records.records.end());
        reply.record_count += outcome->records.record_count;
      }
    }
  }
  return SendFinalReply(stream, frame, client_index, results, faults) &&
         faults.drop_at != DropPoint::kAfterReply;
}

bool VaultEmulator::RunDataPhase(SocketStream& stream, Frame& frame, int32_t client_index,
                                 ServiceResult& result) {
  auto phase = std::make_shared<DataPhase>();
  phase->run = std::move(result.data_phase);
  phase->user_index = frame.session ? frame.session->user_index() : kNoSession;
  phase->outcome = result.outcome;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data_phases_[client_index] = phase;
  }
  stream.DataPhaseWaits(true);
  const bool sent =
      SendHeader(stream, frame,
                 MakeReplyHeader(kReplyOpenDataConnection, options_.keep_alive_seconds,
                                 client_index, UserNameOf(frame.header), 0, 0, 0));
  // Tunnelled, the client's "comm" asks for the rest of the reply.
  stream.EndAnswer();
  std::unique_lock<std::mutex> lock(mutex_);
  bool hung_up = false;
  if (sent) {
    // The time-out is for the data connection to come; a phase that runs (a long file
    // transfer) is bounded by the time-outs of its own reads and writes. A client that hangs
    // up the request's connection has given the request up: the phase ends with it.
    using Clock = std::chrono::steady_clock;
    constexpr auto kLook = std::chrono::milliseconds(100);
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.io_timeout_ms);
    auto came = [&] {
      return phase->taken || phase->done || stopping_ || stream.DataConnectionRefused();
    };
    while (!came() && Clock::now() < deadline && !(hung_up = HasHungUp(stream.fd()))) {
      data_cv_.wait_until(lock, std::min(deadline, Clock::now() + kLook), came);
    }
    auto ended = [&] { return phase->done || stopping_; };
    while (phase->taken && !ended()) {
      if (!data_cv_.wait_for(lock, kLook, ended) && !hung_up &&
          (hung_up = HasHungUp(stream.fd()))) {
        shutdown(phase->data_fd, SHUT_RDWR);
      }
    }
  }
  data_phases_.erase(client_index);
  stream.DataPhaseWaits(false);
  if (!phase->done || !phase->ok) {
    SetEntryError(&result.reply, kEmuNoDataConnection,
                  phase->taken ? "its exchange failed" : "it did not come");
  }
  return sent && !hung_up;
}

void VaultEmulator::ServeDataConnection(SocketStream& stream, int32_t client_index) {
  for (;;) {
    std::shared_ptr<DataPhase> phase;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = data_phases_.find(client_index);
      if (it == data_phases_.end() || it->second->taken) {
        return;  // no data phase waits for this client index
      }
      phase = it->second;
      phase->taken = true;
      phase->data_fd = stream.fd();
      data_cv_.notify_all();
    }
    const bool ok = phase->run(stream);
    // The session the connection now belongs to: a logon's the one it opened.
    const int32_t session =
        phase->outcome != nullptr && phase->outcome->replace_session && phase->outcome->session
            ? phase->outcome->session->user_index()
            : phase->user_index;
    std::optional<std::multimap<int32_t, int>::iterator> kept;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      phase->ok = ok;
      phase->done = true;
      if (ok && session != kNoSession) {
        kept = kept_data_.emplace(session, stream.fd());
      }
      data_cv_.notify_all();
    }
    if (!ok) {
      return;
    }
    // The client may keep the data socket for its next data phase (the session's logoff ends
    // it): until its opener comes, the connection is between phases.
    stream.RequestServed();
    int32_t value = 0;
    bool read = true;
    do {
      read = ReadValue(stream, &value);
    } while (read && value == kRoutingMarker);
    if (kept) {
      std::lock_guard<std::mutex> lock(mutex_);
      kept_data_.erase(*kept);
    }
    if (!read || value >= kRoutingMarker) {
      return;
    }
    client_index = static_cast<int32_t>(static_cast<uint32_t>(value) & ~kDataConnectionBit);
  }
}

bool VaultEmulator::SendFinalReply(SocketStream& stream, Frame& frame, int32_t client_index,
                                   std::vector<ServiceResult>& results,
                                   const FaultSwitches& faults) {
  std::vector<EntryReply> replies;
  for (ServiceResult& r : results) {
    // A 1.41 reply has no tail.
    if (BinVersionIsOlder(frame.layout, k2_00)) {
      r.reply.raw.clear();
    }
    replies.push_back(std::move(r.reply));
  }
  std::string why;
  std::vector<uint8_t> payload, body;
  if (!BuildReplyPayload(frame.layout, client_index, replies, &payload, &why) ||
      !EncodeReplyBody(frame.layout, options_.coding, payload, &body, &why)) {
    return false;
  }
  if (faults.malformed == MalformedReply::kBody) {
    // Cut a zlib stream short (stored or deflated: bytes after its end would go unnoticed);
    // give a run-length block a run past its stated length.
    static constexpr uint8_t kRunPastEnd[] = {0xFF, 0x00};
    if (options_.coding != ReplyCoding::kRunLength ||
        BinVersionIsOlder(frame.layout, {2, 50, 0, 0})) {
      body.resize(body.size() - (body.size() - 4) / 2);
    } else {
      body.insert(body.end(), std::begin(kRunPastEnd), std::end(kRunPastEnd));
    }
  }
  // The header goes out first, so it is sealed first: a seal that numbers its messages lets the
  // client open them only in that order. Its length names the body's sealed size.
  const size_t body_wire_len = frame.reply_seal() != nullptr
                                   ? static_cast<size_t>(frame.reply_seal()->GetSealedSize(body.size()))
                                   : body.size();
  const std::vector<uint8_t> tail = BuildReplyTail(replies);
  WireRequestHeader header =
      MakeReplyHeader(kReplyDone, frame.session ? frame.session->user_index() : kNoSession, 0,
                      UserNameOf(frame.header), body_wire_len, tail.size(), replies.size());
  switch (faults.malformed) {
    case MalformedReply::kEntryCount:
      ++header.iEntryCount;
      break;
    case MalformedReply::kTailLength:
      header.iTailLength = static_cast<int32_t>(body_wire_len + tail.size() + 1);
      break;
    case MalformedReply::kTotalLength:
      header.iTotalLength = static_cast<int32_t>(kHeaderFlatSize) - 53;
      break;
    case MalformedReply::kNone:
    case MalformedReply::kCode:
    case MalformedReply::kBody:
      break;
  }
  std::vector<uint8_t> wire;
  if (!PackReplyHeader(frame.layout, header, &wire)) {
    return false;
  }
  if (faults.malformed == MalformedReply::kCode) {
    wire[8] = 305 & 0xFF;  // the code sits at wire offset 8 in every layout (host order)
    wire[9] = 305 >> 8;
  }
  if (frame.reply_seal() != nullptr) {
    std::vector<uint8_t> sealed_header, sealed_body;
    if (frame.reply_seal()->Seal(wire, sealed_header) != 0 ||
        frame.reply_seal()->Seal(body, sealed_body) != 0 || sealed_body.size() != body_wire_len) {
      return false;
    }
    wire.swap(sealed_header);
    body.swap(sealed_body);
    if (!body.empty() && faults.break_seal_times != 0 &&
        EntriesAskFor(frame.entries, frame.layout, faults.break_seal_service) &&
        TakeCountedFault(&FaultSwitches::break_seal_times)) {
      body[body.size() / 2] ^= 0x5A;
    }
  }
  if (faults.drop_at == DropPoint::kAfterHeader || faults.drop_at == DropPoint::kInBody) {
    stream.WriteAll(wire);
    if (faults.drop_at == DropPoint::kInBody) {
      stream.WriteAll(body.data(), body.size() / 2);
    }
    return false;
  }
  // One write: a reply in pieces would wait for the client's delayed acknowledgement.
  wire.insert(wire.end(), body.begin(), body.end());
  wire.insert(wire.end(), tail.begin(), tail.end());
  // Counted before the write: the client may have read the reply before this thread goes on.
  ++replies_sent_;
  if (frame.entries_session && frame.entries_session->routed()) {
    ++routed_replies_sent_;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (faults_.pending_role >= 0 && --faults_.pending_role_after <= 0) {
      faults_.vault_role = std::exchange(faults_.pending_role, -1);
    }
  }
  return stream.WriteAll(wire);
}

void VaultEmulator::SetFaults(const FaultSwitches& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

FaultSwitches VaultEmulator::faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

void VaultEmulator::WatchStoreTrailers(std::function<void(int data_fd)> watch) {
  std::lock_guard<std::mutex> lock(mutex_);
  trailer_watch_ = std::move(watch);
}

void VaultEmulator::NoteStoreTrailer(EmuStream& data) const {
  std::function<void(int)> watch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watch = trailer_watch_;
  }
  if (watch) {
    const auto* socket = dynamic_cast<const SocketStream*>(&data);
    watch(socket != nullptr ? socket->fd() : -1);
  }
}

int32_t VaultEmulator::OpenSession(const SessionTerms& wanted, std::string* out_why) {
  if (wanted.key_material.size() != kKeyMaterialSize || rng_ == nullptr) {
    *out_why = rng_ == nullptr ? "start the emulator first" : "the key material is 80 bytes";
    return -1;
  }
  int err = 0;
  ISymmetricSeal* seal = tscrypto_symseal_create(
      wanted.seal_kind, static_cast<uint32_t>(identity_.cipher_id), kKeyMaterialSize,
      wanted.key_material.data(), rng_, TSCRYPTO_SEAL_ROLE_VAULT, &err);
  if (seal == nullptr) {
    *out_why = "the seal cannot be made (" + std::to_string(err) + ")";
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const int32_t user_index = next_user_index_++;
  sessions_[user_index] = std::make_shared<VaultSession>(
      user_index, wanted.use_vault_version ? options_.version : wanted.version, seal, wanted.ticket,
      wanted.user_name);
  return user_index;
}

size_t VaultEmulator::OpenConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_fds_.size();
}

bool VaultEmulator::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_fds_.empty()) {
    return false;
  }
  if (listen_fd_ < 0) {
    return true;
  }
  pollfd waiting{listen_fd_, POLLIN, 0};
  return poll(&waiting, 1, 0) == 0;
}

std::shared_ptr<VaultSession> VaultEmulator::AddSession(
    const std::function<std::shared_ptr<VaultSession>(int32_t)>& make) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int32_t user_index = next_user_index_;
  std::shared_ptr<VaultSession> session = make(user_index);
  if (session) {
    ++next_user_index_;
    sessions_[user_index] = session;
  }
  return session;
}

void VaultEmulator::CloseSession(int32_t user_index) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(user_index);
}

void VaultEmulator::LogOffSession(int32_t user_index) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(user_index);
  const auto [from, to] = kept_data_.equal_range(user_index);
  for (auto it = from; it != to; ++it) {
    // Its thread, waiting for the next data phase, sees the end and closes it.
    ::shutdown(it->second, SHUT_RDWR);
  }
}

bool VaultEmulator::HasSessionOf(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [index, session] : sessions_) {
    if (!session->user_name().empty() &&
        strcasecmp(session->user_name().c_str(), user.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

size_t VaultEmulator::SessionCountOf(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const auto& [index, session] : sessions_) {
    if (!session->user_name().empty() &&
        strcasecmp(session->user_name().c_str(), user.c_str()) == 0) {
      ++count;
    }
  }
  return count;
}

void VaultEmulator::EndOlderSessionsOf(const std::string& user, size_t keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The map runs from the oldest session to the newest: walked backwards, the first |keep| of
  // the user's stay.
  size_t kept = 0;
  for (auto it = sessions_.end(); it != sessions_.begin();) {
    --it;
    const std::string& name = it->second->user_name();
    if (name.empty() || strcasecmp(name.c_str(), user.c_str()) != 0) {
      continue;
    }
    if (kept < keep) {
      ++kept;
      continue;
    }
    it = sessions_.erase(it);
  }
}

std::shared_ptr<VaultSession> VaultEmulator::NewestSessionOf(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
    const std::string& name = it->second->user_name();
    if (!name.empty() && strcasecmp(name.c_str(), user.c_str()) == 0) {
      return it->second;
    }
  }
  return nullptr;
}

size_t VaultEmulator::EndRoutedSessions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::erase_if(sessions_, [](const auto& entry) { return entry.second->routed(); });
}

VaultCatalogue& VaultEmulator::catalogue() {
  return t_replica == &replica_ ? replica_ : catalogue_;
}

bool VaultEmulator::Replicate(std::string* out_why) {
  if (!replica_.CopyFrom(catalogue_, out_why)) {
    return false;
  }
  replica_ready_.store(true);
  return true;
}

size_t VaultEmulator::SessionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}
