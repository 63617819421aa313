// The procedural layer of the regular-expression cache: one record per compiled pattern, over
// PCRE2 (8-bit code units, byte mode).
//
//   NBRegExpData* re = nullptr;
//   if (NBRegExpCompile("^ab", 0, &re) == 0) {
//     int found = 0;
//     if (NBRegExpMatch(re, "abc", &found) == 0 && found == 1) { ... }
//   }
//   NBRegExpFree(&re);   // also after a failed compile: the record is handed back regardless
//
// Results: 0 success; -1 a required argument is missing; -2 out of memory; -3 a PCRE2 failure
// (a compile error, the capture-count query, or a match error), after which the record's
// result code and texts tell which. A match is bounded: PCRE2's match limit and depth limit are
// set explicitly (kNBRegExpMatchLimit, kNBRegExpDepthLimit), so a pattern that backtracks
// without end fails with -3 instead of hanging. No lock: a record serves one match at a time.
#ifndef NIMBRAGENERIC_ACCESSCONTROL_NBREGEXP_H_
#define NIMBRAGENERIC_ACCESSCONTROL_NBREGEXP_H_

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <cstdint>

// Calls of the matching engine per match, and depth of its backtracking. Rule patterns are short
// and their subjects are request values: a sound pattern needs a tiny fraction of either, while
// a runaway one hits the bound within milliseconds.
inline constexpr uint32_t kNBRegExpMatchLimit = 1000000;
inline constexpr uint32_t kNBRegExpDepthLimit = 10000;

// Size of each text of a record; texts are cut to one less and always terminated.
inline constexpr int kNBRegExpTextSize = 250;

struct NBRegExpData {
  pcre2_code* compiled = nullptr;  // null until a compile succeeds
  int32_t result_code = 0;         // the code of the last failure
  char message[kNBRegExpTextSize] = {};
  // "<message>. (Code: <result>, Internal code: <code>, File: <source>, Line: <line>)"
  char detailed_message[kNBRegExpTextSize] = {};
};

// Makes a zero-filled record, stores it in |*out| at once (so the caller gets it also when the
// compile fails, and frees it with NBRegExpFree), and compiles |pattern| with the PCRE2 option
// bits |options| into it. -1 for a missing pattern or |out|.
int NBRegExpCompile(const char* pattern, uint32_t options, NBRegExpData** out);

// Compiles |pattern| into |data|, releasing the pattern it held.
int NBRegExpSetPattern(NBRegExpData* data, const char* pattern, uint32_t options);

// Searches the compiled pattern anywhere in |subject| (up to its terminating zero; anchored only
// if the pattern says so). |*out_found| becomes 1 when found, else 0; a missing argument gives
// -1 and leaves it untouched.
int NBRegExpMatch(NBRegExpData* data, const char* subject, int* out_found);

// Releases the record in |*holder| and its compiled pattern and clears the holder. -1 when the
// holder or the record is missing.
int NBRegExpFree(NBRegExpData** holder);

#endif  // NIMBRAGENERIC_ACCESSCONTROL_NBREGEXP_H_
