// ScanFileContent: the content check of a file before it is stored into a safe that asks for one
// (policy bit kPolicyVirusFree or kPolicyTextOnly) and after it is retrieved from it, and the
// message of a refusal.
//
// The store and retrieve paths call CheckFileContent with the safe's file-type list (the vault's
// virus-safe suffix records) in hand:
//
//   ContentCheckRequest request;
//   request.path = local_path;               // or the object's name with request.data
//   request.policy = safe_policy;
//   ContentCheckFinding finding;
//   int32_t rc = CheckFileContent(request, suffixes, suffix_count, &finding);
//   if (rc < 0 || rc == kScanContainsMacros || rc == kScanHtmlWithScripts) {
//     char text[1024];
//     ScanResultToMessage(rc, /*storing=*/1, safe_policy, finding.value, finding.position, text,
//                         sizeof text, object_name, vault_name);
//   }
//
// ScanFileContent does the same with the list asked from the user-interface callbacks
// (UIGetSafeFileTypes, which the operations layer answers with the vault's suffixes).
// A check runs on the calling thread; checks on different threads do not share state.
#ifndef SERVICES_CONTENTCHECK_SCANFILECONTENT_H_
#define SERVICES_CONTENTCHECK_SCANFILECONTENT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "qelglbl/transport/Comm_server_block.h"
#include "services/contentcheck/FileTypeRules.h"
#include "services/contentcheck/ScanResults.h"

struct ContentCheckRequest {
  // The local file (local code page), or with |data| the name the rule is chosen by.
  const char* path = nullptr;
  // The name the rule is chosen by when the file at |path| waits under another name (a
  // retrieved file before it replaces the local file); null: |path|.
  const char* rule_name = nullptr;
  // The content in memory instead of the file (only text-only rules take it).
  const void* data = nullptr;
  int64_t data_len = 0;
  // The safe's policy bits; 0 checks nothing.
  uint32_t policy = 0;
  // The Office scan opens the document for writing and cleans it.
  bool repair = false;
  // A block of the file instead of the whole file (-1, -1): its offset and size (-1: to the end).
  int64_t block_offset = -1;
  int64_t block_size = -1;
};

// The first byte that is not text (its value, and its position counted from 1), or -1 and -1.
struct ContentCheckFinding {
  int32_t value = -1;
  int64_t position = -1;
};

// The check of |request| under the safe's file-type list |types| of |type_count| entries
// (kScanNoFileTypeList when |types| is null and the count is not 0). Returns 0 (accepted),
// kScanContainsMacros, a refusal, or a compound-file code passed through.
int32_t CheckFileContent(const ContentCheckRequest& request, const SafeFileType* types,
                         int32_t type_count, ContentCheckFinding* out_finding);

// The same with the list from UIGetSafeFileTypes(|ui_context|, |block|), released with UIFreeText;
// |value_out| and |position_out| (when given) receive the finding.
int32_t ScanFileContent(const char* path, const void* data, int64_t data_len, uint32_t policy,
                        int repair, int32_t* value_out, int64_t* position_out, void* ui_context,
                        Comm_server_block* block, int64_t block_offset, int64_t block_size);

// 1 when the safe's rules allow |path|'s extension under |policy|, else 0 (also when the list
// cannot be had).
int IsFileTypeAllowed(uint32_t policy, const char* path, void* ui_context,
                      Comm_server_block* block);

// Writes the message of |code| into |buffer| (at most |size| bytes with the terminator): the
// header naming |object_name| and the safe's kind, then the code's text, and for a content
// mismatch with a |value| other than -1 where the binary byte is. kScanNoFileTypeList gives the
// catalogue's NBSVM023E with the vault's name (the one the vault manager recorded for this
// thread, else |vault_name|). Returns 0, or 1 when the text does not fit (it is cut to fit).
int ScanResultToMessage(int32_t code, int storing, uint32_t policy, int32_t value,
                        int64_t position, char* buffer, size_t size, const char* object_name,
                        const char* vault_name = nullptr);

// Registers the scanners of the text-only rules (text, log and extension-less files, link files).
void RegisterContentScanners();
// Has the protocol layer register the scanners at its start and release the Office scanners at
// its end.
void InstallContentCheckHooks();

// The type check alone, for the tests and the fuzzers: the type text ("~" and the description)
// of |request|'s data or file and whether it is text; 0, kScanEmptyFile, kScanOpenFailed,
// kScanBlockUnreachable, kScanBadArguments or kScanEmbeddedExecutable.
int32_t RunTypeCheck(const ContentCheckRequest& request, bool text_only_rule,
                     std::string* out_type_text, bool* out_is_text, ContentCheckFinding* out_finding);

#endif  // SERVICES_CONTENTCHECK_SCANFILECONTENT_H_
