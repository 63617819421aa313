// UICallbacks: the table through which the protocol client shows progress, status lines,
// message boxes and prompts, and asks whether the user cancelled. This system has no graphical
// front end: every entry keeps a silent default (nothing shown, nothing cancelled) unless the
// session layer replaces it. The table is per thread, so one session's callbacks never act on
// another thread's request.
//
//   AllocUICallbacksTls();       // once, at start-up (the session transactions manager)
//   InitDefaultUICallbacks();
//   GetUICallbacks()->pfnUIRadiusChallenge = &CaptureRadiusChallenge;   // this thread only
//   if (UICancelEnabled() && UICancelRequested()) { ... }
//
// The wrappers below are the only way the rest of the system calls an entry: each gets the
// calling thread's table and calls its slot with its own arguments. Slots without a wrapper of
// their own are named UISlotNN and take two untyped arguments.
//
// Before AllocUICallbacksTls every caller gets the process default table (which holds the
// defaults from the start); when memory for a thread's copy cannot be had the caller gets the
// default table too.
#ifndef QELGLBL_UICALLBACKS_H_
#define QELGLBL_UICALLBACKS_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "qelglbl/transport/Comm_server_block.h"

// The record that UISuspendBusy fills and UIResumeBusy takes back.
struct UIBusyState {
  uint8_t bytes[36];
};

// A leading 32-bit field that the dispatch does not use, then the 62 entries, slot 0 first. The
// entries are kept at their natural alignment (the table is 504 bytes rather than a packed 500),
// so that an entry can be read, compared and passed by reference safely.
struct UICallbacks {
  int32_t UICallbacksHeader;  // not used by the dispatch
#define UI_SLOT(N, NAME, RESULT, PARAMS, ARGS, BODY) RESULT(*pfn##NAME) PARAMS;
#include "qelglbl/transport/UICallbacks.def"
#undef UI_SLOT
};
inline constexpr int kUICallbackSlotCount = 62;
static_assert(sizeof(UICallbacks) == 8 + kUICallbackSlotCount * sizeof(void*),
              "header and 62 entries");

// The entry value that InstallUICallbacks reads as "give me the thread's entry".
inline const uintptr_t kUICallbackKeepEntry = ~static_cast<uintptr_t>(0);

// Allocates the thread-local slot and switches per-thread tables on.
void AllocUICallbacksTls();
// Fills the process default table with the defaults.
void InitDefaultUICallbacks();
// Writes the 62 defaults into |table| (its header is left alone).
void FillDefaultUICallbacks(UICallbacks* table);
UICallbacks* GetDefaultUICallbacks();
// The calling thread's table (created on first use as a copy of the default table).
UICallbacks* GetUICallbacks();
// Merges |table| into the calling thread's table entry by entry: an entry other than
// kUICallbackKeepEntry replaces the thread's entry; an entry equal to it receives the thread's
// current entry, so the caller gets the complete table back.
void InstallUICallbacks(UICallbacks* table);

// The wrappers, one per slot.
#define UI_SLOT(N, NAME, RESULT, PARAMS, ARGS, BODY) RESULT NAME PARAMS;
#include "qelglbl/transport/UICallbacks.def"
#undef UI_SLOT
// Slot 11 with a printf-style argument list.
void UISetStatusText(int value, Comm_server_block* block, const char* format, ...);

// The default of slot 38: -9 when the proxy password is empty or when user, password and
// domain equal the last tried ones; otherwise remembers them as last tried and returns 1.
int AskProxyCredentialsOnce(PROXYSETTINGS* settings);
// Forgets the last tried proxy credentials (wiping them).
void ForgetLastTriedProxyCredentials();
// The default of slot 58: writes the scanning error text with "0x01" into the block's error
// text, sets *outFlag to 1 and returns null.
char* ReportNoSafeFileTypes(Comm_server_block* block, int* outFlag);

#endif  // QELGLBL_UICALLBACKS_H_
