#include "nimbraserver/operations/CNBSTSSVC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/operations/CNBSTSSVCBundleExecute.h"
#include "nimbraserver/operations/CNBSTSSVCImpersonate.h"
#include "nimbraserver/operations/CNBSTSSVCStoreObjectMem.h"
#include "nimbraserver/operations/CNBSTSSVCTable.h"
#include "services/VaultServiceStubs.h"

namespace {

class FakeHost : public INBSOperationHost {
 public:
  bool IsBundleOpen() const override { return bundle_open; }
  void CountLiveOperation(int delta) override { live += delta; }
  int RunExecuter(CNBSTSSVC&) override {
    ++runs;
    return executer_rc;
  }
  NBSServerReplyCallback TakeServerReplyCallback() override {
    return std::exchange(reply_callback, nullptr);
  }
  bool bundle_open = false;
  int live = 0;
  int runs = 0;
  int executer_rc = 0;
  NBSServerReplyCallback reply_callback = nullptr;
};

// An operation whose conversion does what the test asks.
class ProbeOperation : public CNBSTSSVCwithServerReply {
 public:
  enum class Throw { kNothing, kAssertion, kStd };
  ProbeOperation(INBSOperationHost& host, Throw what)
      : CNBSTSSVCwithServerReply(host, Stringic("Payroll"), nullptr), what_(what) {
    SetRequest("TSSVCProbe", nullptr, nullptr);
  }
  int ProcessOutput() override {
    switch (what_) {
      case Throw::kAssertion:
        throw CNBGExceptionAssertion(MuscleString("bad filename from vault"), -5, 0,
                                     MuscleString("class Probe"), CNBGWinFSFileName("Probe"), 1);
      case Throw::kStd:
        throw std::runtime_error("conversion broke");
      case Throw::kNothing:
        break;
    }
    return 0;
  }
  void Fail(int rc) { SetResultCode(rc); }

 private:
  Throw what_;
};

TEST(CNBSTSSVCTest, ConvertClientMessageCodeKeepsProtocolCodesAndMapsOthers) {
  struct Case {
    const char* code;
    const char* kept;
  };
  const Case cases[] = {
      {"QELCM061W Bundled transaction chained.", "QELCM061W"},
      {"GXRPT001E broken", "GXRPT001E"},
      {"ITATS004E Some vault text", "NBSTM000S"},
      {"no code at all", "NBSTM000S"},
  };
  for (const Case& c : cases) {
    char out[10] = {'x'};
    EXPECT_EQ(ConvertClientMessageCode(c.code, out), CNBGMessages::CodeToNumber(c.kept))
        << c.code;
    EXPECT_STREQ(out, c.kept) << c.code;
  }
  char out[10] = {'x'};
  EXPECT_EQ(ConvertClientMessageCode("", out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ConvertClientMessageCode("QELCM020S", nullptr), CNBGMessages::CodeToNumber("QELCM020S"));
}

TEST(CNBSTSSVCTest, MapBundleTypeKeepsOnlyTheKnownTypes) {
  for (int t : {1, 3, 4}) {
    EXPECT_EQ(MapBundleType(t), t);
  }
  for (int t : {0, 2, 5, -1, 0x10001}) {
    EXPECT_EQ(MapBundleType(t), 0) << t;
  }
}

TEST(CNBSTSSVCTest, LiveCountFollowsOperationsOutsideBundlesOnly) {
  FakeHost host;
  {
    ProbeOperation op(host, ProbeOperation::Throw::kNothing);
    EXPECT_EQ(host.live, 1);
    EXPECT_EQ(op.GetServiceContext().iSize, 70);
    EXPECT_NE(op.GetServiceContext().pOwner, nullptr);
  }
  EXPECT_EQ(host.live, 0);
  host.bundle_open = true;
  {
    ProbeOperation op(host, ProbeOperation::Throw::kNothing);
    EXPECT_EQ(host.live, 0);
  }
  EXPECT_EQ(host.live, 0);
}

TEST(CNBSTSSVCTest, ExecuteSendsNothingAfterAnEarlierFailure) {
  FakeHost host;
  ProbeOperation op(host, ProbeOperation::Throw::kNothing);
  op.Fail(-7);
  EXPECT_EQ(op.Execute(), -7);
  EXPECT_EQ(host.runs, 0);
  ProbeOperation good(host, ProbeOperation::Throw::kNothing);
  host.executer_rc = -3;
  EXPECT_EQ(good.Execute(), -3);
  EXPECT_EQ(good.GetResultCode(), -3);
  EXPECT_EQ(host.runs, 1);
}

TEST(CNBSTSSVCTest, ConversionExceptionsBecomeANegativeStatusAtTheBoundary) {
  FakeHost host;
  for (auto what : {ProbeOperation::Throw::kAssertion, ProbeOperation::Throw::kStd}) {
    CNBGError::Current().Clear();
    ProbeOperation op(host, what);
    const int rc = op.RunProcessOutput();
    EXPECT_LT(rc, 0);
    EXPECT_EQ(op.GetResultCode(), rc);
    EXPECT_FALSE(std::string(CNBGError::Current().GetLastErrorText().Cstr()).empty());
  }
  ProbeOperation fine(host, ProbeOperation::Throw::kNothing);
  EXPECT_EQ(fine.RunProcessOutput(), 0);
}

// The request of an operation without a stub: its prepared text, checked against its count.
TEST(CNBSTSSVCTest, AnOwnRequestNeedsItsPreparedTextWithTheRightSeparators) {
  struct OwnRequest : CNBSTSSVCwithServerReply {
    OwnRequest(INBSOperationHost& host, Comm_server_block* block, int send_rc)
        : CNBSTSSVCwithServerReply(host, Stringic(), block), send_rc(send_rc) {
      SetRequest("TSSVCOwn", nullptr, nullptr);
    }
    void Prepare(const char* text, int count) {
      m_preparedText = text;
      m_preparedParms = count;
    }
    int SendRequest() override {
      ++sent;
      return send_rc;
    }
    int send_rc;
    int sent = 0;
  };
  const struct {
    const char* text;  // null: none prepared
    int count;
    int send_rc;
    int rc;
    const char* error;  // the start of the block's error text ("": untouched)
    int sent;
  } kCases[] = {
      {nullptr, 0, 0, -1, "Internal Error (3604)", 0},
      {"Name=a|Safe=b|", 1, 0, -1, "QELCM068S", 0},
      {"Name=a|Safe=b|", 2, 0, 0, "", 1},
      {"Name=a|Safe=b|", 2, 5, -1, "", 1},
  };
  FakeHost host;
  for (const auto& c : kCases) {
    Comm_server_block block;
    std::strcpy(block.szSeparator, "|");
    OwnRequest op(host, &block, c.send_rc);
    if (c.text != nullptr) {
      op.Prepare(c.text, c.count);
    }
    EXPECT_EQ(op.RunOwnRequest(), c.rc) << (c.text != nullptr ? c.text : "none") << c.count;
    EXPECT_EQ(std::string(block.szErrorText).substr(0, std::strlen(c.error)), c.error);
    EXPECT_EQ(op.sent, c.sent);
  }
}

// The instance's one-shot server-reply callback: taken by the next operation with a reply,
// which hands it that reply and answers its result; an operation without one leaves it set.
TEST(CNBSTSSVCTest, TheServerReplyCallbackRunsOnceWithTheReply) {
  static void* seen = nullptr;
  static int calls = 0;
  seen = nullptr;
  calls = 0;
  FakeHost host;
  host.reply_callback = [](void* reply) {
    seen = reply;
    ++calls;
    return 17;
  };
  struct Plain : CNBSTSSVC {
    explicit Plain(INBSOperationHost& host) : CNBSTSSVC(host, Stringic(), nullptr) {}
    int ProcessOutput() override { return 0; }
  };
  Plain plain(host);
  EXPECT_EQ(plain.RunServerReplyCallback(), 0);
  EXPECT_NE(host.reply_callback, nullptr) << "an operation without a reply takes nothing";
  ProbeOperation op(host, ProbeOperation::Throw::kNothing);
  EXPECT_EQ(op.RunServerReplyCallback(), 17);
  EXPECT_EQ(seen, &op.GetServiceOutput());
  EXPECT_EQ(op.RunServerReplyCallback(), 0) << "one-shot";
  EXPECT_EQ(calls, 1);
}

TEST(CNBSTSSVCTest, BundleHeaderNameIsCutToNineCharacters) {
  struct HeaderOperation : ProbeOperation {
    using ProbeOperation::ProbeOperation;
    void Header(const char* name) { SetBundleHeader(0x20003, 12, name); }
  };
  FakeHost host;
  HeaderOperation op(host, ProbeOperation::Throw::kNothing);
  op.Header("ABCDEFGHIJKL");
  const uint8_t* ids = op.GetServiceContext().RequestIds;
  int16_t type = 0;
  int16_t number = 0;
  std::memcpy(&type, ids, 2);
  std::memcpy(&number, ids + 2, 2);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(number, 12);
  EXPECT_STREQ(reinterpret_cast<const char*>(ids + 4), "ABCDEFGHI");
}

TEST(CNBSTSSVCTableTest, EveryClassHasOneRowAndBuiltRowsNameARealStub) {
  std::set<std::string_view> classes;
  // A name belongs to one class, and to the classes of its family (the extended search logs
  // as the search it extends); the empty-object stores log as the store they are.
  std::map<std::string_view, std::string_view> names;
  const std::set<std::string_view> stores_of_empty_objects = {"CNBSTSSVCFileCreate",
                                                              "CNBSTSSVCAccountCreate"};
  int compiled = 0;
  for (const OperationRow& row : kOperationRows) {
    EXPECT_TRUE(classes.insert(row.class_name).second) << row.class_name;
    EXPECT_EQ(std::string_view(row.class_name).substr(0, 9), "CNBSTSSVC") << row.class_name;
    if (row.operation_name == nullptr) {
      EXPECT_NE(row.area, nullptr) << row.class_name;
      continue;
    }
    const auto [first, inserted] = names.emplace(row.operation_name, row.class_name);
    const bool empty_store = std::string_view(row.operation_name) == "TSSVCFileStore" &&
                             (stores_of_empty_objects.count(row.class_name) != 0 ||
                              stores_of_empty_objects.count(first->second) != 0);
    EXPECT_TRUE(inserted || empty_store ||
                std::string_view(row.class_name).starts_with(first->second))
        << row.operation_name << " of " << row.class_name << " and " << first->second;
    if (!row.compiled) {
      continue;
    }
    ++compiled;
    bool found = false;
    for (const StubServiceInfo* stub : kVaultServiceStubs) {
      found = found || std::string_view(stub->stub) == row.stub;
    }
    EXPECT_TRUE(found) << row.class_name << " names the stub " << row.stub;
  }
  EXPECT_EQ(classes.size(), 167u);
  EXPECT_GT(compiled, 0);
}

// A row without an operation name is a class written by hand (a base or a class of its own),
// which is built and runs; no row waits for a stub or records any more.
TEST(CNBSTSSVCTableTest, RowsWithoutAnOperationAreTheHandWrittenClasses) {
  std::set<std::string_view> hand_written;
  for (const OperationRow& row : kOperationRows) {
    EXPECT_EQ(row.compiled, row.operation_name != nullptr) << row.class_name;
    if (row.operation_name == nullptr) {
      hand_written.insert(row.class_name);
    }
  }
  const std::set<std::string_view> expected = {"CNBSTSSVCBundleExecute", "CNBSTSSVCImpersonate",
                                               "CNBSTSSVCStoreObjectMem"};
  EXPECT_EQ(hand_written, expected);
  static_assert(sizeof(CNBSTSSVCBundleExecute) > 0 && sizeof(CNBSTSSVCImpersonate) > 0 &&
                sizeof(CNBSTSSVCStoreObjectMem) > 0);
}

TEST(CNBSTSSVCTest, CurrentOperationIsPerThreadAndClearedWithTheOperation) {
  FakeHost host;
  EXPECT_EQ(CNBSTSSVC::GetCurrentOperation(), nullptr);
  {
    ProbeOperation op(host, ProbeOperation::Throw::kNothing);
    CNBSTSSVC::SetCurrentOperation(&op);
    EXPECT_EQ(CNBSTSSVC::GetCurrentOperation(), &op);
  }
  EXPECT_EQ(CNBSTSSVC::GetCurrentOperation(), nullptr);
}

}  // namespace
