// Agent authentication and the client of the NT-authentication agent's pipe.
#include "Qelui/Authentication/AgentAuth.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_symkey.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "platform/nbos_process.h"
#include "qelglbl/transport/ProtocolRandom.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"

namespace {

constexpr BINVERSIONINFO kVersion2_00 = {2, 0, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr size_t kChallengeBufferSize = 80;
constexpr size_t kChallengeSize = 80;
constexpr size_t kOldChallengeSize = 16;
constexpr size_t kDigestSize = 64;
constexpr size_t kOldDigestSize = 20;
constexpr size_t kHostNameLimit = 260 - 41;  // the pipe name stays below 260 characters
constexpr int kCryptoFailure = -93;

enum : int {
  kPipeCannotOpen = -1,
  kPipeBusy = -2,
  kPipeWriteFailed = -4,
  kPipeReadFailed = -5,
  kPipeCryptoFailure = -6,
  kPipeBadLength = -7,
};

int CryptoFailure(char* error, int errorSize, int code, int step) {
  QelFormat(error, static_cast<size_t>(errorSize), QelMsg::QELCM027S, code, step);
  return kCryptoFailure;
}

// Bytes wiped when they go.
template <size_t N>
struct WipedBytes {
  uint8_t bytes[N] = {};
  ~WipedBytes() { OPENSSL_cleanse(bytes, N); }
};

// True for the names by which this machine is its own host.
bool IsLocalHost(const std::string& host) {
  if (host == "." || host == "localhost" || host == "127.0.0.1") {
    return true;
  }
  char own[256] = {};
  return gethostname(own, sizeof(own) - 1) == 0 && strcasecmp(own, host.c_str()) == 0;
}

// Closes a descriptor when it goes, unless released.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) {
      close(fd);
    }
  }
  int Release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof(cred) &&
         cred.uid == geteuid();
}

}  // namespace

int AuthenticateAgent(QelSocket* socket, AgentCredentials* credentials, int errorSize,
                      char* errorBuffer, ISymmetricSeal** out_seal,
                      const BINVERSIONINFO* vaultVersion, Comm_server_block* block) {
  *out_seal = nullptr;
  // 1. The seal shared with the vault.
  if (credentials == nullptr || credentials->pAgentSeal == nullptr || block == nullptr ||
      vaultVersion == nullptr) {
    return CryptoFailure(errorBuffer, errorSize, -1, 114);
  }
  ISymmetricSeal* agent_seal = credentials->pAgentSeal;
  const bool recent = BinVersionIsNewer(*vaultVersion, kVersion2_00);
  const size_t challenge_size = recent ? kChallengeSize : kOldChallengeSize;
  const size_t digest_size = recent ? kDigestSize : kOldDigestSize;
  CommSocketContext ctx{block, block->iTimeoutMs / 1000, 0};

  // 2. The challenge, into a zeroed buffer: bytes that did not arrive are zeros, never what the
  // memory held before (an old vault keys its seal from 16 challenge bytes and 64 zeros).
  WipedBytes<kChallengeBufferSize> challenge;
  int got = 0;
  if (ReceiveSealed(*socket, static_cast<int>(challenge_size), agent_seal, errorSize,
                    challenge.bytes, errorBuffer, &got, &ctx) != 0 ||
      got != static_cast<int>(challenge_size)) {
    return -75;
  }
  // 3. The digest of the secret and the challenge.
  tscrypto_hash_ctx* hash = nullptr;
  if (tscrypto_hash_init(static_cast<uint32_t>(block->iHashAlgorithmId), &hash) != 0 ||
      hash == nullptr) {
    return -71;
  }
  struct HashGuard {
    tscrypto_hash_ctx* h;
    ~HashGuard() { tscrypto_hash_free(&h); }
  } hash_guard{hash};
  const char* secret = "";
  try {
    if (credentials->pSecret != nullptr) {
      secret = credentials->pSecret->GetUTF8();
    }
  } catch (...) {
    return CryptoFailure(errorBuffer, errorSize, -1, 115);
  }
  if (const int rc = tscrypto_hash_update(hash, std::strlen(secret),
                                          reinterpret_cast<const unsigned char*>(secret));
      rc != 0) {
    return CryptoFailure(errorBuffer, errorSize, rc, 115);
  }
  if (const int rc = tscrypto_hash_update(hash, challenge_size, challenge.bytes); rc != 0) {
    return CryptoFailure(errorBuffer, errorSize, rc, 116);
  }
  WipedBytes<kDigestSize> digest;
  size_t digest_len = 0;
  if (const int rc = tscrypto_hash_final(&hash_guard.h, kDigestSize, &digest_len, digest.bytes);
      rc != 0) {
    return CryptoFailure(errorBuffer, errorSize, rc, 117);
  }
  // 4. The digest, under the agent's seal.
  int sent = 0;
  if (SendSealed(socket, static_cast<int>(digest_size), agent_seal, digest.bytes, errorBuffer,
                 &sent, &ctx) != 0) {
    return -76;
  }
  // 5. The challenge keys the seal of the rest of the logon.
  const int kind =
      tscrypto_symseal_select_type(*vaultVersion, block->VaultInfo[kVaultInfoSealKindOffset]);
  int seal_error = 0;
  ISymmetricSeal* seal = tscrypto_symseal_create(
      kind, static_cast<uint32_t>(block->iSymAlgorithmId), kChallengeBufferSize, challenge.bytes,
      GetProtocolRandomGenerator(), TSCRYPTO_SEAL_ROLE_CLIENT, &seal_error);
  if (seal == nullptr) {
    return CryptoFailure(errorBuffer, errorSize, seal_error, 120);
  }
  // 6. The marker of HTTP-tunnelling mode.
  if (block->bHttpTunnel == 1) {
    char marker[4];
    if (ReceiveRaw(*socket, sizeof(marker), errorSize, marker, errorBuffer, &got, &ctx) != 0) {
      tscrypto_symseal_free(&seal);
      return -75;
    }
  }
  *out_seal = seal;
  return 1;
}

bool NTAuthPipePath(const char* pipeName, char* out, size_t size) {
  if (pipeName == nullptr || std::strncmp(pipeName, "\\\\", 2) != 0) {
    return false;
  }
  const std::string name(pipeName + 2);
  const size_t slash = name.find('\\');
  if (slash == std::string::npos || name.compare(slash, 6, "\\pipe\\") != 0) {
    return false;
  }
  const std::string host = name.substr(0, slash);
  const std::string leaf = name.substr(slash + 6);
  if (!IsLocalHost(host) || leaf.empty() || leaf == "." || leaf == ".." ||
      leaf.find('/') != std::string::npos || leaf.find('\\') != std::string::npos) {
    return false;
  }
  char dir[sizeof(sockaddr_un::sun_path)];
  if (nbos_get_pipe_dir(dir, sizeof(dir)) != 1) {
    return false;
  }
  const std::string path = std::string(dir) + leaf;
  if (path.size() + 1 > size || path.size() + 1 > sizeof(sockaddr_un::sun_path)) {
    return false;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

int OpenNTAuthPipe(const char* pipeName, int waitMs) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (!NTAuthPipePath(pipeName, addr.sun_path, sizeof(addr.sun_path))) {
    errno = ENOENT;
    return -1;
  }
  Descriptor socket_fd;
  socket_fd.fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_fd.fd < 0) {
    return -1;
  }
  // A full listen queue is a busy pipe: wait for a free place, up to the wait time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (connect(socket_fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
      break;
    }
    if (errno != EAGAIN && errno != EINTR) {
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EBUSY;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!PeerIsSameUser(socket_fd.fd)) {
    errno = EACCES;
    return -1;
  }
  return socket_fd.Release();
}

int NTAuthenticateThroughPipe(const char* hostName, uint32_t symAlgId,
                              const tscrypto_asymkey* agentKey, int waitMs,
                              const uint8_t* initialKey, int* answerLength, uint8_t* answer) {
  // 1. The agent key and the key length of the cipher.
  uint32_t key_size = 0;
  if (agentKey == nullptr || initialKey == nullptr || answerLength == nullptr ||
      answer == nullptr || tscrypto_symalg_get_key_size(symAlgId, &key_size) != 0 ||
      key_size == 0 || key_size > kTscryptoSymkeyMaxSize) {
    return kPipeCryptoFailure;
  }
  // 2. The host name.
  if (hostName == nullptr || hostName[0] == '\0' || std::strlen(hostName) >= kHostNameLimit) {
    return kPipeBadLength;
  }
  // 3. The pipe.
  const std::string pipe_name =
      std::string("\\\\") + hostName + "\\pipe\\" + kNTAuthPipeLeaf;
  Descriptor pipe;
  pipe.fd = OpenNTAuthPipe(pipe_name.c_str(), waitMs);
  if (pipe.fd < 0) {
    return errno == EBUSY ? kPipeBusy : kPipeCannotOpen;
  }
  // Message read mode: a sequenced-packet socket keeps each message whole by its kind.
  tscrypto_rng* rng = GetProtocolRandomGenerator();
  // 4. The request block.
  WipedBytes<kNTAuthRequestBlockSize> request;
  if (rng == nullptr || tscrypto_rng_generate(rng, sizeof(request.bytes), request.bytes) != 0) {
    return kPipeCryptoFailure;
  }
  std::memcpy(request.bytes + 8, initialKey, kNTAuthInitialKeySize);
  std::memcpy(request.bytes, kNTAuthRequestMarker, sizeof(kNTAuthRequestMarker));
  // 5. A random symmetric key, its exported form and an encryption context.
  WipedBytes<kTscryptoSymkeyMaxSize> raw_key;
  WipedBytes<80> exported;
  WipedBytes<kNTAuthMessageSize> message;
  uint8_t iv[kTscryptoMaxBlockSize] = {};
  tscrypto_symkey* key = nullptr;
  uint32_t exported_size = 0;
  tscrypto_cipher_ctx* cipher = nullptr;
  struct CryptoGuard {
    tscrypto_symkey*& key;
    tscrypto_cipher_ctx*& cipher;
    ~CryptoGuard() {
      tscrypto_symkey_free(&key);
      tscrypto_cipher_free(&cipher);
    }
  } crypto_guard{key, cipher};
  if (tscrypto_rng_generate(rng, key_size, raw_key.bytes) != 0 ||
      tscrypto_rng_generate(rng, sizeof(iv), iv) != 0 ||
      tscrypto_symkey_create(symAlgId, key_size, raw_key.bytes, &key) != 0 ||
      tscrypto_symkey_export_size(key, &exported_size) != 0 ||
      exported_size > sizeof(exported.bytes) ||
      tscrypto_symkey_export(key, sizeof(exported.bytes), exported.bytes) != 0 ||
      tscrypto_cipher_init_encrypt_iv(key, 1, iv, &cipher) != 0) {
    return kPipeCryptoFailure;
  }
  tscrypto_symkey_free(&key);
  // 6. The exported key under the agent key, then the request block under the symmetric key.
  tscrypto_asymkey* public_half = nullptr;
  uint32_t is_private = 0;
  if (tscrypto_asymkey_is_private(agentKey, &is_private) != 0 ||
      (is_private != 0 && tscrypto_asymkey_get_public(agentKey, &public_half) != 0)) {
    return kPipeCryptoFailure;
  }
  size_t protected_len = 0;
  const int protect_rc = tscrypto_asym_public_encrypt(
      public_half != nullptr ? public_half : agentKey, TSCRYPTO_PAD_OAEP, exported_size,
      exported.bytes, sizeof(message.bytes), &protected_len, message.bytes);
  tscrypto_asymkey_free(&public_half);
  size_t encrypted_len = 0;
  if (protect_rc != 0 || protected_len >= sizeof(message.bytes) ||
      tscrypto_cipher_encrypt_update(cipher, 1, sizeof(request.bytes), request.bytes,
                                     sizeof(message.bytes) - protected_len, &encrypted_len,
                                     message.bytes + protected_len) != 0) {
    return kPipeCryptoFailure;
  }
  tscrypto_cipher_free(&cipher);
  // 7. One message out, one message back.
  const size_t request_len = protected_len + encrypted_len;
  if (send(pipe.fd, message.bytes, request_len, MSG_NOSIGNAL) != static_cast<ssize_t>(request_len)) {
    return kPipeWriteFailed;
  }
  pollfd waiter{pipe.fd, POLLIN, 0};
  if (poll(&waiter, 1, waitMs) != 1 || (waiter.revents & POLLIN) == 0) {
    return kPipeReadFailed;
  }
  WipedBytes<kNTAuthMessageSize> reply;
  iovec part{reply.bytes, sizeof(reply.bytes)};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  const ssize_t n = recvmsg(pipe.fd, &header, MSG_DONTWAIT);
  if (n <= 0 || (header.msg_flags & MSG_TRUNC) != 0) {
    return kPipeReadFailed;
  }
  if (n > *answerLength) {
    return kPipeBadLength;
  }
  std::memcpy(answer, reply.bytes, static_cast<size_t>(n));
  *answerLength = static_cast<int>(n);
  return 0;
}
