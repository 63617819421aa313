// Test support for the frame exchange between the client library and the vault emulator on
// loopback: a started crypto library and protocol layers, an emulator, and client blocks that
// reach it, with or without a session.
//
//   class MyTest : public FrameExchangeFixture {};
//   TEST_F(MyTest, Works) {
//     StartVault(options);
//     auto block = NewBlock();                     // no session: request codes 1 and 217 only
//     auto sealed = NewSessionBlock();             // a session both sides hold the keys of
//     ServiceCall call = Call(*block, "0=GetServerCertificateServ\xFD" "115=12.1.0.0\xFD", 217);
//   }
#ifndef TESTS_E2E_FRAMEEXCHANGETESTSUPPORT_H_
#define TESTS_E2E_FRAMEEXCHANGETESTSUPPORT_H_

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "emulator/process/VaultEmulator.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/requests/uxrsserv.h"

// File descriptors open in this process now.
inline int CountOpenFds() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) {
      ++n;
    }
    closedir(dir);
  }
  return n;
}

// One call's results, copied out of the service output.
struct CallResult {
  int rc = 0;
  std::string error;
  uint32_t records = 0;
  std::vector<uint8_t> data;  // reply data after the index
  std::vector<int32_t> record_types;
  uint32_t transaction_id = 0;
};

// A stub that sends its text through UXRSServ; run again after a collected bundle executes.
struct StubParameters {
  uint32_t size = sizeof(StubParameters);  // copied byte for byte into a collected bundle
  const char* text = nullptr;
  int request_code = 0;
  CallResult* result = nullptr;
};

inline void CopyResult(int rc, const Comm_server_block& block, const UXRSServiceOutput& out,
                       uint32_t transaction_id, CallResult* result) {
  result->rc = rc;
  result->error = block.szErrorText;
  result->records = out.uRecordCount;
  result->transaction_id = transaction_id;
  result->record_types.clear();
  for (uint32_t i = 0; i < out.uRecordCount && out.pRecords != nullptr; ++i) {
    int32_t type = 0;
    std::memcpy(&type, out.pRecords + 8 * i, 4);
    result->record_types.push_back(type);
  }
  result->data.assign(out.pData, out.pData + (out.pData != nullptr ? out.uDataLength : 0));
}

inline int EchoStub(UXRSRequestContext* context, void* parameters) {
  auto* p = static_cast<StubParameters*>(parameters);
  UXRSServiceOutput out;
  InitServiceOutput(&out);
  const int rc =
      UXRSServ(context, &EchoStub, p->text, 0, &out, nullptr, nullptr, p->request_code, nullptr);
  CopyResult(rc, *context->pBlock, out, context->uiTransactionId, p->result);
  FreeServiceOutput(&out);
  return rc;
}

// A block owns its seal only through FreeCommBlock.
struct CommBlockDeleter {
  void operator()(Comm_server_block* block) const { FreeCommBlock(block); }
};
using CommBlockPtr = std::unique_ptr<Comm_server_block, CommBlockDeleter>;

class FrameExchangeFixture : public CryptoLibraryFixture {
 protected:
  static constexpr size_t kKeySize = 80;

  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
    AllocUICallbacksTls();
    InitDefaultUICallbacks();
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
  }
  void TearDown() override {
    vault_.reset();
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }

  void StartVault(VaultEmulatorOptions options = {}) {
    vault_ = std::make_unique<VaultEmulator>(std::move(options));
    std::string why;
    ASSERT_TRUE(vault_->Start(&why)) << why;
  }

  // A block that reaches the emulator; |version| is what the client takes the vault for
  // (zero: it has not learned it yet).
  CommBlockPtr NewBlock(BINVERSIONINFO version = {0, 0, 0, 0}) {
    CommBlockPtr block(new Comm_server_block());
    Comm_server_block::Reset(block.get());
    std::strcpy(block->szVaultAddress, "127.0.0.1");
    block->usVaultPort = vault_->port();
    block->iTimeoutMs = 5000;
    block->iUserIndex = -1;
    block->UserNameI18N.AssignAscii("Administrator");
    // VaultInfo is a byte array: the version inside it is not aligned.
    std::memcpy(block->VaultInfo + kVaultInfoVersionOffset, &version, sizeof(version));
    EXPECT_EQ(block->ResolveAddresses(), 0);
    return block;
  }

  // A block with a session that the emulator holds too, as a logon would leave both.
  CommBlockPtr NewSessionBlock(int seal_kind = 1) {
    SessionTerms wanted;
    wanted.user_name = "Administrator";
    wanted.key_material.assign(kKeySize, 0);
    for (size_t i = 0; i < kKeySize; ++i) {
      wanted.key_material[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    wanted.seal_kind = seal_kind;
    std::memset(wanted.ticket, 0xA5, sizeof(wanted.ticket));
    std::string why;
    const int32_t user_index = vault_->OpenSession(wanted, &why);
    EXPECT_GE(user_index, 0) << why;
    auto block = NewBlock(vault_->identity().version);
    block->iUserIndex = user_index;
    block->iSymAlgorithmId = vault_->identity().cipher_id;
    block->iHashAlgorithmId = vault_->identity().hash_id;
    block->VaultInfo[kVaultInfoSealKindOffset] = static_cast<uint8_t>(seal_kind);
    std::memcpy(block->SessionTicket, wanted.ticket, sizeof(wanted.ticket));
    EXPECT_EQ(
        Comm_server_block::InstallSealKey(block.get(), kKeySize, wanted.key_material.data(), rng_),
        0);
    return block;
  }

  // One direct call through UXRSServ.
  CallResult Call(Comm_server_block& block, const char* text, int request_code) {
    CallResult result;
    StubParameters p;
    p.text = text;
    p.request_code = request_code;
    p.result = &result;
    UXRSRequestContext context;
    context.pBlock = &block;
    context.pClientVersion = GetClientVersion();
    context.pStubParameters = &p;
    EchoStub(&context, &p);
    return result;
  }

  // Closes the block's sockets and waits until the emulator has let go of its connections,
  // those it had not even accepted when the client gave up included (a client that times out
  // at once closes before the vault takes the connection, which the vault then still opens).
  void CloseAndSettle(Comm_server_block& block) {
    Xtcpcls(&block);
    for (int i = 0; i < 1000 && !vault_->Idle(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(vault_->Idle()) << "the vault still holds a connection";
  }

  std::unique_ptr<VaultEmulator> vault_;
  tscrypto_rng* rng_ = nullptr;
};

#endif  // TESTS_E2E_FRAMEEXCHANGETESTSUPPORT_H_
