#include "qelglbl/transport/TransferCompression.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/QelTestSupport.h"
#include "qelglbl/transport/UICallbacks.h"

namespace {

using qeltest::OpenDescriptorCount;

std::vector<uint8_t> Hex(const std::vector<int>& bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Mixed data: runs and noise, so that both coders have work.
std::vector<uint8_t> Sample(size_t n, uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) {
    bytes[i] = (i / 64) % 3 == 0 ? static_cast<uint8_t>('a' + (i / 64) % 26)
                                 : static_cast<uint8_t>(random());
  }
  return bytes;
}

TEST(RunLengthBlock, DecodesRunsAndLiterals) {
  const std::vector<uint8_t> data = Hex({0x06, 0, 0, 0, 0x07, 0x41, 0x06, 0x78, 0x79, 0x7A});
  uint8_t out[16] = {};
  EXPECT_EQ(DecodeRLEBlock(data.data(), out, static_cast<uint32_t>(data.size()), sizeof out), 6);
  EXPECT_EQ(std::memcmp(out, "AAAxyz", 6), 0);
}

TEST(RunLengthBlock, EmptyBlockDecodesWithoutAnOutputBuffer) {
  // Stated length 0, then empty runs: a literal of 0 bytes, a repeat of 0 copies of 0x41 and
  // another empty literal. Nothing is written, so no buffer is needed (found by fuzzing: the
  // empty runs handed the null buffer to memcpy and memset).
  const std::vector<uint8_t> data = Hex({0, 0, 0, 0, 0x00, 0x01, 0x41, 0x00});
  EXPECT_EQ(DecodeRLEBlock(data.data(), nullptr, static_cast<uint32_t>(data.size()), 0), 0);
  EXPECT_EQ(DecodeRLEBlock(data.data(), nullptr, static_cast<uint32_t>(data.size()), 64), 0);
}

std::string g_logged;
void KeepLogLine(CNBGLogMessageInfo& message) { g_logged += message.GetText(); }

TEST(RunLengthBlock, RefusesBlocksThatDoNotAddUp) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t room;
  };
  const Case kCases[] = {
      // Runs that produce 7 bytes against a stated 6.
      {"run past the stated length", Hex({6, 0, 0, 0, 0x07, 0x41, 0x08, 1, 2, 3, 4}), 64},
      // A literal run of 4 with only 2 bytes behind it.
      {"literal past the data", Hex({6, 0, 0, 0, 0x08, 0x41, 0x42}), 64},
      // A repeated run whose byte is missing.
      {"repeat byte missing", Hex({6, 0, 0, 0, 0x07}), 64},
      {"stated length past the room", Hex({0xFF, 0xFF, 0, 0, 0x07, 0x41}), 64},
      {"no length field", Hex({6, 0, 0}), 64},
  };
  g_logged.clear();
  GetCMLTLogger()->Configure(&KeepLogLine, {{8, 8}}, "", "");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(c.room + 8, 0xEE);
    CNBGError::Current().Clear();
    g_logged.clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc =
        DecodeRLEBlock(c.data.data(), out.data(), static_cast<uint32_t>(c.data.size()), c.room);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a library prints nothing";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rc, -1);
    if (std::string(c.name) == "run past the stated length") {
      // The diagnostic goes to the log and to the thread's error.
      EXPECT_EQ(g_logged, "Uncompressed length invalid.\n");
      EXPECT_STREQ(CNBGError::Current().GetLastErrorText().Cstr(),
                   "Uncompressed length invalid.\n");
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + 3, out.end()),
                std::vector<uint8_t>(out.size() - 3, 0xEE))
          << "nothing beyond the stated length is written";
    }
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + c.room, out.end()), std::vector<uint8_t>(8, 0xEE))
        << "nothing beyond the room is written";
  }
  GetCMLTLogger()->Reset();
  CNBGError::Current().Clear();
}

TEST(RunLengthBlock, EncodedDataDecodesToTheOriginal) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{300}, size_t{5000}}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> original = Sample(n);
    const std::vector<uint8_t> coded = EncodeRLEBlock(original.data(), static_cast<uint32_t>(n));
    std::vector<uint8_t> out(n + 1);
    EXPECT_EQ(DecodeRLEBlock(coded.data(), out.data(), static_cast<uint32_t>(coded.size()),
                             static_cast<uint32_t>(out.size())),
              static_cast<int>(n));
    out.resize(n);
    EXPECT_EQ(out, original);
  }
}

// A compressed reply block: the header of message 105 for |version|, then the coded data.
std::vector<uint8_t> Block(const BINVERSIONINFO& version, uint32_t length, uint16_t method,
                           const std::vector<uint8_t>& body) {
  const WireMessageDescriptor* d = nullptr;
  EXPECT_EQ(FindWireMessageDescriptor(kWireTypeCompressedBlockHeader, &version, &d), 0);
  WireCompressedBlockHeader header{length, method};
  size_t wireSize = 0;
  size_t read = 0;
  EXPECT_EQ(GetWireMessagePackSizes(d, WireAsBytes(header), 0, &read, &wireSize), 0);
  std::vector<uint8_t> out(wireSize);
  size_t written = 0;
  EXPECT_EQ(PackWireMessage(d, WireAsBytes(header), 0, out, &read, &written), 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> Zlib(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(data.size());
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress(out.data(), &size, data.data(), data.size()), Z_OK);
  out.resize(size);
  return out;
}

TEST(CompressedReplyBlock, DecodesZlibAndRunLengthByPeerVersion) {
  const BINVERSIONINFO kOld = {2, 0, 0, 0};
  const BINVERSIONINFO kNew = {9, 0, 0, 0};
  const std::vector<uint8_t> original = Sample(20000);
  const std::vector<uint8_t> rle = EncodeRLEBlock(original.data(), 20000);
  struct Case {
    const char* name;
    BINVERSIONINFO version;
    std::vector<uint8_t> block;
  };
  const Case kCases[] = {
      {"vault before 2.50: no method field, zlib", kOld, Block(kOld, 20000, 0, Zlib(original))},
      {"method 1: zlib", kNew, Block(kNew, 20000, 1, Zlib(original))},
      {"method 2: run-length", kNew, Block(kNew, 20000, 2, rle)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadFrameHeaderValue(c.block.data(), c.block.size()), 20000);
    std::vector<uint8_t> out(20000);
    uint32_t length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(DecodeCompressedBlock(out.data(), &length, c.block.data(),
                                    static_cast<uint32_t>(c.block.size()), &c.version),
              0);
    EXPECT_EQ(length, 20000u);
    EXPECT_EQ(out, original);
    // The growing decoder gives the same bytes after the prefix, which it keeps.
    std::vector<uint8_t> grown = {'h', 'd', 'r'};
    uint32_t decoded = 0;
    EXPECT_EQ(DecodeCompressedBlockGrowing(c.block.data(), static_cast<uint32_t>(c.block.size()),
                                           &c.version, 20000, 3, grown, &decoded),
              0);
    EXPECT_EQ(decoded, 20000u);
    ASSERT_EQ(grown.size(), 20003u);
    EXPECT_EQ(std::string(grown.begin(), grown.begin() + 3), "hdr");
    EXPECT_EQ(std::vector<uint8_t>(grown.begin() + 3, grown.end()), original);
    // A stated length far above what the block holds is an upper bound only: the bytes are the
    // same and the output ends where the data does.
    std::vector<uint8_t> roomy = {'h'};
    EXPECT_EQ(DecodeCompressedBlockGrowing(c.block.data(), static_cast<uint32_t>(c.block.size()),
                                           &c.version, 64u << 20, 1, roomy, &decoded),
              0);
    EXPECT_EQ(decoded, 20000u);
    EXPECT_EQ(std::vector<uint8_t>(roomy.begin() + 1, roomy.end()), original);
  }
}

TEST(CompressedReplyBlock, MalformedBlocksFailWithTheirCode) {
  const BINVERSIONINFO kNew = {9, 0, 0, 0};
  const std::vector<uint8_t> original = Sample(5000);
  std::vector<uint8_t> zlib = Zlib(original);
  std::vector<uint8_t> corrupt = zlib;
  corrupt[corrupt.size() / 2] ^= 0xFF;
  std::vector<uint8_t> cut(zlib.begin(), zlib.begin() + zlib.size() / 2);
  const std::vector<uint8_t> rle = Hex({6, 0, 0, 0, 0x07, 0x41, 0x08, 1, 2, 3, 4});
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    uint32_t room;
    int expected;
  };
  const Case kCases[] = {
      {"corrupt zlib data", Block(kNew, 5000, 1, corrupt), 5000, Z_DATA_ERROR},
      {"zlib data cut short", Block(kNew, 5000, 1, cut), 5000, Z_DATA_ERROR},
      {"zlib output larger than the room", Block(kNew, 5000, 1, zlib), 4000, Z_BUF_ERROR},
      {"run past the stated length", Block(kNew, 6, 2, rle), 64, 1},
      {"header cut short", Hex({0x10, 0x27, 0}), 64, kWireErrTruncated},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(c.room + 16, 0xEE);
    uint32_t length = c.room;
    testing::internal::CaptureStdout();
    const int rc = DecodeCompressedBlock(out.data(), &length, c.block.data(),
                                         static_cast<uint32_t>(c.block.size()), &kNew);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + c.room, out.end()),
              std::vector<uint8_t>(16, 0xEE));
  }
  EXPECT_EQ(ReadFrameHeaderValue(Hex({1, 2, 3}).data(), 3), 0);
  EXPECT_EQ(ReadFrameHeaderValue(Hex({0xFF, 0xFF, 0xFF, 0xFF}).data(), 4), 0);
}

// File compression works on paths in a temporary folder, with the Unicode layer started.
class TransferFileTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    AllocUICallbacksTls();
    char pattern[] = "/tmp/qelgzXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fdsBefore_ = OpenDescriptorCount();
  }
  void TearDown() override {
    EXPECT_EQ(OpenDescriptorCount(), fdsBefore_) << "a descriptor leaked";
    for (const char* name : {"src", "gz", "ot", "out", "plain", "gz2", "ot2"}) {
      ::unlink((dir_ + "/" + std::string(name)).c_str());
    }
    ::rmdir(dir_.c_str());
    I18NTest::TearDown();
  }
  CNBGI18NString Path(const std::string& name) {
    return CNBGI18NString(kI18NEncodingUTF8, (dir_ + "/" + name).c_str());
  }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> ReadFile(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // The offset table: count, then (uncompressed, compressed) pairs.
  struct Table {
    uint32_t count = 0;
    std::vector<std::pair<uint64_t, uint64_t>> entries;
  };
  Table ReadTable(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadFile(name);
    Table table;
    if (bytes.size() < 4) {
      return table;
    }
    std::memcpy(&table.count, bytes.data(), 4);
    for (size_t at = 4; at + 16 <= bytes.size(); at += 16) {
      uint64_t u = 0;
      uint64_t c = 0;
      std::memcpy(&u, bytes.data() + at, 8);
      std::memcpy(&c, bytes.data() + at + 8, 8);
      table.entries.emplace_back(u, c);
    }
    return table;
  }
  std::vector<uint8_t> Decompressed(const std::string& name, int tolerate, int64_t skip,
                                    int64_t limit, int* rc) {
    CNBGI18NString gz = Path(name);
    std::vector<uint8_t> out(4 * 1024 * 1024);
    size_t length = out.size();
    *rc = DecompressTransferFile(gz, out.data(), tolerate, skip, limit, &length);
    out.resize(length);
    return out;
  }

  std::string dir_;
  int fdsBefore_ = 0;
};

TEST_F(TransferFileTest, ACompressedFileAndItsTableDecompressWholeOrFromAPosition) {
  for (size_t n : {size_t{10000}, size_t{700000}}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> original = Sample(n, static_cast<uint32_t>(n));
    WriteFile("src", original);
    CNBGI18NString gz = Path("gz");
    CNBGI18NString ot = Path("ot");
    CNBGI18NString src = Path("src");
    ASSERT_EQ(CompressTransferFile(gz, ot, src), 0);
    EXPECT_EQ(IsCompressedFile(gz), 1);

    const Table table = ReadTable("ot");
    ASSERT_FALSE(table.entries.empty());
    EXPECT_EQ(table.count, table.entries.size());
    EXPECT_EQ(table.entries[0], std::make_pair(uint64_t{0}, uint64_t{10})) << "(0, header size)";
    for (size_t i = 1; i < table.entries.size(); ++i) {
      EXPECT_GT(table.entries[i].first, table.entries[i - 1].first);
      EXPECT_GT(table.entries[i].second, table.entries[i - 1].second);
    }
    if (n > 100000) {
      EXPECT_GT(table.entries.size(), 1u) << "compressed output went out during the writes";
    }

    int rc = -1;
    EXPECT_EQ(Decompressed("gz", 0, 0, -1, &rc), original);
    EXPECT_EQ(rc, 0);
    const std::vector<uint8_t> tail = Decompressed("gz", 1, 1234, 5000, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(tail, std::vector<uint8_t>(original.begin() + 1234, original.begin() + 6234));
  }
}

TEST_F(TransferFileTest, DecompressionStopsAtBadInput) {
  const std::vector<uint8_t> original = Sample(50000);
  WriteFile("src", original);
  CNBGI18NString gz = Path("gz");
  CNBGI18NString ot = Path("ot");
  CNBGI18NString src = Path("src");
  ASSERT_EQ(CompressTransferFile(gz, ot, src), 0);
  std::vector<uint8_t> whole = ReadFile("gz");

  int rc = 0;
  Decompressed("gz", 0, 60000, -1, &rc);
  EXPECT_LT(rc, 0) << "a position beyond the data is zlib's error";

  // Without its trailer the stream ends early: an error, unless the end may be cut.
  WriteFile("gz", std::vector<uint8_t>(whole.begin(), whole.end() - 8));
  Decompressed("gz", 0, 0, -1, &rc);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(Decompressed("gz", 1, 0, -1, &rc), original);
  EXPECT_EQ(rc, 0);

  // A changed byte in the middle is a data error.
  std::vector<uint8_t> bad = whole;
  bad[bad.size() / 2] ^= 0x5A;
  WriteFile("gz", bad);
  Decompressed("gz", 0, 0, -1, &rc);
  EXPECT_LT(rc, 0);

  // A buffer too small for the data.
  WriteFile("gz", whole);
  std::vector<uint8_t> out(1000);
  size_t length = out.size();
  EXPECT_EQ(DecompressTransferFile(gz, out.data(), 0, 0, -1, &length), 1);
  EXPECT_EQ(length, 1000u);

  CNBGI18NString missing = Path("none");
  EXPECT_EQ(DecompressTransferFile(missing, out.data(), 0, 0, -1, &length), 1);
  EXPECT_EQ(IsCompressedFile(missing), 1) << "a file that cannot be opened counts as compressed";
  WriteFile("plain", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
  CNBGI18NString plain = Path("plain");
  EXPECT_EQ(IsCompressedFile(plain), 0);
}

int64_t g_progressCalls = 0;
int CancelAtSecondUpdate(int64_t) { return ++g_progressCalls >= 2 ? 2 : 0; }

TEST_F(TransferFileTest, AProgressCallbackCancels) {
  qeltest::ScopedThreadState restore;
  GetUICallbacks()->pfnUIProgressUpdate = &CancelAtSecondUpdate;
  WriteFile("src", Sample(100000));
  CNBGI18NString gz = Path("gz");
  CNBGI18NString ot = Path("ot");
  CNBGI18NString src = Path("src");
  g_progressCalls = 0;
  EXPECT_EQ(CompressTransferFile(gz, ot, src), 2);
  GetUICallbacks()->pfnUIProgressUpdate = GetDefaultUICallbacks()->pfnUIProgressUpdate;
  ASSERT_EQ(CompressTransferFile(gz, ot, src), 0);
  GetUICallbacks()->pfnUIProgressUpdate = &CancelAtSecondUpdate;
  g_progressCalls = 0;
  int rc = 0;
  Decompressed("gz", 0, 0, -1, &rc);
  EXPECT_EQ(rc, 2);
}

// The text of a failed compression or expansion: the user's cancel; a full disk, which names
// the file's folder; any other system error or code with its diagnostic numbers.
TEST(CompressionFailureText, CancelDiskFullAndOtherFailures) {
  const struct {
    int result;
    int system_error;
    bool keep_code;
    const char* text;
  } kCases[] = {
      {2, 0, false, "Operation was canceled by user"},
      {1, ENOSPC, false,
       "QELCM030S Object compression failed.\n(Diagnostic information: 28,28)\n"
       " Disk /var/tmp/dorix is full"},
      {1, ENOSPC, true,
       "QELCM030S Object compression failed.\n(Diagnostic information: 28,1)\n"
       " Disk /var/tmp/dorix is full"},
      {1, EACCES, false, "QELCM030S Object compression failed.\n(Diagnostic information: 13,13)\n"},
      {-3, 0, false, "QELCM030S Object compression failed.\n(Diagnostic information: 0,-3)\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    char error[kQelErrorTextSize] = {};
    FormatCompressionFailure(error, c.result, c.system_error, "/var/tmp/dorix/copy-1", c.keep_code);
    EXPECT_STREQ(error, c.text);
  }
}

TEST_F(TransferFileTest, TheStreamingCompressorStartsAMemberAtEveryRecordedPoint) {
  const std::vector<uint8_t> original = Sample(600000, 3);
  CNBGI18NString gz = Path("gz");
  CNBGI18NString ot = Path("ot");
  TransferCompressor* compressor = CreateTransferCompressor(gz, ot, 0, 0);
  ASSERT_NE(compressor, nullptr);
  // Odd-sized writes exercise the staging buffer.
  for (size_t at = 0; at < original.size();) {
    const size_t n = std::min<size_t>(1000 + at % 7000, original.size() - at);
    ASSERT_EQ(compressor->Write(n, original.data() + at), 0);
    at += n;
  }
  ASSERT_EQ(compressor->Close(), 0);

  const std::vector<uint8_t> file = ReadFile("gz");
  const Table table = ReadTable("ot");
  EXPECT_EQ(table.count, table.entries.size());
  ASSERT_GT(table.entries.size(), 1u);
  EXPECT_EQ(table.entries[0], std::make_pair(uint64_t{0}, uint64_t{0}));
  for (const auto& [uncompressed, compressed] : table.entries) {
    ASSERT_LT(compressed, file.size());
    EXPECT_EQ(file[compressed], 0x1F) << "a gzip member starts at " << compressed;
    EXPECT_EQ(file[compressed + 1], 0x8B);
    EXPECT_LE(uncompressed, original.size());
  }
  int rc = -1;
  EXPECT_EQ(Decompressed("gz", 0, 0, -1, &rc), original);
  EXPECT_EQ(rc, 0);

  // Appending a file: AddFile reads it in pieces.
  WriteFile("src", original);
  CNBGI18NString src = Path("src");
  CNBGI18NString gz2 = Path("gz2");
  CNBGI18NString ot2 = Path("ot2");
  compressor = CreateTransferCompressor(gz2, ot2, 0, 0);
  ASSERT_NE(compressor, nullptr);
  ASSERT_EQ(compressor->AddFile(src), 0);
  ASSERT_EQ(compressor->Close(), 0);
  EXPECT_EQ(Decompressed("gz2", 0, 0, -1, &rc), original);
  CNBGI18NString nowhere(kI18NEncodingUTF8, "/nonexistent-dir/x.gz");
  EXPECT_EQ(CreateTransferCompressor(nowhere, ot2, 0, 0), nullptr);
}

}  // namespace
