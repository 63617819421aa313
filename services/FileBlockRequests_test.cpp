// The block-mode file stubs' requests, against texts written by hand from the service tables:
// the close after a write positioned at the end, the token and summary texts, the choice of
// the direct read, and the open refused before anything is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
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
  block->iRecordsPerChunk = 7;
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
// 196,608 bytes. The token's content policy goes as CheckVirus.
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

}  // namespace
