// FileTypeRules: which checks a file gets, chosen by its extension. A safe's file-type list
// picks the built-in rules it allows (and adds extensions that are handled like one of them);
// the rule of a file says whether it gets the Office scan, the content check, the description
// its type text must fit, and the scanner that looks deeper.
//
//   std::vector<FileTypeRule> rules;
//   int32_t office = 0, content = 0, index = -1;
//   if (FindFileTypeRule(&rules, list, count, kPolicyVirusFree, "photo.gif", &office, &content,
//                        &index)) { ... rules[index] ... }
#ifndef SERVICES_CONTENTCHECK_FILETYPERULES_H_
#define SERVICES_CONTENTCHECK_FILETYPERULES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t kPolicyVirusFree = 0x1;
inline constexpr uint32_t kPolicyTextOnly = 0x2;

// One entry of a safe's file-type list as the vault sends it (24 bytes, the layout of the
// vault's virus-safe suffix records): kind 1 allows the built-in rule |name|; kind 0 handles the
// extension |second| like the rule |name|.
struct SafeFileType {
  char name[10];
  char second[10];
  int32_t kind;
};
static_assert(sizeof(SafeFileType) == 24, "the vault's records are 24 bytes each");
inline constexpr int32_t kSafeFileTypeBuiltIn = 1;
inline constexpr int32_t kSafeFileTypeAlias = 0;

// A scanner that looks deeper at a file its rule accepted: (path, type text, repair, data, data
// length, description pattern, value out, position out, block offset, block size) -> 0 or a
// result code.
using FileTypeScanner = int32_t (*)(const char* path, const char* type_text, int repair,
                                    const void* data, int64_t data_len, const char* pattern,
                                    int32_t* value_out, int64_t* position_out,
                                    int64_t block_offset, int64_t block_size);

struct FileTypeRule {
  char extension[10];  // at most 9 characters, upper case, no dot
  int32_t office_scan;
  int32_t content_check;
  uint32_t policies;
  FileTypeScanner scanner;
  char description[100];  // at most 99 characters
};

// The pattern of the rules that take text only (the pattern itself is never matched).
inline constexpr std::string_view kTextOnlyPattern = "&~TESSALY TEXT ONLY=##";

inline constexpr int kBuiltInRuleCount = 14;

// The built-in rules in table order, with the scanners registered so far.
std::vector<FileTypeRule> BuiltInFileTypeRules();

// Sets the scanner of every built-in rule whose extension is exactly |extension|.
void RegisterFileTypeScanner(const char* extension, FileTypeScanner scanner);

// The rules of a safe: every built-in rule when |list| has no entry of kind 1; otherwise the
// built-in rule of each kind-1 entry in list order, named as the entry. Then each kind-0 entry
// copies the first rule so far of its |name| under its |second| name. Names compare without
// regard to case; entries that name no rule are left out. A null |list| or a |count| of 0 or
// less has no entries.
std::vector<FileTypeRule> CopyFileTypeRules(const SafeFileType* list, int32_t count);

// The extension of |path|: the text after the last dot of its last component ("/" or "\"
// separate components), or empty.
std::string FileExtensionOf(const char* path);

// Builds the rules of the safe into |*out_rules| and finds the first one of |path|'s extension.
// Returns true when there is one and its policies share a bit with |policy|; then the out values
// are its Office-scan flag, content-check flag and index in |*out_rules|.
bool FindFileTypeRule(std::vector<FileTypeRule>* out_rules, const SafeFileType* list,
                      int32_t count, uint32_t policy, const char* path, int32_t* out_office,
                      int32_t* out_content, int32_t* out_index);

// Whether |type_text| fits |pattern|: "&" (every term holds) or "|" (one term holds), then terms
// each ended by "##", the character before "##" saying how: "=" equal, "|" contains, "!" does
// not contain. A type text that holds "CORRUPTED" never fits.
bool MatchTypeDescription(std::string_view type_text, std::string_view pattern);

#endif  // SERVICES_CONTENTCHECK_FILETYPERULES_H_
