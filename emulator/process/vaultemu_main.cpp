// vaultemu: the vault emulator as a program (README.md beside this file gives its options).
#include <malloc.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "crypto/tscrypto_core.h"
#include "emulator/process/CatalogueSeed.h"
#include "emulator/faults/EmuControl.h"
#include "emulator/frontends/HttpTunnelFrontEnd.h"
#include "emulator/process/VaultEmulator.h"
#include "emulator/frontends/TlsFrontEnd.h"
#include "tscpdef/tscpdef.h"

namespace {

constexpr char kUsage[] =
    "usage: vaultemu [--port N] [--address A] [--state DIR] [--version X.Y[.B.R]]\n"
    "         [--role master|satellite] [--coding auto|zlib|rle|stored]\n"
    "         [--users-file FILE]... [--user NAME:PASSWORD[:locked]]... [--seed FILE]\n"
    "         [--pki-trust FILE] [--nt-ticket-key FILE] [--http-port N] [--control-port N]\n"
    "         [--tls-port N --tls-cert FILE --tls-key FILE [--tls-address A]]\n"
    "         [--drop-at accept|request|working|header|body] [--drop-reset]\n"
    "         [--stall N] [--stall-ms MS] [--fail-service NAME|*] [--fail-code CODE]\n"
    "         [--fail-rc RC] [--foreign-record NAME|*] [--malformed count|tail|code|body|length]\n"
    "         [--logon-fault zero-b|modulus-b|bad-ids] [--cut-after-blocks N]\n"
    "         [--corrupt-block N] [--first-blocks-only]\n"
    "  --address A: the vault's port listens on A (a loopback address, 127.0.0.1 by default)\n"
    "  --role master|satellite: the end blocks announce that role (a satellite: its master\n"
    "  reachable, and the master's start-up time)\n"
    "  --first-blocks-only: stored files keep only their first four blocks encrypted and go\n"
    "  out so (header flag 0x10)\n"
    "  --pki-trust FILE: the certificates (PEM) a certificate logon's client certificate must\n"
    "  chain to; the users file marks such a user \"@pki NAME SUBJECT\"\n"
    "  --nt-ticket-key FILE: the key (64 hex digits) the NT-authentication agent seals its\n"
    "  tickets for this vault with; the users file marks such a user \"@ntauth NAME\"\n"
    "  --http-port N: also answer HTTP-tunnelling clients on port N (0: a free one)\n"
    "  --control-port N: take fault requests on 127.0.0.1:N (0: a free one)\n"
    "  --tls-port N --tls-cert FILE --tls-key FILE [--tls-address A]: also answer TLS 1.2 on\n"
    "  A:N (A a loopback address, 127.0.0.1 by default) with that certificate and key (PEM)\n"
    "  --users-file FILE: one NAME:PASSWORD[:locked] a line, the file of mode 0600; a password\n"
    "  given with --user stays readable in the process's command line for its whole life.\n"
    "  A users file also gives the other logon methods, one word a field:\n"
    "    @ldap NAME PASSWORD   @token NAME TOKEN   @radius NAME PASSWORD [ANSWER]...\n"
    "    @challenge NAME KEY   @agent NAME SECRET KEY   (KEY: 80 bytes in hex)\n"
    "    @securid NAME PASSCODE [NEXT]   (a SecurID step after the user's method)\n"
    "    @ntauth NAME   (logs on with a ticket of the NT-authentication agent)\n";

// The 32-byte NT-authentication ticket key: the first line of |path|, 64 hexadecimal digits.
bool ReadTicketKey(const char* path, std::vector<uint8_t>* out) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line.size() != 64) {
    return false;
  }
  out->clear();
  for (size_t i = 0; i < line.size(); i += 2) {
    const std::string pair = line.substr(i, 2);
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
      return false;
    }
    out->push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  OPENSSL_cleanse(line.data(), line.size());
  return true;
}

int Usage(const char* why) {
  std::fprintf(stderr, "vaultemu: %s\n%s", why, kUsage);
  return 2;
}

bool ParseVersion(const char* text, BINVERSIONINFO* out) {
  unsigned parts[4] = {0, 0, 0, 0};
  const int n = std::sscanf(text, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
  if (n < 2) {
    return false;
  }
  for (unsigned p : parts) {
    if (p > 0xFFFE) {
      return false;
    }
  }
  *out = {static_cast<uint16_t>(parts[0]), static_cast<uint16_t>(parts[1]),
          static_cast<uint16_t>(parts[2]), static_cast<uint16_t>(parts[3])};
  return true;
}

template <typename E, size_t N>
bool ParseWord(const char* text, const std::pair<const char*, E> (&words)[N], E* out) {
  for (const auto& [word, value] : words) {
    if (std::strcmp(text, word) == 0) {
      *out = value;
      return true;
    }
  }
  return false;
}

constexpr std::pair<const char*, ReplyCoding> kCodings[] = {{"auto", ReplyCoding::kBySize},
                                                            {"zlib", ReplyCoding::kZlib},
                                                            {"rle", ReplyCoding::kRunLength},
                                                            {"stored", ReplyCoding::kStored}};
constexpr std::pair<const char*, DropPoint> kDropPoints[] = {{"accept", DropPoint::kOnAccept},
                                                             {"request", DropPoint::kAfterRequest},
                                                             {"working", DropPoint::kAfterWorking},
                                                             {"header", DropPoint::kAfterHeader},
                                                             {"body", DropPoint::kInBody}};
constexpr std::pair<const char*, LogonFault> kLogonFaults[] = {
    {"zero-b", LogonFault::kZeroServerValue},
    {"modulus-b", LogonFault::kModulusServerValue},
    {"bad-ids", LogonFault::kBadAlgorithmIds}};
constexpr std::pair<const char*, MalformedReply> kMalformed[] = {
    {"count", MalformedReply::kEntryCount},
    {"tail", MalformedReply::kTailLength},
    {"code", MalformedReply::kCode},
    {"body", MalformedReply::kBody},
    {"length", MalformedReply::kTotalLength}};

bool ParseInt(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) {
    return false;
  }
  *out = v;
  return true;
}

// Each connection has a thread of its own. A thread's share of the address space is bounded, so
// that a script's pace of connections fits the address space an operator gives the program
// (`ulimit -v`): its stack, and the malloc arenas, which glibc would otherwise add one by one up
// to eight per processor, each reserving 64 MiB.
#if defined(__SANITIZE_ADDRESS__)
#define NB_VAULTEMU_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NB_VAULTEMU_SANITIZED 1
#endif
#endif
#ifdef NB_VAULTEMU_SANITIZED
constexpr size_t kThreadStackBytes = 8u << 20;  // instrumented frames are several times larger
#else
constexpr size_t kThreadStackBytes = 2u << 20;
#endif
constexpr int kMallocArenas = 2;

void BoundThreadAddressSpace() {
  mallopt(M_ARENA_MAX, kMallocArenas);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kThreadStackBytes) == 0) {
      pthread_setattr_default_np(&attr);
    }
    pthread_attr_destroy(&attr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  BoundThreadAddressSpace();
  VaultEmulatorOptions options;
  FaultSwitches& f = options.faults;
  std::vector<std::string> users;
  std::vector<std::string> users_files;
  std::string seed;
  long http_port = -1;     // no web front end
  long control_port = -1;  // no control channel
  long tls_port = -1;      // no TLS port
  TlsFrontEndOptions tls_options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (flag == "--drop-reset") {
      f.drop_with_reset = true;
      continue;
    }
    if (flag == "--first-blocks-only") {
      f.first_blocks_only = true;
      continue;
    }
    if (i + 1 >= argc) {
      return Usage(("missing value after " + flag).c_str());
    }
    const char* value = argv[++i];
    long n = 0;
    bool ok = true;
    if (flag == "--port") {
      ok = ParseInt(value, 0, 65535, &n);
      options.port = static_cast<uint16_t>(n);
    } else if (flag == "--address") {
      options.address = value;
    } else if (flag == "--role") {
      const std::string role = value;
      ok = role == "master" || role == "satellite";
      f.vault_role = role == "master" ? 1 : 2;
      f.master_startup_time = static_cast<int64_t>(std::time(nullptr));
      f.vault_state = role == "satellite" ? 0x4 | 0x8 : 0;
    } else if (flag == "--state") {
      options.state_dir = value;
    } else if (flag == "--version") {
      ok = ParseVersion(value, &options.version);
    } else if (flag == "--coding") {
      ok = ParseWord(value, kCodings, &options.coding);
    } else if (flag == "--drop-at") {
      ok = ParseWord(value, kDropPoints, &f.drop_at);
    } else if (flag == "--stall") {
      ok = ParseInt(value, 0, 100000, &n);
      f.stall_replies = static_cast<int>(n);
    } else if (flag == "--stall-ms") {
      ok = ParseInt(value, 0, 600000, &n);
      f.stall_interval_ms = static_cast<int>(n);
    } else if (flag == "--foreign-record") {
      f.foreign_record_service = value;
    } else if (flag == "--fail-service") {
      f.fail_service = value;
    } else if (flag == "--fail-code") {
      f.fail_code = value;
      ok = f.fail_code.size() == 9;
    } else if (flag == "--fail-rc") {
      ok = ParseInt(value, -2147483647L, 2147483647L, &n);
      f.fail_rc = static_cast<int32_t>(n);
    } else if (flag == "--users-file") {
      users_files.emplace_back(value);
    } else if (flag == "--user") {
      std::string name, password;
      bool locked = false;
      ok = ParseUserOption(value, &name, &password, &locked);
      OPENSSL_cleanse(password.data(), password.size());
      users.emplace_back(value);
    } else if (flag == "--seed") {
      seed = value;
    } else if (flag == "--pki-trust") {
      options.pki_trust_file = value;
    } else if (flag == "--nt-ticket-key") {
      ok = ReadTicketKey(value, &options.nt_ticket_key);
    } else if (flag == "--http-port") {
      ok = ParseInt(value, 0, 65535, &http_port);
    } else if (flag == "--control-port") {
      ok = ParseInt(value, 0, 65535, &control_port);
    } else if (flag == "--tls-port") {
      ok = ParseInt(value, 0, 65535, &tls_port);
    } else if (flag == "--tls-address") {
      tls_options.address = value;
    } else if (flag == "--tls-cert") {
      tls_options.cert_file = value;
    } else if (flag == "--tls-key") {
      tls_options.key_file = value;
    } else if (flag == "--malformed") {
      ok = ParseWord(value, kMalformed, &f.malformed);
    } else if (flag == "--logon-fault") {
      ok = ParseWord(value, kLogonFaults, &f.logon);
    } else if (flag == "--cut-after-blocks") {
      ok = ParseInt(value, 0, 2147483647L, &n);
      f.cut_transfer_after_blocks = n;
    } else if (flag == "--corrupt-block") {
      ok = ParseInt(value, 0, 2147483647L, &n);
      f.corrupt_block = n;
    } else {
      return Usage(("unknown option " + flag).c_str());
    }
    if (!ok) {
      return Usage(("bad value for " + flag).c_str());
    }
  }
  if (!f.fail_service.empty() && f.fail_code.empty()) {
    return Usage("--fail-service needs --fail-code");
  }
  // Block the stop signals before any thread starts, so that only sigwait takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  if (tscrypto_init(0) != 0 || tscrypto_register_builtin_algs() != 0) {
    std::fprintf(stderr, "vaultemu: the crypto library does not start\n");
    return 1;
  }
  int rc = 0;
  {
    VaultEmulator vault(options);
    std::string why;
    bool started = vault.Start(&why);
    // Each user's verifier goes into the state folder; the password is not kept.
    for (std::string& user : users) {
      std::string name, password;
      bool locked = false;
      started = started && ParseUserOption(user, &name, &password, &locked) &&
                vault.users().Add(name, password, locked, &why);
      OPENSSL_cleanse(password.data(), password.size());
      OPENSSL_cleanse(user.data(), user.size());
    }
    for (const std::string& file : users_files) {
      started = started && vault.users().AddFromUsersFile(file, &why);
    }
    // The seed's safes, files and users go into the catalogue of the state folder.
    started = started && (seed.empty() || LoadCatalogueSeedFile(vault, seed, &why));
    std::unique_ptr<HttpTunnelFrontEnd> web;
    if (started && http_port >= 0) {
      web = std::make_unique<HttpTunnelFrontEnd>(
          HttpTunnelOptions{.vault_port = vault.port(), .port = static_cast<uint16_t>(http_port)});
      started = web->Start(&why);
    }
    std::unique_ptr<TlsFrontEnd> tls;
    if (started && tls_port >= 0) {
      tls_options.vault_address = options.address;
      tls_options.vault_port = vault.port();
      tls_options.port = static_cast<uint16_t>(tls_port);
      tls = std::make_unique<TlsFrontEnd>(tls_options);
      started = tls->Start(&why);
    }
    std::unique_ptr<EmuControlServer> control;
    if (started && control_port >= 0) {
      control = std::make_unique<EmuControlServer>(vault);
      started = control->Start(static_cast<uint16_t>(control_port), &why);
    }
    if (!started) {
      std::fprintf(stderr, "vaultemu: %s\n", why.c_str());
      rc = 1;
    } else {
      std::printf("vaultemu listening on %s:%u state %s\n", options.address.c_str(),
                  vault.port(), vault.state_dir().c_str());
      if (web != nullptr) {
        std::printf("vaultemu answers HTTP tunnelling on 127.0.0.1:%u\n", web->port());
      }
      if (control != nullptr) {
        std::printf("vaultemu control on 127.0.0.1:%u\n", control->port());
      }
      if (tls != nullptr) {
        std::printf("vaultemu answers TLS on %s:%u\n", tls_options.address.c_str(), tls->port());
      }
      std::fflush(stdout);
      int signal_number = 0;
      sigwait(&stop, &signal_number);
    }
  }
  tscrypto_shutdown();
  return rc;
}
