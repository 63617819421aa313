// The client's half of the password exchange against a scripted vault on a socket pair: which
// user text is hashed, the server proof check, a vault value out of range, and a vault that
// ends the exchange.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_alg.h"
#include "emulator/auth/SrpServer.h"
#include "nimbrageneric/crypto/tscrypto_srp.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "qelglbl/logon/UXRSLogon.h"

namespace {

constexpr BINVERSIONINFO kVault = {12, 1, 0, 0};
constexpr size_t kProofSize = 20;  // SHA-1

bool ReadAll(int fd, uint8_t* out, size_t len) {
  while (len > 0) {
    const ssize_t n = read(fd, out, len);
    if (n <= 0) {
      return false;
    }
    out += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// How the scripted vault behaves.
enum class Vault { kHonest, kZeroB, kWrongProof, kEndsAfterProof };

class PasswordAuthTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
    SetProtocolRandomGenerator(rng_);
    SetCommTimeout(5000);
    Comm_server_block::Reset(&block_);
    block_.iTimeoutMs = 5000;
    block_.iSymAlgorithmId = TSCRYPTO_SYM_AES256;
    block_.iHashAlgorithmId = TSCRYPTO_HASH_SHA1;
    block_.VaultInfo[kVaultInfoSealKindOffset] = TSCRYPTO_SEAL_ENCRYPT_THEN_MAC;
    *GetCommBlockVaultVersion(&block_) = kVault;
  }
  void TearDown() override {
    SetProtocolRandomGenerator(nullptr);
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }

  // Runs the exchange with the client's |user| and |password| against a vault that knows the
  // user as |vault_user|. |out_client_bytes| gets what the client sent.
  int Run(const std::string& user, const std::string& password, int utf8,
          const std::string& vault_user, Vault behaviour, size_t* out_client_bytes) {
    PasswordCredentials credentials;
    credentials.UserName.AssignAscii(user.c_str());
    credentials.Password.AssignUTF8(password.c_str());
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::thread vault([&, fd = fds[1]] {
      const std::vector<unsigned char> salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
      SrpVerifier record;
      SrpServer::MakeVerifierWithSalt(TSCRYPTO_HASH_SHA1, vault_user, "Pass-w0rd", salt, &record);
      SrpServer server(rng_, TSCRYPTO_HASH_SHA1);
      uint8_t values[266] = {};
      server.Begin(record);
      if (behaviour != Vault::kZeroB) {
        server.GetPublic(256, values);
      }
      std::memcpy(values + 256, salt.data(), salt.size());
      (void)!write(fd, values, sizeof(values));
      uint8_t answer[320];
      size_t got = 0;
      if (ReadAll(fd, answer, sizeof(answer))) {
        got = sizeof(answer);
        unsigned char proof[64] = {};
        size_t proof_len = 0;
        if (server.SetClientPublic(256, answer) == 0 &&
            server.VerifyClientProof(kProofSize, answer + 256) == 0 &&
            server.GetServerProof(sizeof(proof), &proof_len, proof) == 0) {
          if (behaviour == Vault::kWrongProof) {
            proof[0] ^= 1;
          }
          if (behaviour != Vault::kEndsAfterProof) {
            (void)!write(fd, proof, proof_len);
          }
        }
      } else {
        uint8_t rest[320];
        const ssize_t n = read(fd, rest, sizeof(rest));
        got = n > 0 ? static_cast<size_t>(n) : 0;
      }
      *out_client_bytes = got;
      close(fd);
    });
    QelSocket socket = fds[0];
    ISymmetricSeal* seal = nullptr;
    char error[257] = {};
    const int rc = AuthenticatePassword(&socket, &credentials, sizeof(error), error, &seal, &kVault,
                                        utf8, &block_);
    last_error_ = error;
    if (rc != 1) {
      shutdown(fds[0], SHUT_RDWR);  // the scripted vault may still wait for the answer
    }
    vault.join();
    close(fds[0]);
    EXPECT_EQ(rc == 1, seal != nullptr);
    tscrypto_symseal_free(&seal);
    return rc;
  }

  tscrypto_rng* rng_ = nullptr;
  Comm_server_block block_;
  std::string last_error_;
};

TEST_F(PasswordAuthTest, ResultsByUserTextAndVaultBehaviour) {
  const std::string long_name(40, 'u');
  const struct {
    const char* name;
    std::string user;
    std::string password;
    int utf8;
    std::string vault_user;
    Vault behaviour;
    int result;
  } cases[] = {
      {"honest vault", "alice", "Pass-w0rd", 1, "alice", Vault::kHonest, 1},
      {"capitals do not change x", "ALICE", "Pass-w0rd", 1, "alice", Vault::kHonest, 1},
      {"the password is hashed unchanged", "alice", "pass-w0rd", 1, "alice", Vault::kHonest, -66},
      {"40 characters, UTF-8: in full", long_name, "Pass-w0rd", 1, long_name, Vault::kHonest, 1},
      {"40 characters, local: the first 28", long_name, "Pass-w0rd", 0, long_name.substr(0, 28),
       Vault::kHonest, 1},
      {"a wrong server proof", "alice", "Pass-w0rd", 1, "alice", Vault::kWrongProof, -69},
      {"the vault ends the exchange", "alice", "Pass-w0rd", 1, "alice", Vault::kEndsAfterProof,
       -66},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t sent = 0;
    EXPECT_EQ(Run(c.user, c.password, c.utf8, c.vault_user, c.behaviour, &sent), c.result);
    EXPECT_EQ(sent, 320u) << "message 110 goes out whole";
  }
}

TEST_F(PasswordAuthTest, ZeroServerValueFailsBeforeAnythingIsSent) {
  size_t sent = 99;
  EXPECT_EQ(Run("alice", "Pass-w0rd", 1, "alice", Vault::kZeroB, &sent), -93);
  EXPECT_EQ(sent, 0u);
  // The refusal names its step (184, the vault's value) in its coded text.
  EXPECT_EQ(last_error_.rfind("QELCM027S Communication error.\n(Diagnostic information: 527, ", 0),
            0u)
      << last_error_;
  EXPECT_NE(last_error_.find(", 184)"), std::string::npos) << last_error_;
}

// A block whose hash id does not exist fails at the first step with its coded text.
TEST_F(PasswordAuthTest, AnUnknownHashFailsWithItsCodedText) {
  block_.iHashAlgorithmId = 0x7FFF;
  PasswordCredentials credentials;
  credentials.UserName.AssignAscii("alice");
  credentials.Password.AssignUTF8("Pass-w0rd");
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  QelSocket socket = fds[0];
  ISymmetricSeal* seal = nullptr;
  char error[257] = {};
  EXPECT_LT(
      AuthenticatePassword(&socket, &credentials, sizeof(error), error, &seal, &kVault, 1, &block_),
      0);
  EXPECT_EQ(seal, nullptr);
  EXPECT_NE(std::string(error).find(", 180)"), std::string::npos) << error;
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
