#include "nimbraserver/operations/NormalizeLogOutputList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/RecordsTestSupport.h"

namespace {

// An action table where each code 1..26 is of the kind of the same number (code 0: no kind),
// laid out as that kind is; code 8 is an alert.
int TestKind(int code) { return code >= 1 && code <= 26 ? code : 0; }
int TestFlag(int code) { return code == 8 ? 1 : 0; }
const AuditActionText& TestText(int code) { return audit_kind_text(TestKind(code)); }
const char* TestName(int code) { return code == 7 ? "Retrieve" : code == 8 ? "Return" : "Act"; }
constexpr AuditActionLookup kTestActions = {&TestKind, &TestFlag, &TestText, &TestName};

std::string Text(CNBGI18NString& s) { return s.GetUTF8() != nullptr ? s.GetUTF8() : ""; }

struct ParseCase {
  const char* what;
  int code;
  const char* text;
  int rc;
  const char* user;
  const char* safe;
  const char* info1;
  int32_t info1_type;
  const char* note;
};

TEST(ParseAuditMessage, UnpacksTheFieldsOfTheKind) {
  const ParseCase cases[] = {
      {"user, safe and file", 4, "U=alice/S=Payroll/F=Root\\a.txt", 0, "alice", "Payroll",
       "Root\\a.txt", 3, ""},
      {"an empty user field is skipped, the rest still read", 4, "U=/S=Payroll/F=Root\\b", 0, "",
       "Payroll", "Root\\b", 3, ""},
      {"tags compare without case", 2, "u=bob/s=HR", 0, "bob", "HR", "", 0, ""},
      {"the note runs to the end, separators and all", 13, "U=a/S=s/I=7/N=x/y", 0, "a", "s", "",
       0, "x/y"},
      {"a line end in a note keeps its length", 13, "U=a/S=s/I=7/N=one\r\ntwo", 0, "a", "s", "",
       0, "one  two"},
      {"an allow rule of kind 21", 21, "U=a/S=s/F=f/Ur=r/x/Ef=1", 0, "a", "s", "f", 3, "Allow"},
      {"a deny rule of kind 26", 26, "U=a/S=s/F=f/Ur=r/Ru=5/Ef=0/Rsc=z", 0, "a", "s", "f", 3,
       "Deny"},
      {"the separator of kind 22", 22, "U=a\x1eS=s\x1e" "F=f\x1e" "Ed=e\x1eR=why", 0, "a", "s",
       "f", 3, "why"},
      {"a text of a time kind", 5, "U=a/T=noon", 0, "a", "", "noon", 4, ""},
      {"an action of no kind", 0, "U=a", -1, "", "", "", 0, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    AuditParameters p;
    const SNBGRelatedObjectIds ids = {11, 22, 33, 44, 55};
    EXPECT_EQ(ParseAuditMessage(c.code, c.text, ids, p, kTestActions), c.rc);
    EXPECT_EQ(p.UserName, c.user);
    EXPECT_EQ(p.SafeName, c.safe);
    EXPECT_EQ(p.Info1, c.info1);
    EXPECT_EQ(p.Info1Type, c.info1_type);
    EXPECT_EQ(p.Note, c.note);
  }
}

TEST(ParseAuditMessage, TakesTheIdsThatTheActionTypes) {
  AuditParameters p;
  const SNBGRelatedObjectIds ids = {11, 22, -1, -1, -1};
  ASSERT_EQ(ParseAuditMessage(4, "U=alice/S=Payroll/F=f", ids, p, kTestActions), 0);
  EXPECT_EQ(p.SafeId, 11);   // kind 4: id 0 is a safe
  EXPECT_EQ(p.Info1Id, 22);  // id 1 a file
  EXPECT_EQ(p.RequestId, "-1");
  EXPECT_EQ(ParseAuditMessage(4, nullptr, ids, p, kTestActions), -1);
  EXPECT_EQ(ParseAuditMessage(0, "U=a", ids, p, kTestActions), -1);
  EXPECT_EQ(p.Display, "Unknown Message");
}

struct Rec {
  int code;
  const char* text;
  int64_t id;
};

std::unique_ptr<SNBGLogOutputList> ListOf(const std::vector<Rec>& recs) {
  auto list = std::make_unique<SNBGLogOutputList>();
  int32_t time = 1000;
  for (const Rec& r : recs) {
    auto record = std::make_unique<SNBGLogOutput>();
    record->MsgCode = r.code;
    record->Msg.AssignUTF8(r.text);
    record->RecordId = r.id;
    record->Time = time++;
    record->TempIDsVec = {7, 8, -1, -1, -1};
    list->LogOutputs.push_back(record.release());
  }
  return list;
}

std::vector<int64_t> Ids(const SNBGLogOutputList& list) {
  std::vector<int64_t> ids;
  for (const SNBGLogOutput* r : list.LogOutputs) {
    ids.push_back(r->RecordId);
  }
  return ids;
}

const BINVERSIONINFO kVault1201 = {12, 1, 0, 0};

// The records' texts need the Unicode layer.
using NormalizeLogOutputListTest = records_test::RecordsTest;

TEST_F(NormalizeLogOutputListTest, JoinsThePairedHalvesOfOneUser) {
  auto list = ListOf({{7, "U=alice/S=Payroll/F=Root\\a", 1}, {8, "U=ALICE/S=Payroll/F=Root\\b", 2},
                      {4, "U=bob/S=HR/F=c", 3}});
  NormalizeLogOutputList(*list, nullptr, &kVault1201, kTestActions);
  ASSERT_EQ(Ids(*list), (std::vector<int64_t>{2, 3}));
  SNBGLogOutput& joined = *list->LogOutputs[0];
  EXPECT_EQ(joined.MsgCode, 7);  // the first half's columns
  EXPECT_EQ(joined.Time, 1000);
  EXPECT_EQ(Text(joined.Msg), "Retrieve");
  EXPECT_EQ(Text(joined.Info1), "Root\\a");
  EXPECT_EQ(Text(joined.Info2), "Root\\b");  // the second half's file
  EXPECT_FALSE(joined.bAlert);
  EXPECT_STREQ(joined.RecordUniqueID.Cstr(), "7,1000,2");
  EXPECT_FALSE(list->EndOfData);  // never the end for a file, safe or user log
}

TEST_F(NormalizeLogOutputListTest, ReverseOrderJoinsTheSecondHalfFirst) {
  SNBGSumLogParms sum;
  sum.LogSumOptions = 0x1;
  sum.MaxRecordsToOutput = -1;
  auto list = ListOf({{8, "U=alice/S=P/F=b", 5}, {7, "U=alice/S=P/F=a", 4}});
  NormalizeLogOutputList(*list, &sum, &kVault1201, kTestActions);
  ASSERT_EQ(Ids(*list), (std::vector<int64_t>{5}));
  EXPECT_EQ(list->LogOutputs[0]->MsgCode, 7);
  EXPECT_EQ(Text(list->LogOutputs[0]->Info1), "a");
  EXPECT_EQ(Text(list->LogOutputs[0]->Info2), "b");
  EXPECT_TRUE(list->EndOfData);

  // Halves of two users stay two records.
  list = ListOf({{8, "U=alice/S=P/F=b", 5}, {7, "U=carol/S=P/F=a", 4}});
  NormalizeLogOutputList(*list, &sum, &kVault1201, kTestActions);
  ASSERT_EQ(Ids(*list), (std::vector<int64_t>{5, 4}));
  EXPECT_EQ(Text(list->LogOutputs[0]->UserName), "alice");
  EXPECT_TRUE(list->LogOutputs[0]->bAlert);
}

TEST_F(NormalizeLogOutputListTest, ALoneFirstHalfAtTheEndWaitsForItsPartner) {
  SNBGSumLogParms sum;
  sum.MaxRecordsToOutput = 10;
  auto list = ListOf({{4, "U=a/S=s/F=f", 1}, {7, "U=a/S=s/F=g", 2}});
  NormalizeLogOutputList(*list, &sum, &kVault1201, kTestActions);
  EXPECT_EQ(Ids(*list), (std::vector<int64_t>{1}));
  EXPECT_FALSE(list->EndOfData);  // a record was held back

  sum.MaxRecordsToOutput = -1;
  list = ListOf({{4, "U=a/S=s/F=f", 1}, {7, "U=a/S=s/F=g", 2}});
  NormalizeLogOutputList(*list, &sum, &kVault1201, kTestActions);
  EXPECT_TRUE(list->EndOfData);

  // Alone in the list, it stays.
  sum.MaxRecordsToOutput = 10;
  list = ListOf({{7, "U=a/S=s/F=g", 2}});
  NormalizeLogOutputList(*list, &sum, &kVault1201, kTestActions);
  EXPECT_EQ(Ids(*list), (std::vector<int64_t>{2}));
  EXPECT_TRUE(list->EndOfData);  // fewer than asked for, none lost
}

TEST_F(NormalizeLogOutputListTest, DropsWhatDoesNotUnpackAndDatesTheUniqueIds) {
  auto list = ListOf({{0, "U=a", 1}, {4, "U=a/S=s/F=f", 2}});
  const BINVERSIONINFO v540 = {5, 40, 0, 0};
  NormalizeLogOutputList(*list, nullptr, &v540, kTestActions);
  ASSERT_EQ(Ids(*list), (std::vector<int64_t>{2}));
  EXPECT_STREQ(list->LogOutputs[0]->RecordUniqueID.Cstr(), "");
  const BINVERSIONINFO v550 = {5, 50, 0, 0};
  list = ListOf({{4, "U=a/S=s/F=f", 2}});
  NormalizeLogOutputList(*list, nullptr, &v550, kTestActions);
  EXPECT_STREQ(list->LogOutputs[0]->RecordUniqueID.Cstr(), "7,1000,2");
}

// Records normalised one at a time give what the whole list gives, in the same order and with
// the same end of data: pairs joined (in either order), halves of two users kept apart, what
// does not unpack dropped, a lone half at the end held back; and no record waits for longer
// than until the record after it comes.
TEST_F(NormalizeLogOutputListTest, RecordsNormalisedOneAtATimeGiveWhatTheWholeListGives) {
  const struct {
    const char* what;
    std::vector<Rec> records;
    int options;
    int32_t wanted;
  } kCases[] = {
      {"pairs, a plain record and a drop",
       {{7, "U=alice/S=P/F=a", 1},
        {8, "U=alice/S=P/F=b", 2},
        {0, "U=a", 3},
        {4, "U=bob/S=P/F=c", 4},
        {7, "U=carol/S=P/F=d", 5},
        {8, "U=dave/S=P/F=e", 6},
        {7, "U=erin/S=P/F=f", 7},
        {8, "U=erin/S=P/F=g", 8}},
       0,
       0},
      {"newest first, a lone half at the end",
       {{8, "U=a/S=s/F=b", 9}, {7, "U=a/S=s/F=a", 8}, {4, "U=a/S=s/F=f", 7}, {8, "U=a/S=s/F=g", 6}},
       0x1,
       10},
      {"a summary log that asked for everything",
       {{4, "U=a/S=s/F=f", 1}, {7, "U=a/S=s/F=g", 2}},
       0,
       -1},
      {"a drop first, then a half alone", {{0, "U=a", 1}, {7, "U=a/S=s/F=g", 2}}, 0, 10},
      {"nothing at all", {}, 0, 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SNBGSumLogParms sum;
    sum.LogSumOptions = c.options;
    sum.MaxRecordsToOutput = c.wanted;
    const SNBGSumLogParms* summary = c.wanted != 0 ? &sum : nullptr;
    auto whole = ListOf(c.records);
    NormalizeLogOutputList(*whole, summary, &kVault1201, kTestActions);

    auto one_by_one = ListOf(c.records);
    SNBGLogOutputList emitted;
    LogOutputNormalizer normalizer(
        summary, &kVault1201,
        [&](std::unique_ptr<SNBGLogOutput> r) { emitted.LogOutputs.push_back(r.release()); },
        kTestActions);
    for (SNBGLogOutput*& record : one_by_one->LogOutputs) {
      normalizer.Take(std::unique_ptr<SNBGLogOutput>(std::exchange(record, nullptr)));
    }
    one_by_one->LogOutputs.clear();
    emitted.EndOfData = normalizer.End();
    EXPECT_EQ(Ids(emitted), Ids(*whole));
    EXPECT_EQ(emitted.EndOfData, whole->EndOfData);
    for (size_t i = 0; i < emitted.LogOutputs.size() && i < whole->LogOutputs.size(); ++i) {
      EXPECT_EQ(Text(emitted.LogOutputs[i]->UserName), Text(whole->LogOutputs[i]->UserName));
      EXPECT_EQ(Text(emitted.LogOutputs[i]->Info2), Text(whole->LogOutputs[i]->Info2));
      EXPECT_EQ(emitted.LogOutputs[i]->MsgCode, whole->LogOutputs[i]->MsgCode);
    }
  }

  // Plain records: each goes on as soon as the next one comes.
  std::vector<Rec> plain;
  for (int64_t id = 1; id <= 50; ++id) {
    plain.push_back({4, "U=a/S=s/F=f", id});
  }
  auto list = ListOf(plain);
  size_t seen = 0;
  LogOutputNormalizer normalizer(
      nullptr, &kVault1201, [&](std::unique_ptr<SNBGLogOutput>) { ++seen; }, kTestActions);
  for (size_t taken = 0; taken < list->LogOutputs.size(); ++taken) {
    normalizer.Take(
        std::unique_ptr<SNBGLogOutput>(std::exchange(list->LogOutputs[taken], nullptr)));
    EXPECT_EQ(seen, taken);
  }
  list->LogOutputs.clear();
  EXPECT_FALSE(normalizer.End());
  EXPECT_EQ(seen, plain.size());
}

}  // namespace
