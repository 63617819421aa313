#include "nimbraserver/operations/CNBSTSSVCOperations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "records/RecordsTestSupport.h"

namespace {

using records_test::Bytes;
using records_test::FlatOf;

constexpr BINVERSIONINFO kPeer12 = {12, 1, 0, 0};

// A host that runs nothing: the tests hand the operations their replies themselves.
class QuietHost : public INBSOperationHost {
 public:
  bool IsBundleOpen() const override { return false; }
  void CountLiveOperation(int) override {}
  int RunExecuter(CNBSTSSVC&) override { return 0; }
  Comm_server_block* GetOperationBlock() override { return &block; }
  Comm_server_block block;
};

// A flat reply as the reply layer leaves it: the record index and the records' bytes. Each
// entry is (type, bytes); |offsets| replaces the computed offsets when given.
struct Reply {
  Bytes data;
  Bytes index;
  uint32_t count = 0;
  void Add(int32_t type, const Bytes& bytes) {
    const int32_t offset = static_cast<int32_t>(data.size());
    index.resize(index.size() + 8);
    std::memcpy(index.data() + 8 * count, &type, 4);
    std::memcpy(index.data() + 8 * count + 4, &offset, 4);
    data.insert(data.end(), bytes.begin(), bytes.end());
    ++count;
  }
  void SetOffset(uint32_t i, int32_t offset) { std::memcpy(index.data() + 8 * i + 4, &offset, 4); }
  // Into |out| without handing over ownership.
  void Into(UXRSServiceOutput& out) {
    out.pData = data.data();
    out.uDataLength = static_cast<uint32_t>(data.size());
    out.pRecords = index.data();
    out.uRecordCount = count;
    out.pBuffer = nullptr;
  }
};

Bytes SafeRecord(const char* name) {
  SafesListOutputNG safe;
  safe.m_SafeName.SetElement(name, 0);
  return FlatOf(safe, kPeer12);
}

Bytes DetailsRecord(const char* description) {
  SafeDetailsOutputNG details;
  details.m_SafeDesc.Value().AssignUTF8(description);
  return FlatOf(details, kPeer12);
}

class OperationsTest : public records_test::ReplyReadersTest {
 protected:
  void SetUp() override {
    records_test::ReplyReadersTest::SetUp();
    std::memcpy(host_.block.VaultInfo + kVaultInfoVersionOffset, &kPeer12, sizeof(kPeer12));
  }
  SNBGSafeOpenParms Open(const char* name) {
    SNBGSafeOpenParms parms;
    parms.SafeName = Stringic(name);
    parms.RequestID = -1;
    return parms;
  }
  QuietHost host_;
};

// Every record of the row's type overwrites the caller's record, records of other types are
// skipped, and an index entry that points outside the data is never followed.
TEST_F(OperationsTest, RecordsOfTheRowsTypeOnlyAndWithinTheData) {
  const struct {
    const char* name;
    std::vector<std::pair<int32_t, const char*>> records;  // type 1 safe, 16 details
    int bad_offset;  // index entry given an offset beyond the data (-1: none)
    const char* expected;
    bool read;
  } cases[] = {
      {"the second of two safes wins", {{1, "First"}, {1, "Second"}}, -1, "Second", true},
      {"a details record is no safe", {{16, "Books"}, {1, "Payroll"}}, -1, "Payroll", true},
      {"no safe at all", {{16, "Books"}}, -1, "Untouched", false},
      {"an entry beyond the data", {{1, "Beyond"}, {1, "Payroll"}}, 0, "Payroll", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    for (const auto& [type, text] : c.records) {
      reply.Add(type, type == 1 ? SafeRecord(text) : DetailsRecord(text));
    }
    if (c.bad_offset >= 0) {
      reply.SetOffset(static_cast<uint32_t>(c.bad_offset), static_cast<int32_t>(reply.data.size()) + 64);
    }
    SNBGSafe safe;
    safe.SafeName = Stringic("Untouched");
    CNBSTSSVCSafeOpen op(host_, Open("Payroll"), &safe);
    reply.Into(op.GetServiceOutput());
    EXPECT_EQ(op.RunProcessOutput(), 0);
    EXPECT_STREQ(safe.SafeName.Cstr(), c.expected);
    EXPECT_EQ(op.ReadARecord(), c.read);
    InitServiceOutput(&op.GetServiceOutput());
  }
}

// A failed run converts nothing; the details without a reply still name the safe.
TEST_F(OperationsTest, AFailedRunConvertsNothing) {
  SNBGSafeDetailsParms parms;
  parms.SafeName = Stringic("Payroll");
  SNBGSafeDetails details;
  CNBSTSSVCSafeDetails op(host_, parms, &details);
  EXPECT_EQ(op.RunProcessOutput(), 0);
  EXPECT_STREQ(details.SafeName.Cstr(), "Payroll");
  op.SetResultCode(-7);
  EXPECT_EQ(op.RunProcessOutput(), -7);
}

// The synchronisation texts: zero-ended, ended by an empty text, never read past the data.
TEST_F(OperationsTest, TheSynchronisationTexts) {
  const struct {
    std::string data;
    std::vector<std::string> messages;
  } cases[] = {
      {std::string("\0more", 5), {}},
      {std::string("first\0second\0\0", 14), {"first", "second"}},
      {std::string("first\0unended", 13), {"first"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    SNBGSynchronizeSafePostRestoreParms parms;
    parms.TargetSafeName = Stringic("Restored");
    SNBGSynchronizeSafePostRestoreDetails result;
    CNBSTSSVCSafePostRestore op(host_, parms, &result);
    EXPECT_STREQ(op.GetSafeName().Cstr(), "Restored");
    Bytes data(c.data.begin(), c.data.end());
    UXRSServiceOutput& out = op.GetServiceOutput();
    out.pData = data.data();
    out.uDataLength = static_cast<uint32_t>(data.size());
    EXPECT_EQ(op.RunProcessOutput(), 0);
    std::vector<std::string> got;
    for (SNBGSyncronizeMessage* m : result.SyncronizeMessages) {
      got.push_back(m->Message.Cstr());
    }
    EXPECT_EQ(got, c.messages);
    InitServiceOutput(&out);
  }
}

// What the constructors put into the stubs' input blocks and the bundle header.
TEST_F(OperationsTest, TheConstructorPatterns) {
  SNBGSafeOpenParms open = Open("Payroll");
  open.BundleParms.BundleEntryValue1 = 0x10003;
  open.BundleParms.BundleEntryValue2 = 7;
  open.BundleParms.BundleEntryText = Stringic("LongBundleName");
  SNBGSafe safe;
  CNBSTSSVCSafeOpen generated(host_, open, &safe);
  EXPECT_EQ(generated.GetInput().pOutput, &generated.GetServiceOutput());
  EXPECT_STREQ(generated.GetInput().SafeName, "Payroll");
  EXPECT_EQ(generated.GetInput().RequestID, -1);
  const uint8_t* ids = generated.GetServiceContext().RequestIds;
  int16_t type = 0;
  int16_t number = 0;
  std::memcpy(&type, ids, 2);
  std::memcpy(&number, ids + 2, 2);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(number, 7);
  EXPECT_STREQ(reinterpret_cast<const char*>(ids + 4), "LongBundl");
  EXPECT_STREQ(generated.GetOperationName().Cstr(), "TSSVCSafeOpen");

  SNBGSafeDelParms del;
  del.SafeName = Stringic("Old");
  del.BundleParms.BundleEntryValue1 = 2;
  del.BundleParms.BundleEntryValue2 = 9;
  CNBSTSSVCSafeDel hand_written(host_, del);
  EXPECT_STREQ(hand_written.GetSafeName().Cstr(), "Old") << "from the Unicode getter";
  EXPECT_STREQ(hand_written.GetInput().SafeName->GetAscii(), "Old");
  std::memcpy(&type, hand_written.GetServiceContext().RequestIds, 2);
  std::memcpy(&number, hand_written.GetServiceContext().RequestIds + 2, 2);
  EXPECT_EQ(type, 0) << "type 2 maps to 0";
  EXPECT_EQ(number, 0);

  SNBGSafeOwnersParms owners;
  owners.SafePattern = Stringic("Pay*");
  SNBGSafeOwnersList list;
  CNBSTSSVCSafeOwners pattern(host_, owners, &list);
  EXPECT_STREQ(pattern.GetSafeName().Cstr(), "Pay*");
  EXPECT_TRUE(pattern.WorksWithoutOpenSafe());
  SNBGSafeCloseParms close;
  close.SafeName = Stringic("Payroll");
  CNBSTSSVCSafeClose closing(host_, close);
  EXPECT_FALSE(closing.WorksWithoutOpenSafe());
}

}  // namespace
