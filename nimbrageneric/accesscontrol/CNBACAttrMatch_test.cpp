// Matching rule attributes against request values, and merging rule attributes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nimbrageneric/accesscontrol/CNBACAttrBag.h"
#include "nimbrageneric/accesscontrol/CNBACAttrFactory.h"
#include "nimbrageneric/accesscontrol/CNBACAttrNumber.h"
#include "nimbrageneric/accesscontrol/CNBACAttrString.h"
#include "nimbrageneric/accesscontrol/CNBACException.h"
#include "nimbrageneric/accesscontrol/NBACLib.h"
#include "nimbrageneric/accesscontrol/NBACTrace.h"

namespace {

class CNBACAttrMatchTest : public ::testing::Test {
 protected:
  void SetUp() override { NBACLibInitialize(); }
  void TearDown() override {
    NBACSetTrace(0, nullptr);
    NBACLibTerminate();
  }
};

std::unique_ptr<CNBACAttrNumber> Num(const char* name, int32_t op, int64_t value) {
  return std::make_unique<CNBACAttrNumber>(name, op, value);
}
std::unique_ptr<CNBACAttrString> Str(const char* name, int32_t op, const char* value) {
  return std::make_unique<CNBACAttrString>(name, op, value);
}
// A bag of type 5 (a resource bag) holding |children|.
CNBACAttrBag Bag(std::vector<std::unique_ptr<CNBACBaseAttr>> children) {
  CNBACAttrBag bag("ResourceBag", kNBACTypeResourceBag);
  for (auto& child : children) {
    bag.Add(std::move(child));
  }
  return bag;
}
template <typename... T>
std::vector<std::unique_ptr<CNBACBaseAttr>> Attrs(std::unique_ptr<T>... attrs) {
  std::vector<std::unique_ptr<CNBACBaseAttr>> list;
  (list.push_back(std::move(attrs)), ...);
  return list;
}

// The code and extended code of the CNBACException |action| throws.
std::pair<int, int> FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CNBACException& e) {
    return {e.GetCode(), e.GetCodeEx()};
  }
  return {-100, -100};
}

TEST_F(CNBACAttrMatchTest, NumbersByEveryOperator) {
  const struct {
    int32_t op;
    int64_t rule;
    int64_t value;
    bool matches;
  } cases[] = {
      {kNBACOpEq, 5, 5, true},         {kNBACOpEq, 5, 6, false},
      {kNBACOpNe, 5, 6, true},         {kNBACOpNe, 5, 5, false},
      {kNBACOpIEq, 5, 5, false},       {kNBACOpINe, 5, 6, false},
      {kNBACOpRegExp, 5, 5, false},    {kNBACOpGt, -1, 0, true},  // signed
      {kNBACOpGt, 0, 0, false},        {kNBACOpGte, 0, 0, true},
      {kNBACOpGte, 0, -1, false},      {kNBACOpLt, 0, -1, true},
      {kNBACOpLt, 0, 0, false},        {kNBACOpLte, 0, 0, true},
      {kNBACOpLte, -1, 0, false},      {kNBACOpBitAnd, 5, 0, true},
      {kNBACOpBitAnd, 5, 1, true},     {kNBACOpBitAnd, 5, 4, true},
      {kNBACOpBitAnd, 5, 5, true},     {kNBACOpBitAnd, 5, 2, false},
      {kNBACOpBitAnd, 5, 7, false},    {kNBACOpYesNoDeny, 1, 1, false},
      {kNBACOpConcat, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " rule " << c.rule << " value "
                                    << c.value);
    EXPECT_EQ(Num("n", c.op, c.rule)->Match(*Num("n", kNBACOpEq, c.value)), c.matches);
  }
}

TEST_F(CNBACAttrMatchTest, StringsByEveryOperator) {
  const struct {
    int32_t op;
    const char* rule;
    const char* value;
    bool matches;
  } cases[] = {
      {kNBACOpEq, "Admin", "Admin", true},     {kNBACOpEq, "Admin", "ADMIN", false},
      {kNBACOpEq, "Admin", "Admins", false},   {kNBACOpNe, "Admin", "Admins", true},
      {kNBACOpNe, "Admin", "Admin", false},    {kNBACOpIEq, "Admin", "ADMIN", true},
      {kNBACOpIEq, "Admin", "ADMINS", false},  {kNBACOpINe, "Admin", "ADMINS", true},
      {kNBACOpINe, "Admin", "aDMIN", false},   {kNBACOpRegExp, "^ab", "abc", true},
      {kNBACOpRegExp, "^ab", "cab", false},    {kNBACOpRegExp, "b", "abc", true},
      {kNBACOpRegExp, "^a.c$", "ABC", false},  {kNBACOpGt, "b", "c", false},
      {kNBACOpGte, "b", "b", false},           {kNBACOpLt, "b", "a", false},
      {kNBACOpLte, "b", "b", false},           {kNBACOpBitAnd, "b", "b", false},
      {kNBACOpYesNoDeny, "b", "b", false},     {kNBACOpConcat, "b", "b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " rule " << c.rule << " value "
                                    << c.value);
    EXPECT_EQ(Str("s", c.op, c.rule)->Match(*Str("s", kNBACOpEq, c.value)), c.matches);
  }
}

TEST_F(CNBACAttrMatchTest, TypesMustAgree) {
  using Codes = std::pair<int, int>;
  EXPECT_EQ(FailureOf([] { Num("n", kNBACOpEq, 1)->Match(*Str("n", kNBACOpEq, "1")); }),
            Codes(kNBACErrTypeMismatch, kNBACTypeString));
  EXPECT_EQ(FailureOf([] { Str("n", kNBACOpEq, "1")->Match(*Num("n", kNBACOpEq, 1)); }),
            Codes(kNBACErrTypeMismatch, kNBACTypeNumeric));
  EXPECT_EQ(FailureOf([] { Bag({}).Match(CNBACAttrBag()); }),
            Codes(kNBACErrTypeMismatch, kNBACTypeBag));
  EXPECT_EQ(FailureOf([] { Num("n", kNBACOpYesNoDeny, 1)->Merge(Str("n", kNBACOpEq, "").get()); }),
            Codes(kNBACErrTypeMismatch, kNBACTypeString));
  // MatchesValue asks first, so a value of another type simply does not satisfy.
  EXPECT_FALSE(Num("n", kNBACOpEq, 1)->MatchesValue(*Str("n", kNBACOpEq, "1")));
  EXPECT_FALSE(Num("n", kNBACOpEq, 1)->MatchesValue(*Num("m", kNBACOpEq, 1)));
  EXPECT_TRUE(Num("n", kNBACOpEq, 1)->MatchesValue(*Num("N", kNBACOpEq, 1)));
}

// A pattern that does not compile, or whose match runs away, is a failure every time it is
// asked, never a match and never a hang.
TEST_F(CNBACAttrMatchTest, BadPatternsFailEachTime) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(Str("s", kNBACOpRegExp, "a(b")->Match(*Str("s", kNBACOpEq, "a(b")),
                 CNBRegExpCacheException);
  }
  const std::string subject = std::string(40, 'a') + "!";
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(FailureOf([&] {
                Str("s", kNBACOpRegExp, "(a+)+$")->Match(*Str("s", kNBACOpEq, subject.c_str()));
              }),
              std::make_pair(static_cast<int>(kNBACErrRegExp), -3));
  }
  EXPECT_EQ(CNBACAttrFactory::GetInstance()->GetRegExpCache().Size(), 1u);
}

TEST_F(CNBACAttrMatchTest, BagsMatchChildByChild) {
  const CNBACAttrBag rule = Bag(Attrs(Num("a", kNBACOpEq, 1), Num("b", kNBACOpEq, 2)));
  const struct {
    const char* what;
    CNBACAttrBag request;
    bool matches;
  } cases[] = {
      {"names ignore case, extra values pass",
       Bag(Attrs(Num("A", kNBACOpEq, 1), Num("b", kNBACOpEq, 2), Num("c", kNBACOpEq, 3))), true},
      {"b is not satisfied",
       Bag(Attrs(Num("a", kNBACOpEq, 1), Num("a", kNBACOpEq, 7), Num("b", kNBACOpEq, 3))), false},
      {"a later value of the name satisfies",
       Bag(Attrs(Num("a", kNBACOpEq, 7), Num("a", kNBACOpEq, 1), Num("b", kNBACOpEq, 2))), true},
      {"b is missing", Bag(Attrs(Num("a", kNBACOpEq, 1), Num("c", kNBACOpEq, 2))), false},
      {"a value of another type does not satisfy",
       Bag(Attrs(Str("a", kNBACOpEq, "1"), Num("b", kNBACOpEq, 2))), false},
      {"empty request", Bag({}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rule.Match(c.request), c.matches);
  }
  // No rule children: every request bag of the type matches, the empty one too.
  EXPECT_TRUE(Bag({}).Match(Bag({})));
  EXPECT_TRUE(Bag({}).Match(cases[0].request));
  // Two rule children of one name may be satisfied by the same value; nested bags match too.
  EXPECT_TRUE(Bag(Attrs(Num("a", kNBACOpGt, 0), Num("a", kNBACOpLt, 5)))
                  .Match(Bag(Attrs(Num("a", kNBACOpEq, 3)))));
  auto inner = std::make_unique<CNBACAttrBag>("inner", kNBACTypeBag);
  inner->Add(Str("s", kNBACOpIEq, "x"));
  auto value = std::make_unique<CNBACAttrBag>("INNER", kNBACTypeBag);
  value->Add(Str("S", kNBACOpEq, "X"));
  EXPECT_TRUE(Bag(Attrs(std::move(inner))).Match(Bag(Attrs(std::move(value)))));
}

TEST_F(CNBACAttrMatchTest, NumbersMergeAsAllowDenyOrNeither) {
  const struct {
    int32_t op;
    int64_t own;
    int64_t other;
    int64_t result;
  } cases[] = {
      {kNBACOpYesNoDeny, 3, 2, 2}, {kNBACOpYesNoDeny, 2, 1, 1}, {kNBACOpYesNoDeny, 1, 2, 1},
      {kNBACOpYesNoDeny, 3, 3, 3}, {kNBACOpYesNoDeny, 3, 5, 3}, {kNBACOpYesNoDeny, 5, 3, 5},
      {kNBACOpEq, 3, 1, 3},  // only YesNoDeny merges
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.own << " with " << c.other);
    auto own = Num("n", c.op, c.own);
    own->Merge(Num("n", kNBACOpEq, c.other).get());
    EXPECT_EQ(own->GetValue(), c.result);
  }
  auto own = Num("n", kNBACOpYesNoDeny, 3);
  own->Merge(nullptr);
  EXPECT_EQ(own->GetValue(), 3);
}

TEST_F(CNBACAttrMatchTest, StringsMergeByConcatenation) {
  const struct {
    int32_t op;
    const char* own;
    const char* other;
    const char* result;
  } cases[] = {
      {kNBACOpConcat, "x", "y", "x|y"},
      {kNBACOpConcat, "", "y", "|y"},
      {kNBACOpConcat, "x", "", "x"},
      {kNBACOpEq, "x", "y", "x"},  // only Concat merges
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.own << " with " << c.other);
    auto own = Str("s", c.op, c.own);
    own->Merge(Str("s", kNBACOpEq, c.other).get());
    EXPECT_STREQ(own->GetValue().Cstr(), c.result);
  }
}

TEST_F(CNBACAttrMatchTest, BagsMergeIntoTheChildOfExactlyTheName) {
  CNBACAttrBag own = Bag(Attrs(Num("A", kNBACOpYesNoDeny, 3), Num("a", kNBACOpYesNoDeny, 3)));
  own.Merge(nullptr);
  const CNBACAttrBag other = Bag(Attrs(Num("A", kNBACOpEq, 1), Str("s", kNBACOpEq, "v")));
  own.Merge(&other);
  ASSERT_EQ(own.GetChildren().size(), 3u);
  int64_t value = 0;
  EXPECT_TRUE(own.FindNumber("A", &value));
  EXPECT_EQ(value, 1);  // merged into "A"
  EXPECT_TRUE(own.FindNumber("a", &value));
  EXPECT_EQ(value, 3);  // not into "a"
  MuscleString text;
  EXPECT_TRUE(own.FindString("s", &text));
  EXPECT_STREQ(text.Cstr(), "v");  // added as a clone: the other bag keeps its own
  EXPECT_EQ(other.GetChildren().size(), 2u);

  // A child of another type under the same name fails; what was merged before stays.
  CNBACAttrBag mixed = Bag(Attrs(Num("a", kNBACOpYesNoDeny, 3), Num("b", kNBACOpYesNoDeny, 3)));
  const CNBACAttrBag bad = Bag(Attrs(Num("a", kNBACOpEq, 2), Str("b", kNBACOpEq, "x")));
  EXPECT_EQ(FailureOf([&] { mixed.Merge(&bad); }).first, kNBACErrTypeMismatch);
  EXPECT_TRUE(mixed.FindNumber("a", &value));
  EXPECT_EQ(value, 2);
}

std::vector<std::string>* g_trace = nullptr;
void Collect(const char* text) { g_trace->push_back(text); }

std::vector<std::string> Heads(const std::vector<std::string>& trace) {
  std::vector<std::string> heads;
  for (const std::string& text : trace) {
    heads.push_back(text.substr(0, text.find('\n')));
  }
  return heads;
}

TEST_F(CNBACAttrMatchTest, BagStepsGoToTheTraceWhenAsked) {
  std::vector<std::string> trace;
  g_trace = &trace;
  const CNBACAttrBag rule = Bag(Attrs(Num("b", kNBACOpEq, 2)));
  const CNBACAttrBag request = Bag(Attrs(Num("a", kNBACOpEq, 1), Num("b", kNBACOpEq, 2)));
  NBACSetTrace(1, Collect);  // another flag: nothing
  EXPECT_TRUE(rule.Match(request));
  EXPECT_TRUE(trace.empty());

  NBACSetTrace(kNBACTraceBags, Collect);
  EXPECT_EQ(NBACGetTraceSink(), &Collect);
  EXPECT_TRUE(rule.Match(request));
  EXPECT_EQ(Heads(trace), (std::vector<std::string>{"### Checking attribute:",
                                                    "### skipping value:",
                                                    "### compare value name:",
                                                    "### compare result:true value:"}));
  EXPECT_EQ(trace[1], "### skipping value:\na");
  EXPECT_EQ(trace[3], "### compare result:true value:\n" + std::string(request.GetChildren()
                                                                            .rbegin()
                                                                            ->get()
                                                                            ->Dump()
                                                                            .Cstr()));
  trace.clear();
  CNBACAttrBag own = Bag(Attrs(Num("b", kNBACOpYesNoDeny, 3)));
  own.Merge(&request);
  EXPECT_EQ(Heads(trace),
            (std::vector<std::string>{"### Processing attribute:", "### Processing attribute:",
                                      "### Merging:", "### Merging with:",
                                      "### Merging result:"}));
  g_trace = nullptr;
}

}  // namespace
