// The RADIUS method's messages against a scripted vault on a socket pair, pinned by hand-written
// bytes: message 113 carries the RADIUS state first and the password or answer after it; a
// challenge's state comes back with the answer; an empty reply message ends the method at
// once. And the answers of AuthAnswers.
#include "Qelui/Authentication/ClientAuth.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Qelui/Authentication/AuthAnswers.h"
#include "crypto/CryptoLibraryFixture.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "qelglbl/transport/ProtocolRandom.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"

namespace {

constexpr BINVERSIONINFO kVault = {12, 1, 0, 0};
constexpr size_t k113Size = 356;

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

// Message 113 as written by hand: 256 bytes of state, then 100 bytes of answer, each text
// followed by zero bytes.
std::vector<uint8_t> Hand113(const std::string& state, const std::string& answer) {
  std::vector<uint8_t> bytes(k113Size, 0);
  std::memcpy(bytes.data(), state.data(), state.size());
  std::memcpy(bytes.data() + 256, answer.data(), answer.size());
  return bytes;
}

std::vector<uint8_t> Challenge(const char* state, const char* message) {
  RadiusChallengeOutputNG reply;
  reply.m_RadiusState.SetElement(state, 0);
  reply.m_RadiusReplyMsgOld.SetElement(message, 0);
  reply.m_RadiusReplyMsgNg.SetElement(message, 0);
  std::vector<uint8_t> wire(reply.Serialize(&kVault, {}, true));
  reply.Serialize(&kVault, wire, true);
  return wire;
}

class ClientAuthTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
    AllocUICallbacksTls();
    InitDefaultUICallbacks();
    SetCommTimeout(5000);
    Comm_server_block::Reset(&block_);
    block_.iTimeoutMs = 5000;
  }
  void TearDown() override {
    FillDefaultUICallbacks(GetUICallbacks());
    CryptoLibraryFixture::TearDown();
  }

  // Runs AuthenticateRADIUS (no seal: the bytes as they are) against a vault that answers each
  // message 113 with the next of |replies|; |out_sent| gets every message 113.
  int RunRadius(RadiusCredentials* credentials, const std::vector<std::vector<uint8_t>>& replies,
                std::vector<std::vector<uint8_t>>* out_sent) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::thread vault([&, fd = fds[1]] {
      for (const auto& reply : replies) {
        std::vector<uint8_t> message(k113Size);
        if (!ReadAll(fd, message.data(), message.size())) {
          break;
        }
        out_sent->push_back(message);
        (void)!write(fd, reply.data(), reply.size());
      }
      close(fd);
    });
    QelSocket socket = fds[0];
    ISymmetricSeal* seal = nullptr;
    char error[257] = {};
    const int rc = AuthenticateRADIUS(&socket, credentials, sizeof(error), error, &seal, &kVault,
                                      &block_);
    error_ = error;
    shutdown(fds[0], SHUT_RDWR);
    vault.join();
    close(fds[0]);
    EXPECT_EQ(seal, nullptr) << "no block seal, no method seal";
    return rc;
  }

  Comm_server_block block_;
  std::string error_;
};

TEST_F(ClientAuthTest, RadiusSendsTheStateFirstAndTheAnswerAfterIt) {
  AuthAnswers answers;
  answers.Add("4711");
  GetUICallbacks()->pfnUIRadiusChallenge = &AnswerRadiusChallenge;
  RadiusCredentials credentials;
  credentials.szPassword = "Radius-Pw";
  credentials.szState = "start";
  credentials.pOwner = &answers;
  std::vector<std::vector<uint8_t>> sent;
  EXPECT_EQ(RunRadius(&credentials, {Challenge("round-1", "Enter the code"), Challenge("", "")},
                      &sent),
            1)
      << error_;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], Hand113("start", "Radius-Pw"));
  // The state the vault gave comes back with the answer; the password is not sent again.
  EXPECT_EQ(sent[1], Hand113("round-1", "4711"));
  EXPECT_EQ(answers.Remaining(), 0u);
}

TEST_F(ClientAuthTest, RadiusAcceptedAtOnceSendsNothingMore) {
  RadiusCredentials credentials;
  credentials.szPassword = "pw";
  std::vector<std::vector<uint8_t>> sent;
  EXPECT_EQ(RunRadius(&credentials, {Challenge("ignored", "")}, &sent), 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Hand113("", "pw"));
}

// Without an answer the default callback's -107 ends the method with the RADIUS server's
// message, as does an answer list that runs out.
TEST_F(ClientAuthTest, RadiusChallengeWithoutAnAnswer) {
  RadiusCredentials credentials;
  credentials.szPassword = "pw";
  std::vector<std::vector<uint8_t>> sent;
  EXPECT_EQ(RunRadius(&credentials, {Challenge("s", "Say 100% more")}, &sent), -107);
  EXPECT_EQ(error_,
            "QELTS542E RADIUS Challenge/Response authentication is not supported by this product. "
            "(RADIUS server message: Say 100% more)\n");
  AuthAnswers none;
  GetUICallbacks()->pfnUIRadiusChallenge = &AnswerRadiusChallenge;
  credentials.pOwner = &none;
  sent.clear();
  EXPECT_EQ(RunRadius(&credentials, {Challenge("s", "PIN?")}, &sent), -107);
}

TEST_F(ClientAuthTest, AnswersComeInTurnAndAreCut) {
  AuthAnswers answers;
  answers.Add("first");
  answers.Add("a-much-longer-second-answer");
  char out[8];
  ASSERT_TRUE(answers.Next("?", out, sizeof(out)));
  EXPECT_STREQ(out, "first");
  ASSERT_TRUE(answers.Next("?", out, sizeof(out)));
  EXPECT_STREQ(out, "a-much-");
  EXPECT_FALSE(answers.Next("?", out, sizeof(out))) << "none left and no terminal";
  EXPECT_STREQ(out, "");
}

}  // namespace
