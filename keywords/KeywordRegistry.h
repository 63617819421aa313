// KeywordRegistry: the keyword name and number-text tables and the lookups between names,
// numbers and number texts.
//
//   char text[kKeywordNumberTextMinSize] = "";
//   KeywordNameToNumberText("safename", text, sizeof(text));           // text = "1"
//   KeywordNameToNumberTextForVault("OperationReason", vault_version, text, sizeof(text));
//   char name[kKeywordNameSlotSize];
//   if (KeywordNumberTextToName("367", name, sizeof(name)) != nullptr) { ... "UserTimeOut" ... }
//   request += KeywordNumberTextTable[TSSVCKEYWORD_SAFENAME_ASSIGN_CLASS::kNumber];   // "1"
//
// Both tables hold every keyword of keywords/Keywords.def from the start of the process (they
// are constant-initialised), so a lookup made from any static initialiser already sees them.
// After start-up the tables are only read, from any thread, without locks.
//
// Name lookups ignore ASCII letter case and scan the slots upward, so of two names that differ
// only in case the lower number wins, and a name whose slot a later keyword took is not found.
// A failed name lookup leaves the output untouched: callers see failure by the unchanged buffer.
#ifndef KEYWORDS_KEYWORDREGISTRY_H_
#define KEYWORDS_KEYWORDREGISTRY_H_

#include <cstddef>
#include <cstdint>

#include "keywords/KeywordTable.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

// Slot n: the name registered for keyword number n (at most 80 characters), "" when none.
extern const char (&KeywordNameTable)[kKeywordSlotCount][kKeywordNameSlotSize];
// The largest number registered so far (486 with the keywords of the table).
extern const int32_t& HighestKeywordNumber;
// Slot n: the decimal text of n for 0..HighestKeywordNumber ("0" ... "486"), "" above.
// Request builders copy a slot as the number's text.
extern const char (&KeywordNumberTextTable)[kKeywordSlotCount][kKeywordNumberTextSlotSize];

// Enters |name| into the name slot of |number|, cut to 80 characters, and raises
// HighestKeywordNumber to |number| when larger. Returns false, changing nothing, when |number|
// lies outside 0..997 or |name| is null. REQUIRES: no concurrent lookups (start-up only).
bool RegisterKeywordName(int32_t number, const char* name);

// Builds the keyword objects if that has not happened yet (RegisterKeywordObjects), then writes
// the decimal text of every number from 0 to HighestKeywordNumber into its slot. Called by the
// protocol layer's start before any request is built. REQUIRES: no concurrent lookups.
void PrecomputeKeywordNumberTexts();

// The number text of the first slot whose name equals |name| ignoring ASCII case, written with
// its NUL into |out_text| (|out_size| bytes; kKeywordNumberTextMinSize always suffices). Returns
// |out_text| in every case; without a match (also for a null or empty name, or a text that does
// not fit) |out_text| is left unchanged.
char* KeywordNameToNumberText(const char* name, char* out_text, size_t out_size);

// As KeywordNameToNumberText, but for a vault older than 5.0 (any build) a number above
// ClientIP (219) and not above MaxFilesNumber (326) is written one lower: those vaults number
// ConfirmationHandling .. MaxFilesNumber as 219 .. 325.
char* KeywordNameToNumberTextForVault(const char* name, const BINVERSIONINFO& vault_version,
                                      char* out_text, size_t out_size);
// As KeywordNameToNumberTextForVault, but only a name equal byte for byte matches: the vault's
// side reads the number the client wrote for one exact name, and "EventTypeId" (244) is not
// "EventTypeID" (237).
char* KeywordExactNameToNumberTextForVault(const char* name, const BINVERSIONINFO& vault_version,
                                           char* out_text, size_t out_size);

// Reads |number_text| as a decimal number (leading white space and a sign allowed, reading stops
// at the first non-digit, no digits read as 0) and copies the name in that number's slot, with
// its NUL, into |out_name| (|out_size| bytes; kKeywordNameSlotSize always suffices). Returns
// |out_name|, also when the slot's name is empty; returns null, leaving |out_name| unchanged,
// when the number lies outside 0..997, |number_text| is null or the name does not fit.
char* KeywordNumberTextToName(const char* number_text, char* out_name, size_t out_size);

// True when the keyword number that |number_text| reads as (as KeywordNumberTextToName reads
// it) carries a secret value: request logs print "*" instead of that value. The answer holds for
// every vault version: no secret keyword lies in the range renumbered for old vaults.
bool KeywordNumberTextIsSecret(const char* number_text);

#endif  // KEYWORDS_KEYWORDREGISTRY_H_
