// The block-mode file stubs' requests, against texts written by hand from the service tables:
// the close after a write positioned at the end, the token and summary texts, the choice of
// the direct read, and the open refused before anything is sent; and the digest a direct-read
// block is checked by, computed here from the bytes as they came.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_symkey.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "qelglbl/transfer/FileTransferCipher.h"
#include "services/FileBlockSupport.h"
#include "services/FileTransferRequests.h"
#include "services/VaultServiceStubs.h"

namespace {

constexpr char kSep[] = "\xFD";

std::unique_ptr<Comm_server_block> NewBlock(const BINVERSIONINFO& version) {
  auto block = std::make_unique<Comm_server_block>();
  Comm_server_block::Reset(block.get());
  std::memcpy(block->szSeparator, kSep, 1);
  std::memcpy(block->VaultInfo + kVaultInfoVersionOffset, &version, sizeof version);
  block->iRecordsPerSend = 15;
  block->iRecordsPerChunk = 7;  // the retrieve chunk value
  block->iRecordsCount3 = 9;     // the store chunk value
  return block;
}

template <typename Input>
std::string Built(const StubServiceInfo& info, int (*build)(StubRequestWriter&, Input&), Input& in,
                  const BINVERSIONINFO& version) {
  auto block = NewBlock(version);
  std::string text;
  EXPECT_EQ(BuildStubRequest(
                *block, info, [&](StubRequestWriter& w) { return build(w, in); }, &text),
            0)
      << block->szErrorText;
  return text;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

class FileBlockRequestsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
  }
};

// The close sends the write's size and summary, and bit 3 after a write positioned at the end
// of the file; without a write state the size is 0 and the summary zeros.
TEST_F(FileBlockRequestsTest, CloseRequests) {
  uint8_t token[kOpenFileTokenSize] = {};
  for (size_t i = 0; i < kOpenFileTokenRecordSize; ++i) {
    token[i] = static_cast<uint8_t>(i * 7);
  }
  BlockWriteState state;
  state.i64BytesWritten = 2000;
  state.uFlags = kWriteFromEndOfFile;
  state.FileSummary[0] = 0xAB;
  FileCloseInput in;
  in.SafeName = "Finance";
  in.Folder = "Root";
  in.FileName = "plan.doc";
  in.CloseOptions = 1;
  in.pToken = token;
  in.pWriteState = &state;
  const std::string text = Built(kStub_FileClose, &BuildFileCloseRequest, in, {12, 1, 0, 0});
  const std::string token_hex = Hex(token, kOpenFileTokenRecordSize);
  ASSERT_EQ(token_hex.size(), 268u);
  const std::string summary_hex = "AB" + std::string(422, '0');
  EXPECT_EQ(text, std::string("0=CloseFile") + kSep + "1=Finance" + kSep + "27=Root\\plan.doc" +
                      kSep + "173=9" + kSep + "180=" + token_hex + kSep + "61=2000" + kSep +
                      "195=" + summary_hex + kSep + "213=0" + kSep + "214=N" + kSep);
  in.pWriteState = nullptr;
  const std::string plain = Built(kStub_FileClose, &BuildFileCloseRequest, in, {12, 1, 0, 0});
  EXPECT_NE(plain.find(std::string(kSep) + "173=1" + kSep), std::string::npos);
  EXPECT_NE(plain.find(std::string(kSep) + "61=0" + kSep), std::string::npos);
  EXPECT_NE(plain.find("195=" + std::string(424, '0') + kSep), std::string::npos);
}

// The direct read: mode 0 never, 1 always, otherwise from vault 2.0 on for blocks up to
// 196,608 bytes. The token's content policy goes as CheckVirus, and the pacing as a block
// write's: the store chunk value (9) over the records per send (15).
TEST_F(FileBlockRequestsTest, DirectReadChoice) {
  uint8_t token[kOpenFileTokenSize] = {};
  const int32_t policy = 2;
  std::memcpy(token + kOpenFileTokenRecordSize, &policy, 4);
  struct Case {
    int32_t mode;
    int32_t size;
    BINVERSIONINFO version;
    const char* sent;
  } cases[] = {
      {2, 196608, {2, 0, 0, 0}, "188=Y"},  {2, 196609, {2, 0, 0, 0}, "188=N"},
      {2, 196608, {1, 60, 0, 0}, "188=N"}, {0, 100, {12, 1, 0, 0}, "188=N"},
      {1, 500000, {1, 60, 0, 0}, "188=Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " size " << c.size);
    GetFileBlockInput in;
    in.SafeName = "Finance";
    in.Folder = "Root";
    in.UnlockFileName = "plan.doc";
    in.DirectReadMode = c.mode;
    in.BlockOffset = 1000;
    in.BlockSize = c.size;
    in.pToken = token;
    const std::string text = Built(kStub_GetFileBlock, &BuildGetFileBlockRequest, in, c.version);
    EXPECT_NE(text.find(std::string(kSep) + c.sent + kSep), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(kSep) + "171=1000" + kSep), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(kSep) + "41=2" + kSep), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(kSep) + "174=" + std::to_string((9 << 16) | 15) + kSep),
              std::string::npos)
        << text;
  }
}

// An open under the virus-free policy fails before anything is sent (the block has no
// connection at all here).
TEST_F(FileBlockRequestsTest, TheVirusFreePolicyRefusesTheOpenFirst) {
  auto block = NewBlock({12, 1, 0, 0});
  UXRSRequestContext context;
  context.pBlock = block.get();
  FileOpenInput in;
  in.SafeName = "Finance";
  in.Folder = "Root";
  in.FileName = "plan.doc";
  in.ContentPolicy = 1;
  EXPECT_EQ(FileOpenRequest(&context, &in), -1);
  EXPECT_STREQ(block->szErrorText,
               "Scanning Type requested is not supported when working in block mode, Use Text "
               "Only scan.");
}

// A direct-read block is checked by the digest of its records as they came: each its chaining
// value (when the records carry one of their own) and its 480 bytes, nothing added. The expected
// digests are made here with the hash alone over the bytes of the reply; the former form (each
// block as a 508-byte record of chaining value, data and zeros) is refused as a corrupted
// transfer. Records with their own chaining value, without one (the block's option 4) and under
// the session's key (key kind 4, which never carries one), with a 16- and an 8-byte cipher
// block, and SHA-1 for a vault before 9.70.
class DirectReadDigestTest : public CryptoLibraryFixture {};

TEST_F(DirectReadDigestTest, TheDigestCoversEachRecordAsItCame) {
  struct Case {
    const char* name;
    uint32_t sym;
    int32_t key_kind;
    int32_t options;
    BINVERSIONINFO version;
    bool own_vector;  // how the records lie in the reply
  } cases[] = {
      {"own chaining values", TSCRYPTO_SYM_AES256, kTransferKeyExported, 0, {12, 1, 0, 0}, true},
      {"one chaining value", TSCRYPTO_SYM_AES256, kTransferKeyExported, 4, {12, 1, 0, 0}, false},
      {"session key", TSCRYPTO_SYM_AES256, kTransferKeySession, 0, {12, 1, 0, 0}, false},
      {"8-byte blocks", TSCRYPTO_SYM_3DES112, kTransferKeyExported, 0, {12, 1, 0, 0}, true},
      {"SHA-1 vault", TSCRYPTO_SYM_AES128, kTransferKeyExported, 0, {9, 60, 0, 0}, true},
  };
  constexpr size_t kRecords = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto block = NewBlock(c.version);
    block->iSymAlgorithmId = static_cast<int32_t>(c.sym);
    for (size_t i = 0; i < sizeof block->SessionKeyMaterial; ++i) {
      block->SessionKeyMaterial[i] = static_cast<uint8_t>(0xA0 + i);
    }
    uint32_t key_len = 0;
    ASSERT_EQ(tscrypto_symalg_get_key_size(c.sym, &key_len), 0);
    std::vector<uint8_t> key_bytes(key_len);
    for (size_t i = 0; i < key_len; ++i) {
      key_bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    tscrypto_symkey* made = nullptr;
    ASSERT_EQ(tscrypto_symkey_create(c.sym, key_len, key_bytes.data(), &made), 0);
    WireDirectReadBlock record;
    std::memset(&record, 0, sizeof record);
    ASSERT_EQ(tscrypto_symkey_export(made, sizeof record.FileKey, record.FileKey), 0);
    tscrypto_symkey_free(&made);
    TransferKey key;
    ASSERT_EQ(key.FromHeaderField(c.key_kind, record.FileKey, nullptr, block->SessionKeyMaterial,
                                  c.sym, true),
              0);
    ChainedBlockCipher cipher;
    for (size_t i = 0; i < sizeof record.IV; ++i) {
      record.IV[i] = static_cast<uint8_t>(0x30 + i);
    }
    ASSERT_EQ(cipher.Start(key.get(), true, record.IV), 0);
    const size_t b = cipher.block_size();
    std::vector<uint8_t> plain(kRecords * kTransferBlockSize);
    for (size_t i = 0; i < plain.size(); ++i) {
      plain[i] = static_cast<uint8_t>("the plan of the year\n"[i % 21]);
    }
    std::vector<uint8_t> sealed(plain.size());
    ASSERT_EQ(cipher.Run(plain.data(), plain.size(), sealed.data()), 0);
    // The reply's bytes, and the former form's records beside them.
    std::vector<uint8_t> data;
    std::vector<uint8_t> former;
    for (size_t r = 0; r < kRecords; ++r) {
      const uint8_t* chain = r == 0 ? record.IV : sealed.data() + r * kTransferBlockSize - b;
      const uint8_t* bytes = sealed.data() + r * kTransferBlockSize;
      if (c.own_vector) {
        data.insert(data.end(), chain, chain + b);
      }
      data.insert(data.end(), bytes, bytes + kTransferBlockSize);
      former.insert(former.end(), chain, chain + b);
      former.insert(former.end(), bytes, bytes + kTransferBlockSize);
      former.insert(former.end(), 508 - kTransferBlockSize - b, 0);
    }
    const EVP_MD* md = c.version.major < 10 ? EVP_sha1() : EVP_sha512();
    const auto digest_of = [md](const std::vector<uint8_t>& bytes, uint8_t out[64]) {
      std::memset(out, 0, 64);
      unsigned int len = 0;
      ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr), 1);
    };
    record.i64TotalTransferSize = static_cast<int64_t>(data.size());
    record.iDataLength = static_cast<int32_t>(plain.size());
    record.iOptions = c.options;
    TransferFileInfo state;
    state.iKind = kTransferMemory;
    state.iKeyMode = c.key_kind;
    std::vector<uint8_t> out(plain.size());
    size_t out_len = 0;

    digest_of(data, record.mdFileHash);
    ASSERT_EQ(DecryptDirectReadBlock(block.get(), record, state, data, out.data(), out.size(),
                                     &out_len),
              0)
        << block->szErrorText;
    EXPECT_EQ(out_len, plain.size());
    EXPECT_TRUE(out == plain);

    digest_of(former, record.mdFileHash);
    EXPECT_EQ(DecryptDirectReadBlock(block.get(), record, state, data, out.data(), out.size(),
                                     &out_len),
              -1);
    EXPECT_STREQ(block->szErrorText, "Receive file failed - File was corrupted during transmission ");
  }
}

}  // namespace
