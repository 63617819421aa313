#include "qelglbl/requests/uxrsProcessEndBlock.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "qelglbl/requests/AllocationProbe.h"
#include "qelglbl/requests/BUNDLEINFO.h"
#include "qelglbl/requests/ReplyTestSupport.h"
#include "qelglbl/transport/UICallbacks.h"

// The program's operator new counts the largest allocation, and its operator delete looks for
// the watched marker (qelglbl/requests/AllocationProbe.h). The heap calls stay out of line, so that
// the compiler pairs new with delete, not with free.
namespace {
[[gnu::noinline]] void* HeapTake(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
[[gnu::noinline]] void HeapGive(void* p) {
  if (p != nullptr) {
    allocationprobe::Freeing(p, malloc_usable_size(p));
  }
  std::free(p);
}
}  // namespace
void* operator new(std::size_t size) {
  allocationprobe::Note(size);
  if (void* p = HeapTake(size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocationprobe::Note(size);
  return HeapTake(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  allocationprobe::Note(size);
  return HeapTake(size);
}
void operator delete(void* p) noexcept { HeapGive(p); }
void operator delete[](void* p) noexcept { HeapGive(p); }
void operator delete(void* p, std::size_t) noexcept { HeapGive(p); }
void operator delete[](void* p, std::size_t) noexcept { HeapGive(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { HeapGive(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { HeapGive(p); }

namespace {

using replytest::Bytes;
using replytest::Entry;

constexpr BINVERSIONINFO kVault = {10, 1, 0, 0};
constexpr int kCode = 20;

class ReplyProcessingTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
    Comm_server_block::Reset(&block_);
  }
  void TearDown() override {
    if (bundle_ != nullptr) {
      bundle_->FreeEntries(true);
    }
    ReleaseBundleInfo(&bundle_);
    FillDefaultUICallbacks(GetUICallbacks());
    I18NTest::TearDown();
  }

  // Runs the reply processing and the distribution for a bundle of |requests| entries.
  int Process(Bytes reply, int requests, BINVERSIONINFO version = kVault) {
    if (bundle_ != nullptr) {
      bundle_->FreeEntries(true);
    }
    ReleaseBundleInfo(&bundle_);
    bundle_ = CreateBundleInfo(&block_, kBundleModeSingle);
    EXPECT_TRUE(bundle_->AllocEntries(requests));
    error_[0] = '\0';
    index_mode_ = false;
    const BINVERSIONINFO before = version;
    int rc = UXRSProcessEndBlock(reply, &version, kCode, error_, &index_mode_, nullptr, nullptr,
                                 requests);
    EXPECT_TRUE(BinVersionEquals(version, before));
    if (rc != 0) {
      return rc;
    }
    flat_ = reply;
    int code = 0;
    char user[129] = "";
    rc = DistributeReplyResults(*bundle_, reply, &version, index_mode_, &code, user, error_);
    EXPECT_EQ(code, 304);
    EXPECT_STREQ(user, "admin");
    return rc;
  }

  Comm_server_block block_;
  BUNDLEINFO* bundle_ = nullptr;
  char error_[257] = "";
  bool index_mode_ = false;
  Bytes flat_;
};

uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
int32_t Le32(const uint8_t* p) {
  int32_t v = 0;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

TEST_F(ReplyProcessingTest, RecordsAndLegacyStructuresReachEachEntry) {
  Entry first;
  first.records = {replytest::CounterRecord(kVault, 0x1122334455667788ULL),
                   replytest::VersionRecord(3, 10)};
  first.legacy = {'L', 'E', 'G', 'A', 'C'};
  first.transaction_id = 41;
  first.gtid = "G-1";
  Entry second;
  second.rc = 7;
  second.error = "ITATS024E Safe not found";
  second.transaction_id = 42;
  Entry third;
  third.records = {replytest::CounterRecord(kVault, 9)};
  third.legacy = {'X', 'Y'};
  ASSERT_EQ(Process(replytest::DecompressedReply(kVault, {first, second, third}), 3), 0) << error_;
  EXPECT_TRUE(index_mode_);
  EXPECT_EQ(bundle_->iSuccessCount, 2);

  const BUNDLEVECENTRY& e0 = bundle_->pEntries[0];
  EXPECT_EQ(e0.iResult, 0);
  EXPECT_EQ(e0.uiTransactionId, 41u);
  EXPECT_STREQ(e0.Gtid.Cstr(), "G-1");
  ASSERT_NE(e0.pReplyBuffer, nullptr);
  ASSERT_EQ(e0.uRecordCount, 2u);
  // The index: (record type, offset from the end of the index) per record.
  EXPECT_EQ(Le32(e0.pReplyRecords), 53);
  EXPECT_EQ(Le32(e0.pReplyRecords + 8), 56);
  EXPECT_EQ(e0.pReplyData, e0.pReplyRecords + 16);
  EXPECT_EQ(Le64(e0.pReplyData + Le32(e0.pReplyRecords + 4)), 0x1122334455667788ULL);
  BINVERSIONINFO legacy_version;
  std::memcpy(&legacy_version, e0.pReplyData + Le32(e0.pReplyRecords + 12), 8);
  EXPECT_EQ(legacy_version.major, 3);
  EXPECT_EQ(legacy_version.minor, 10);
  ASSERT_EQ(e0.uRawOutputLength, 5u);
  EXPECT_EQ(std::memcmp(e0.pReplyData + e0.uReplyDataLength, "LEGAC", 5), 0);

  const BUNDLEVECENTRY& e1 = bundle_->pEntries[1];
  EXPECT_EQ(e1.iResult, 7);
  EXPECT_STREQ(const_cast<CNBGI18NString&>(e1.Message).GetAscii(), "ITATS024E Safe not found");
  EXPECT_EQ(e1.pReplyBuffer, nullptr) << "an entry without output gets no buffer";
  EXPECT_EQ(e1.uReplyDataLength, 0u);

  const BUNDLEVECENTRY& e2 = bundle_->pEntries[2];
  ASSERT_EQ(e2.uRawOutputLength, 2u);
  EXPECT_EQ(Le64(e2.pReplyData), 9u);
  EXPECT_EQ(std::memcmp(e2.pReplyData + e2.uReplyDataLength, "XY", 2), 0)
      << "each entry takes its own part of the tail";

  // In the flat buffer the second region starts right after the first one's legacy bytes.
  const uint8_t* flat = flat_.data();
  const int32_t first_region = Le32(flat + 153);
  EXPECT_EQ(std::memcmp(flat + 153 + first_region - 5, "LEGAC", 5), 0);
}

TEST_F(ReplyProcessingTest, EntryWithoutRecordsOrTailCarriesItsResultAlone) {
  Entry entry;
  entry.rc = 5;
  entry.error = "Bad safe";
  ASSERT_EQ(Process(replytest::DecompressedReply(kVault, {entry}), 1), 0) << error_;
  const BUNDLEVECENTRY& e = bundle_->pEntries[0];
  EXPECT_EQ(e.iResult, 5);
  EXPECT_STREQ(const_cast<CNBGI18NString&>(e.Message).GetAscii(), "Bad safe");
  EXPECT_EQ(e.pReplyBuffer, nullptr);
  EXPECT_EQ(e.uRecordCount, 0u);
  EXPECT_EQ(bundle_->iSuccessCount, 0);
}

TEST_F(ReplyProcessingTest, MalformedRepliesAreRefusedWithTheirCodedMessage) {
  Entry good;
  good.records = {replytest::CounterRecord(kVault, 1)};
  good.legacy = {1, 2, 3, 4, 5};
  const Bytes base = replytest::DecompressedReply(kVault, {good});
  const size_t end_block = replytest::EndBlock(kVault, good).size();
  auto set_header = [](Bytes reply, size_t offset, int32_t value) {
    std::memcpy(reply.data() + offset, &value, sizeof(value));
    return reply;
  };
  auto with = [&](Entry e) { return replytest::DecompressedReply(kVault, {e}); };
  Entry many_records = good;
  many_records.records_count = 1000;
  Entry long_raw = good;
  long_raw.raw_size = 50;
  Entry negative_raw = good;
  negative_raw.raw_size = -2;
  Entry huge_records = good;
  huge_records.records_count = 0x7FFFFFFF;
  // A body cut short (total and tail lengths made to fit the bytes that remain).
  auto cut_to = [&](Bytes reply, size_t body_len) {
    reply.resize(153 + body_len);
    return set_header(set_header(reply, 0, static_cast<int32_t>(reply.size())), 145, 0);
  };
  Entry texted;
  texted.error = std::string(200, 'e');

  const std::string k535 = "QELCM035E Communication error.\n(Diagnostic information: 535,";
  const std::string k534 = "QELCM034E Communication error.\n(Diagnostic information: 534,";
  const struct {
    const char* what;
    Bytes reply;
    int requests;
    int result;  // 0: a protocol exception, whose code and reason (|error| in it) are reported
    std::string error;
  } kCases[] = {
      {"a code other than 304", set_header(base, 8, 318), 1, -1, k535 + "-1,20)\n"},
      {"more entries than the bundle", set_header(base, 149, 2), 1, -1, k535 + "-1,20)\n"},
      {"fewer entries than the bundle", base, 2, -1, k535 + "-1,20)\n"},
      {"a negative entry count", set_header(base, 149, -1), 1, -1, k535 + "-1,20)\n"},
      {"a tail longer than the message", set_header(base, 145, 1 << 20), 1, -1, k535 + "-1,20)\n"},
      {"a negative tail", set_header(base, 145, -4), 1, -1, k535 + "-1,20)\n"},
      {"a total length not that of the bytes", set_header(base, 0, 10), 1, -1, k535 + "-1,20)\n"},
      {"a record count past the body", with(many_records), 1, -3, k534 + "-3)\n"},
      {"the largest record count", with(huge_records), 1, -3, k534 + "-3)\n"},
      {"a record missing after the end block", cut_to(base, end_block), 1, -3, k534 + "-3)\n"},
      {"a legacy size past the tail", with(long_raw), 1, -3, k535 + "-3)\n"},
      {"a negative legacy size", with(negative_raw), 1, -1, k535 + "-1)\n"},
      {"an error text past the body", cut_to(with(texted), 60), 1, 0, "GXRPT07"},
      {"an end block cut short", cut_to(base, 8), 1, 0, "GXRPT07"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const int rc = Process(c.reply, c.requests);
    if (c.result == 0) {
      EXPECT_LT(rc, 0) << "a protocol exception's code";
      EXPECT_NE(std::string(error_).find(c.error), std::string::npos) << error_;
    } else {
      EXPECT_EQ(rc, c.result);
      EXPECT_EQ(std::string(error_), c.error);
    }
  }
}

int g_finalized = 0;
int FinalizeNothing(int index, int count, const void* data, int64_t size, void*) {
  if (count != -1) {
    ++g_finalized;
    EXPECT_NE(data, nullptr);
    EXPECT_GT(size, 0);
  }
  (void)index;
  return 0;
}
int FinalizeOnlyTheFirst(int index, int, const void*, int64_t, void*) { return index == 0; }

TEST_F(ReplyProcessingTest, RecordByRecordOwnersGetNoBuffersAndMixedOwnersAreRefused) {
  Entry a;
  a.records = {replytest::CounterRecord(kVault, 1), replytest::CounterRecord(kVault, 2)};
  Entry b;
  b.records = {replytest::CounterRecord(kVault, 3)};
  const Bytes reply = replytest::DecompressedReply(kVault, {a, b});

  g_finalized = 0;
  GetUICallbacks()->pfnUIOutputFinalizeOneItem = &FinalizeNothing;
  ASSERT_EQ(Process(reply, 2), 0) << error_;
  EXPECT_FALSE(index_mode_);
  EXPECT_EQ(g_finalized, 3) << "every record went to the owner";
  EXPECT_EQ(bundle_->pEntries[0].pReplyBuffer, nullptr);
  EXPECT_EQ(bundle_->pEntries[1].pReplyBuffer, nullptr);
  EXPECT_EQ(bundle_->iSuccessCount, 2);

  GetUICallbacks()->pfnUIOutputFinalizeOneItem = &FinalizeOnlyTheFirst;
  EXPECT_EQ(Process(reply, 2), -1);
  EXPECT_STREQ(error_,
               "QELCM092E Output construction error during BundleExecute. Some services "
               "implements UIOutputFinalizeOneItem callback, and others do not.\n");
}

// A receiver of records one by one learns each record's type while it is handed over (the
// callback's second argument is the entry's record count): typed and untyped records alike,
// and -1 outside the hand-over.
std::vector<std::pair<int, int32_t>> g_handed;
int RecordTheTypes(int, int count, const void* data, int64_t, void*) {
  if (data != nullptr) {
    g_handed.emplace_back(count, UXRSFinalizingRecordType());
  }
  return 0;
}

TEST_F(ReplyProcessingTest, ARecordHandedOverOneByOneCarriesItsType) {
  Entry a;
  const Bytes version = replytest::VersionRecord(kVault.major, kVault.minor);
  a.records = {replytest::CounterRecord(kVault, 1), version, replytest::CounterRecord(kVault, 2)};
  Entry b;
  b.records = {version};
  g_handed.clear();
  GetUICallbacks()->pfnUIOutputFinalizeOneItem = &RecordTheTypes;
  ASSERT_EQ(Process(replytest::DecompressedReply(kVault, {a, b}), 2), 0) << error_;
  EXPECT_FALSE(index_mode_);
  const std::vector<std::pair<int, int32_t>> expected = {{3, 53}, {3, 56}, {3, 53}, {1, 56}};
  EXPECT_EQ(g_handed, expected);
  EXPECT_EQ(UXRSFinalizingRecordType(), -1);
}

TEST_F(ReplyProcessingTest, OldVaultRepliesAreReadWithTheirOwnLayouts) {
  // 2.0 and 3.0 send the fixed-area error text and no Raw_output_size; 5.50 the fixed text
  // with Raw_output_size and uiTransactionId.
  for (const BINVERSIONINFO version :
       {BINVERSIONINFO{2, 0, 0, 0}, BINVERSIONINFO{3, 0, 0, 0}, BINVERSIONINFO{5, 50, 0, 0}}) {
    SCOPED_TRACE(version.major * 100 + version.minor);
    Entry entry;
    entry.rc = 3;
    entry.error = "Old vault says no";
    entry.records = {replytest::CounterRecord(version, 12)};
    ASSERT_EQ(Process(replytest::DecompressedReply(version, {entry}), 1, version), 0) << error_;
    const BUNDLEVECENTRY& e = bundle_->pEntries[0];
    EXPECT_EQ(e.iResult, 3);
    EXPECT_STREQ(const_cast<CNBGI18NString&>(e.Message).GetAscii(), "Old vault says no");
    ASSERT_EQ(e.uRecordCount, 1u);
    EXPECT_EQ(Le64(e.pReplyData), 12u);
  }
}

TEST_F(ReplyProcessingTest, BodiesDecodeWithZlibOrRunLength) {
  Entry entry;
  entry.records = {replytest::CounterRecord(kVault, 77)};
  Bytes plain;
  Bytes tail = {'T', 'T'};
  replytest::BodyAndTail(kVault, {entry}, plain, tail);
  tail = {'T', 'T'};
  const struct {
    const char* what;
    BINVERSIONINFO version;
    replytest::Coding coding;
  } kCases[] = {
      {"zlib", kVault, replytest::Coding::kZlib},
      {"stored, uncompressed", kVault, replytest::Coding::kStored},
      {"run-length", kVault, replytest::Coding::kRunLength},
      {"zlib from a vault without a method field", {2, 0, 0, 0}, replytest::Coding::kZlib},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Bytes body = replytest::CodedBody(c.version, plain, c.coding);
    const WireRequestHeader header = replytest::Header(304, 9999, 2, 1);
    Bytes reply;
    char error[257] = "";
    ASSERT_EQ(DecompressReplyBody(header, body, tail, &c.version, reply, error), 0) << error;
    ASSERT_EQ(reply.size(), 153 + plain.size() + 2);
    EXPECT_EQ(Le32(reply.data()), static_cast<int32_t>(reply.size()));
    EXPECT_EQ(Bytes(reply.begin() + 153, reply.end() - 2), plain);
    EXPECT_EQ(reply[reply.size() - 1], 'T');
  }
}

TEST_F(ReplyProcessingTest, BadCompressedBodiesAreRefused) {
  const Bytes plain(300, 'a');
  const Bytes rle = replytest::CodedBody(kVault, plain, replytest::Coding::kRunLength);
  const Bytes zlib = replytest::CodedBody(kVault, plain, replytest::Coding::kZlib);
  auto with_length = [](Bytes body, uint32_t length) {
    std::memcpy(body.data(), &length, sizeof(length));
    return body;
  };
  const std::string k528 = "QELCM028S Communication error.\n(Diagnostic information: 528,";
  const std::string k523 = "QELCM023S Communication error (Diagnostic information: 523)\n";
  const struct {
    const char* what;
    Bytes body;
    int result;
    std::string error;
  } kCases[] = {
      {"no length field", {1, 2}, 521, k523},
      {"a length that does not fit", with_length(rle, 0x7FFFFFF0u), 521, k523},
      {"a length above INT32_MAX reads as 0", with_length(rle, 0xFFFFFFF0u), 528, k528 + "1)\n"},
      // The stated run-length size is larger than the room the reply announced.
      {"run-length beyond its room", with_length(rle, 100), 528, k528 + "1)\n"},
      {"zlib beyond its room", with_length(zlib, 100), 528, k528 + "-5)\n"},
      {"zlib cut short", Bytes(zlib.begin(), zlib.end() - 10), 528, k528 + "-3)\n"},
      {"a block without data", Bytes(rle.begin(), rle.begin() + 10), 528, k528 + "1)\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes reply;
    char error[257] = "";
    const WireRequestHeader header = replytest::Header(304, 0, 0, 1);
    EXPECT_EQ(DecompressReplyBody(header, c.body, {}, &kVault, reply, error), c.result);
    EXPECT_EQ(std::string(error), c.error);
    EXPECT_TRUE(reply.empty());
  }
}

// A vault's word on the decompressed length costs memory only as far as the block really
// decodes, and never beyond the maximum reply size: a few bytes stating 2 GiB, or 200 MiB,
// allocate no more than they hold.
TEST_F(ReplyProcessingTest, StatedLengthsCostMemoryOnlyAsBytesDecode) {
  const Bytes plain(1000, 'z');
  auto with_length = [](Bytes body, uint32_t length) {
    std::memcpy(body.data(), &length, sizeof(length));
    return body;
  };
  const Bytes zlib = replytest::CodedBody(kVault, plain, replytest::Coding::kZlib);
  const Bytes rle = replytest::CodedBody(kVault, plain, replytest::Coding::kRunLength);
  const WireRequestHeader header = replytest::Header(304, 0, 0, 1);
  constexpr uint32_t k200MiB = 200u << 20;
  const struct {
    const char* what;
    Bytes body;
    uint32_t max_reply;
    int result;
    std::string error;
  } kCases[] = {
      {"2 GiB stated", with_length(zlib, 0x7FFF0000u), kDefaultMaxReplySize, 521,
       "QELCM100E The vault's reply of 2147418112 bytes exceeds the maximum reply size of "
       "268435456 bytes.\n"},
      {"more than a smaller maximum", with_length(zlib, 4096), 4095, 521,
       "QELCM100E The vault's reply of 4096 bytes exceeds the maximum reply size of 4095 "
       "bytes.\n"},
      {"200 MiB stated, zlib", with_length(zlib, k200MiB), kDefaultMaxReplySize, 0, ""},
      {"200 MiB stated, run-length", with_length(rle, k200MiB), kDefaultMaxReplySize, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes reply;
    char error[257] = "";
    allocationprobe::Reset();
    EXPECT_EQ(DecompressReplyBody(header, c.body, {}, &kVault, reply, error, c.max_reply),
              c.result);
    EXPECT_LT(allocationprobe::Largest(), size_t{1} << 20);
    EXPECT_EQ(std::string(error), c.error);
    if (c.result == 0) {
      EXPECT_EQ(Bytes(reply.begin() + 153, reply.end()), plain);
    }
  }
}

// A zlib stream that decodes to 64 MiB of zeros from about 64 KiB: the room grows with the
// decoded bytes, and a stream that goes past the stated length is refused.
TEST_F(ReplyProcessingTest, ADecompressionBombStopsAtTheStatedLength) {
  const Bytes zeros(64u << 20, 0);
  uLongf len = compressBound(static_cast<uLong>(zeros.size()));
  Bytes coded(len);
  ASSERT_EQ(compress2(coded.data(), &len, zeros.data(), zeros.size(), 9), Z_OK);
  coded.resize(len);
  for (const uint32_t stated : {uint32_t{1} << 20, uint32_t{64} << 20}) {
    SCOPED_TRACE(stated);
    Bytes body;
    replytest::AppendLe32(body, stated);
    replytest::AppendLe32(body, stated);
    body.push_back(1);
    body.push_back(0);
    body.insert(body.end(), coded.begin(), coded.end());
    Bytes reply;
    char error[257] = "";
    allocationprobe::Reset();
    const int rc =
        DecompressReplyBody(replytest::Header(304, 0, 0, 1), body, {}, &kVault, reply, error);
    EXPECT_LE(allocationprobe::Largest(), size_t{153} + stated);
    if (stated < zeros.size()) {
      EXPECT_EQ(rc, 528);
      EXPECT_EQ(std::string(error),
                "QELCM028S Communication error.\n(Diagnostic information: 528,-5)\n");
    } else {
      EXPECT_EQ(rc, 0) << error;
      EXPECT_EQ(reply.size(), 153 + zeros.size());
    }
  }
}

}  // namespace
