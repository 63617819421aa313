// CNBGI18NString against the same work done by raw ICU calls: the wrapper should cost little
// over ICU itself.
#include <benchmark/benchmark.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

constexpr const char* kShort = "Safe\\Folder";
constexpr const char* kLonger =
    "R\xC3\xA9sum\xC3\xA9 of the quarterly report for the \xC3\x89quipe in Z\xC3\xBCrich, "
    "folder 2026";
constexpr const char* kLongerOtherCase =
    "r\xC3\xA9SUM\xC3\xA9 OF THE QUARTERLY REPORT FOR THE \xC3\xA9QUIPE IN Z\xC3\x9CRICH, "
    "FOLDER 2026";

void StartLayer() { SNBGI18NGlobal::Start(SNBGI18NGlobal()); }

const char* TextOf(int64_t which) { return which == 0 ? kShort : kLonger; }

void BM_CompareIgnoreCase_Wrapper(benchmark::State& state) {
  StartLayer();
  CNBGI18NString a(kI18NEncodingUTF8, state.range(0) == 0 ? kShort : kLonger, 0);
  CNBGI18NString b(kI18NEncodingUTF8, state.range(0) == 0 ? "safe\\FOLDER" : kLongerOtherCase, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.Compare(b, true, -1, 0));
  }
}

void BM_CompareIgnoreCase_ICU(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale("en", "US"), status));
  collator->setStrength(icu::Collator::PRIMARY);
  icu::UnicodeString a = icu::UnicodeString::fromUTF8(state.range(0) == 0 ? kShort : kLonger);
  icu::UnicodeString b =
      icu::UnicodeString::fromUTF8(state.range(0) == 0 ? "safe\\FOLDER" : kLongerOtherCase);
  for (auto _ : state) {
    benchmark::DoNotOptimize(collator->compare(a, b, status));
  }
}

// Assignment alone: the wrapper parks the bytes and converts nothing.
void BM_AssignUTF8_Wrapper(benchmark::State& state) {
  StartLayer();
  CNBGI18NString s;
  const char* text = TextOf(state.range(0));
  for (auto _ : state) {
    s.AssignUTF8(text);
    benchmark::ClobberMemory();
  }
}

// Assignment followed by a use of the UTF-16 value: the conversion is paid.
void BM_AssignUTF8AndRead_Wrapper(benchmark::State& state) {
  StartLayer();
  CNBGI18NString s;
  const char* text = TextOf(state.range(0));
  for (auto _ : state) {
    s.AssignUTF8(text);
    benchmark::DoNotOptimize(s.GetUChars());
  }
}

void BM_AssignUTF8_ICU(benchmark::State& state) {
  icu::UnicodeString u;
  const char* text = TextOf(state.range(0));
  for (auto _ : state) {
    u = icu::UnicodeString::fromUTF8(text);
    benchmark::DoNotOptimize(u.getTerminatedBuffer());
  }
}

BENCHMARK(BM_CompareIgnoreCase_Wrapper)->Arg(0)->Arg(1);
BENCHMARK(BM_CompareIgnoreCase_ICU)->Arg(0)->Arg(1);
BENCHMARK(BM_AssignUTF8_Wrapper)->Arg(0)->Arg(1);
BENCHMARK(BM_AssignUTF8AndRead_Wrapper)->Arg(0)->Arg(1);
BENCHMARK(BM_AssignUTF8_ICU)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
