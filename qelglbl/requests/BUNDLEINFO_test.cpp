#include "qelglbl/requests/BUNDLEINFO.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/nbos_memory.h"
#include "qelglbl/transport/TSSessTcputil.h"

namespace {

struct BundleFixture : ::testing::Test {
  void SetUp() override {
    Comm_server_block::Reset(&block);
    block.iUserIndex = 7;
    std::memset(block.SessionTicket, 0xAB, sizeof(block.SessionTicket));
    SetVault({10, 0, 0, 0});
  }
  void TearDown() override { ReleaseBundleInfo(&bundle); }
  void SetVault(BINVERSIONINFO version) { SetVaultVersionOf(&block, version); }
  int File(const std::string& text, uint32_t code = 20, uint16_t flags = 0) {
    return AddBundleRequest(bundle, nullptr, code, flags, nullptr, nullptr, text.c_str(), nullptr,
                            nullptr, nullptr);
  }
  ADAPTATIONCONTEXT Context() {
    ADAPTATIONCONTEXT context{};
    context.ClientVersion = *GetClientVersion();
    context.VaultVersion = VaultVersionOf(&block);
    context.pfnSize = &AdaptRequestSizeCallback;
    context.pfnCopy = &AdaptRequestCallback;
    return context;
  }

  Comm_server_block block;
  BUNDLEINFO* bundle = CreateBundleInfo(&block, kBundleModeCollected);
};

TEST_F(BundleFixture, RequestTextAndListSizeLimits) {
  const struct {
    const char* what;
    std::vector<size_t> filed;  // texts filed before, all accepted
    size_t text;
    bool accepted;
    const char* error;
  } kCases[] = {
      {"the longest text alone", {}, 21770, true, ""},
      {"one more: the projected list",
       {},
       21771,
       false,
       "QELCM063S Communication error (Diagnostic information: 563,21981).\n"},
      {"beyond the request area",
       {},
       21985,
       false,
       "QELCM063S Communication error (Diagnostic information: 563,21985).\n"},
      {"a second request that does not fit",
       {20000},
       1800,
       false,
       "QELCM063S Communication error (Diagnostic information: 563,22067).\n"},
      {"a second request that fits", {20000}, 1700, true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ReleaseBundleInfo(&bundle);
    bundle = CreateBundleInfo(&block, kBundleModeCollected);
    for (size_t len : c.filed) {
      ASSERT_EQ(File(std::string(len, 'a')), 0);
    }
    block.szErrorText[0] = '\0';
    EXPECT_EQ(File(std::string(c.text, 'b')), c.accepted ? 0 : -1);
    EXPECT_STREQ(block.szErrorText, c.error);
    EXPECT_EQ(bundle->iRequestCount, static_cast<int>(c.filed.size()) + (c.accepted ? 1 : 0));
  }
}

TEST_F(BundleFixture, ModeAndStateAndParameterCopies) {
  BUNDLEINFO* direct = CreateBundleInfo(&block, kBundleModeSingle);
  EXPECT_EQ(direct->iState, kBundleStateDirect);
  ReleaseBundleInfo(&direct);
  EXPECT_EQ(direct, nullptr);
  EXPECT_EQ(bundle->iState, kBundleStateCollecting);

  // Without a copier the first u32 is the size; the copy outlives the caller's record.
  struct Params {
    uint32_t size;
    char name[12];
  };
  auto params = std::make_unique<Params>(Params{sizeof(Params), "safe"});
  ASSERT_EQ(AddBundleRequest(bundle, nullptr, 20, 0, nullptr, params.get(), "0=X\xFD", nullptr,
                             nullptr, nullptr),
            0);
  params.reset();
  const auto* copy = static_cast<const Params*>(bundle->pFirstRequest->pStubParameters);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->name, "safe");

  // A copier that cannot size its record refuses the request.
  auto refuse = [](const void*, void*) { return -1; };
  int dummy = 0;
  EXPECT_EQ(AddBundleRequest(bundle, nullptr, 20, 0, nullptr, &dummy, "0=X\xFD", nullptr, nullptr,
                             refuse),
            -1);
  EXPECT_STREQ(block.szErrorText,
               "QELCM060S Communication error.\n(Diagnostic information: 560,4)\n");
  EXPECT_EQ(bundle->iRequestCount, 1);
}

TEST_F(BundleFixture, EntriesAndRequestListCarryTicketUserAndAdaptedBodies) {
  const std::string first = "0=ListSafes\xFD";
  const std::string add_user =
      "0=AddUser\xFD"
      "1=bob\xFD";
  const uint8_t ids[kRequestIdsSize] = {1, 0, 2, 0, 'o', 'p'};
  ASSERT_EQ(File(first), 0);
  ASSERT_EQ(AddBundleRequest(bundle, ids, 3, 5, nullptr, nullptr, add_user.c_str(), nullptr,
                             nullptr, nullptr),
            0);
  SetVault({3, 10, 0, 0});
  ASSERT_EQ(bundle->BuildEntries(), 0);
  ASSERT_EQ(bundle->iEntryCount, 2);
  EXPECT_EQ(+bundle->pEntries[1].Header.iBodyLength, static_cast<int32_t>(add_user.size() + 17));
  EXPECT_EQ(bundle->pEntries[0].iResult, -1);

  ADAPTATIONCONTEXT context = Context();
  char user[129] = "admin";
  std::vector<uint8_t> list;
  ASSERT_EQ(
      bundle->BuildRequestList(kRequestCodeRequestList, user, list, GetClientVersion(), &context),
      0);
  const size_t element0 = 41 + 17 + first.size();
  const size_t element1 = 41 + 16 + 3 * add_user.size() + 1;  // an AddUser to a 3.10 vault
  ASSERT_EQ(list.size(), 153 + element0 + element1);
  WireRequestHeader header;
  std::memcpy(&header, list.data(), sizeof(header));
  EXPECT_EQ(+header.iTotalLength, static_cast<int32_t>(list.size()));
  EXPECT_EQ(+header.iCode, 317);
  EXPECT_EQ(+header.iEntryCount, 2);
  EXPECT_EQ(+header.iUserIndex, 7);
  EXPECT_STREQ(header.szUserName, "admin");

  WireRequestListEntry entry;
  std::memcpy(&entry, list.data() + 153 + element0, sizeof(entry));
  EXPECT_EQ(+entry.iUserIndex, 7);
  EXPECT_EQ(+entry.uRequestFlags, 5);
  EXPECT_EQ(+entry.iBodyLength, static_cast<int32_t>(element1 - 41));
  EXPECT_EQ(std::memcmp(entry.RequestIds, ids, sizeof(ids)), 0);
  const uint8_t* body = list.data() + 153 + element0 + 40;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(body), +entry.pBody) << "points at its copy in the list";
  EXPECT_EQ(body[0], 0xAB) << "the session ticket";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body) + 16), add_user);

  // The same AddUser with a template user cannot go to that vault: nothing is built.
  ReleaseBundleInfo(&bundle);
  bundle = CreateBundleInfo(&block, kBundleModeCollected);
  ASSERT_EQ(File("0=AddUser\xFD"
                 "129=Y\xFD",
                 3),
            0);
  ASSERT_EQ(bundle->BuildEntries(), 0);
  EXPECT_EQ(
      bundle->BuildRequestList(kRequestCodeRequestList, user, list, GetClientVersion(), &context),
      529);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(bundle->BuildRequestList(20, user, list, GetClientVersion(), &context), -1);
}

// Bytes of the C heap in use, mapped blocks included.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST_F(BundleFixture, ReplyBuffersThatNoOutputTookGoWithTheBundle) {
  // A logon reads its reply from the entry and hands the buffer to nobody: the bundle frees it,
  // whether it is released or its entries are made again for a second send.
  constexpr size_t kReply = 8 << 20;
  const size_t before = HeapInUse();
  for (const bool realloc_first : {false, true}) {
    SCOPED_TRACE(realloc_first ? "entries made again" : "bundle released");
    BUNDLEINFO* own = CreateBundleInfo(&block, kBundleModeSingle);
    ASSERT_TRUE(own->AllocEntries(2));
    own->pEntries[0].pReplyBuffer = nbos_tagged_alloc(kReply, "DBPRCEND");
    if (HeapInUse() < before + kReply) {
      ReleaseBundleInfo(&own);
      GTEST_SKIP() << "this allocator does not report its heap (a sanitizer build)";
    }
    if (realloc_first) {
      ASSERT_TRUE(own->AllocEntries(1));
      EXPECT_LT(HeapInUse(), before + kReply) << "the old entries' buffer is freed";
    }
    ReleaseBundleInfo(&own);
    EXPECT_LT(HeapInUse(), before + kReply);
  }
}

}  // namespace
