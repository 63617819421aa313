// The request text helpers of the service stubs: the older stubs assemble their keyword request
// with them, every stub checks its text with CheckRequestSeparators before it is sent, and the
// file-store stubs move a value of a request about to be sent again with ReplaceRequestValue.
//
//   std::string text;
//   uint32_t count = 0;
//   StartRequestText(text, KeywordNumberTextTable[0]);
//   AppendRequestText(text, "=");
//   AppendRequestText(text, "IAmAliveServ");
//   AppendRequestSeparator(text, block, count);
//   if (CheckRequestSeparators(text, block, count) != 0) { ...refused, nothing sent... }
//
// A request text is one item per parameter: the keyword number in decimal, "=", the value and
// the session's separator. Nothing here throws or logs.
#ifndef SERVICES_STUBREQUESTTEXT_H_
#define SERVICES_STUBREQUESTTEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "qelglbl/transport/Comm_server_block.h"

// Every request text is reserved at this size before its first item is written, so that
// building a request does not reallocate.
inline constexpr size_t kRequestTextReserve = 22000;
// ReplaceRequestValue works in one working copy of this size.
inline constexpr size_t kReplaceWorkingSize = 44000;
// The longest temporary file name that GetWorkspaceFolder gives, without its NUL.
inline constexpr size_t kWorkspaceNameMax = 260;

// Gives |text| room for kRequestTextReserve characters and replaces its contents with |first|;
// a null |first| leaves the contents as they are.
void StartRequestText(std::string& text, const char* first);
// Appends |s|; a null |s| is ignored.
void AppendRequestText(std::string& text, const char* s);
// Appends the block's separator and counts one more parameter in |count|; returns 0.
int AppendRequestSeparator(std::string& text, const Comm_server_block& block, uint32_t& count);
// Append the value as signed decimal text.
void AppendRequestInt(int value, std::string& text);
void AppendRequestLong(int32_t value, std::string& text);
void AppendRequestInt64(int64_t value, std::string& text);

// 0 when |text| holds exactly |count| occurrences of the block's separator (counted left to
// right without overlap); -2 when the block's separator is empty; otherwise -1, with
// "QELCM068S Illegal use of separator in transaction." and a line feed in the block's error text.
int CheckRequestSeparators(const std::string& text, Comm_server_block& block, uint32_t count);

// Replaces the value of the first item whose keyword text equals |name| (ignoring ASCII case)
// with |value| and returns 1. The separator is 0x1F when the text holds a 0x1F byte anywhere,
// else 0xFD. Returns 0 and leaves |text| as it was when no item has that name, a name or value
// is null, or the result would not fit the working copy.
int ReplaceRequestValue(const char* name, const char* value, std::string& text);

// A new, empty workspace file, created exclusively with mode 0600 in the user's own folder
// (mode 0700) inside the agent's temporary folder (the private temporary folder of the user when
// the agent has none set or does not run); its name with its NUL goes into |out| of |out_size|
// bytes, and the caller removes the file. 0, or -1 when no name of at most kWorkspaceNameMax
// characters fits or the file cannot be made.
int GetWorkspaceFolder(char* out, size_t out_size);

#endif  // SERVICES_STUBREQUESTTEXT_H_
