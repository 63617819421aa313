// The bundle execution's list of entries: each successful entry lets its collected operation
// read its reply (gated by the operation with the per-item option), each failure lists the
// bundle's message number and its own text, and a bundle begun on the vault lists only its
// first failure.
#include "nimbraserver/operations/CNBSTSSVCBundleExecute.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "qelglbl/requests/BUNDLEINFO.h"
#include "records/SNBGBundleRecords.h"
#include "testsupport/TestText.h"

namespace {

// A collected operation: counts its ProcessOutput calls; |gate| is what it answers the per-item
// question with.
class CollectedOperation : public CNBSTSSVC {
 public:
  CollectedOperation(INBSOperationHost& host, const char* name, int gate)
      : CNBSTSSVC(host, Stringic(), nullptr), gate_(gate) {
    SetRequest(name, nullptr, nullptr);
  }
  int ProcessOutput() override {
    ++outputs;
    return 0;
  }
  int ProcessReplyRecord(uint32_t index, uint32_t type, const void* data, uint32_t) override {
    asked.push_back({index, type, data});
    return gate_;
  }
  int outputs = 0;
  struct Question {
    uint32_t index;
    uint32_t type;
    const void* data;
  };
  std::vector<Question> asked;  // the per-item questions

 private:
  int gate_;
};

class BundleHost : public INBSOperationHost {
 public:
  bool IsBundleOpen() const override { return true; }
  void CountLiveOperation(int) override {}
  int RunExecuter(CNBSTSSVC&) override { return 0; }
  CNBSTSSVC* GetBundledOperation(int index) override {
    return index >= 0 && index < static_cast<int>(held.size()) ? held[index].get() : nullptr;
  }
  uint32_t GetInstanceOptions() override { return options; }
  std::vector<std::unique_ptr<CollectedOperation>> held;
  uint32_t options = 0;
};

using testsupport::Number;

class CNBSTSSVCBundleExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
  }
};

TEST_F(CNBSTSSVCBundleExecuteTest, EachEntryIsListedAndReadByItsOperation) {
  constexpr uint32_t kPerItem = 0x80;
  struct Entry {
    int result;
    const char* message;
    int gate;
  };
  struct Case {
    const char* what;
    const char* first_name;
    uint32_t options;
    std::vector<Entry> entries;
    const char* bundle_text;  // the block's error text after the run
    std::vector<int32_t> listed_rc;
    std::vector<std::string> listed_msg;
    std::vector<int> outputs;
  };
  const std::string closed = "QELTS023E Safe Payroll is closed.";
  const std::string foreign = "ABCDE123E Something else failed.";
  const Case cases[] = {
      {"a bundle of the client's lists every entry",
       "TSSVCSafeOpen",
       0,
       {{0, "", 1}, {-1, closed.c_str(), 1}, {-1, foreign.c_str(), 1}, {0, "", 0}},
       closed.c_str(),
       {0, Number("QELTS023E"), Number("QELTS023E"), 0},
       {"", closed, foreign, ""},
       {1, 0, 0, 1}},
      {"a block without a failure text leaves each failure its own code",
       "TSSVCSafeOpen",
       0,
       {{-1, closed.c_str(), 1}, {-1, foreign.c_str(), 1}},
       "",
       {Number("QELTS023E"), Number("NBSTM000S")},
       {closed, foreign},
       {0, 0}},
      {"a bundle begun on the vault lists its first failure only",
       "TSSVCBundleStart",
       0,
       {{0, "", 1}, {-1, closed.c_str(), 1}, {-1, foreign.c_str(), 1}},
       closed.c_str(),
       {0, Number("QELTS023E")},
       {"", closed},
       {1, 0, 0}},
      {"with the per-item option an operation that kept its reply is not asked again",
       "TSSVCSafeOpen",
       kPerItem,
       {{0, "", 1}, {0, "", 0}},
       "",
       {0, 0},
       {"", ""},
       {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BundleHost host;
    host.options = c.options;
    BUNDLEINFO bundle;
    Comm_server_block block;
    std::strcpy(block.szErrorText, c.bundle_text);
    bundle.pBlock = &block;
    ASSERT_TRUE(bundle.AllocEntries(static_cast<int>(c.entries.size())));
    for (size_t i = 0; i < c.entries.size(); ++i) {
      bundle.pEntries[i].iResult = c.entries[i].result;
      bundle.pEntries[i].Message.AssignUTF8(c.entries[i].message);
      host.held.push_back(std::make_unique<CollectedOperation>(
          host, i == 0 ? c.first_name : "TSSVCSafeOpen", c.entries[i].gate));
    }
    SNBGBundleResult result;
    CNBSTSSVCBundleExecute execute(host, bundle, &result);
    EXPECT_STREQ(execute.GetOperationName().Cstr(), "BundledTransactionsExecute");
    EXPECT_EQ(execute.ProcessOutput(), 0);
    ASSERT_EQ(result.TSSVCResultss.size(), c.listed_rc.size());
    for (size_t i = 0; i < c.listed_rc.size(); ++i) {
      EXPECT_EQ(result.TSSVCResultss[i]->Rc, c.listed_rc[i]) << i;
      EXPECT_EQ(std::string(result.TSSVCResultss[i]->Msg.Cstr()), c.listed_msg[i]) << i;
    }
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      EXPECT_EQ(host.held[i]->outputs, c.outputs[i]) << i;
      // The per-item question: index 0, type -1, no record.
      for (const auto& q : host.held[i]->asked) {
        EXPECT_EQ(q.index, 0u) << i;
        EXPECT_EQ(q.type, static_cast<uint32_t>(-1)) << i;
        EXPECT_EQ(q.data, nullptr) << i;
      }
      EXPECT_EQ(host.held[i]->asked.size(),
                (c.options & kPerItem) != 0 && c.entries[i].result == 0 ? 1u : 0u)
          << i;
    }
  }
}

// Without a host to run on, the direct run fails and keeps the failure as the result code.
TEST_F(CNBSTSSVCBundleExecuteTest, TheDirectRunIsTheHostsRun) {
  BundleHost host;
  BUNDLEINFO bundle;
  SNBGBundleResult result;
  CNBSTSSVCBundleExecute execute(host, bundle, &result);
  EXPECT_EQ(execute.ExecuteDirect(), -1);
  EXPECT_EQ(execute.GetResultCode(), -1);
  EXPECT_EQ(execute.ProcessOutput(), 0);
  EXPECT_TRUE(result.TSSVCResultss.empty());
}

}  // namespace
