#include "qelglbl/transport/UICallbacks.h"

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>
#include <new>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/core/CNBGTLSData.h"
#include "platform/nbos_text.h"
#include "qelglbl/transport/QelMessages.h"

namespace {

// The defaults. Their parameters are the slot's, most of them unused.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define UI_SLOT(N, NAME, RESULT, PARAMS, ARGS, BODY) RESULT Default##NAME PARAMS BODY
#include "qelglbl/transport/UICallbacks.def"
#undef UI_SLOT
#pragma GCC diagnostic pop

constexpr UICallbacks MakeDefaultTable() {
  UICallbacks table{};
#define UI_SLOT(N, NAME, RESULT, PARAMS, ARGS, BODY) table.pfn##NAME = &Default##NAME;
#include "qelglbl/transport/UICallbacks.def"
#undef UI_SLOT
  return table;
}

// The process default table: holds the defaults from the start, so a caller before start-up
// gets silent entries too.
constinit UICallbacks g_defaultTable = MakeDefaultTable();
bool g_perThreadTables = false;

// A thread's own table.
struct ThreadTable {
  UICallbacks table = g_defaultTable;
};

CNBGTLSData<ThreadTable>* g_threadSlot = nullptr;

// The last tried proxy credentials (one process-wide record, guarded).
constinit CNBGCriticalSection g_proxyLock;
struct LastProxyCredentials {
  char user[sizeof(PROXYSETTINGS::szProxyUser)] = {};
  char password[sizeof(PROXYSETTINGS::szProxyPassword)] = {};
  char domain[sizeof(PROXYSETTINGS::szProxyAuthDomain)] = {};
};
LastProxyCredentials g_lastProxy;

// The entries of a table as an array of pointer-sized words, for the merge.
void** Entries(UICallbacks* table) {
  return reinterpret_cast<void**>(reinterpret_cast<char*>(table) +
                                  offsetof(UICallbacks, pfnUIBeginBusy));
}

}  // namespace

void AllocUICallbacksTls() {
  if (g_threadSlot == nullptr) {
    g_threadSlot = new CNBGTLSData<ThreadTable>();  // lives until the process ends
  }
  g_perThreadTables = true;
}

void InitDefaultUICallbacks() { FillDefaultUICallbacks(&g_defaultTable); }

void FillDefaultUICallbacks(UICallbacks* table) {
  if (table == nullptr) {
    return;
  }
  const int32_t header = table->UICallbacksHeader;
  *table = MakeDefaultTable();
  table->UICallbacksHeader = header;
}

UICallbacks* GetDefaultUICallbacks() { return &g_defaultTable; }

UICallbacks* GetUICallbacks() {
  if (!g_perThreadTables || g_threadSlot == nullptr) {
    return &g_defaultTable;
  }
  try {
    return &g_threadSlot->Get()->table;
  } catch (...) {
    // No memory (or no slot) for this thread's copy: the silent defaults still work.
    return &g_defaultTable;
  }
}

void InstallUICallbacks(UICallbacks* table) {
  if (table == nullptr) {
    return;
  }
  UICallbacks* mine = GetUICallbacks();
  void** theirs = Entries(table);
  void** ours = Entries(mine);
  for (int i = 0; i < kUICallbackSlotCount; ++i) {
    void* entry = nullptr;
    std::memcpy(&entry, &theirs[i], sizeof entry);
    if (reinterpret_cast<uintptr_t>(entry) == kUICallbackKeepEntry) {
      std::memcpy(&theirs[i], &ours[i], sizeof entry);
    } else {
      std::memcpy(&ours[i], &entry, sizeof entry);
    }
  }
}

#define UI_SLOT(N, NAME, RESULT, PARAMS, ARGS, BODY) \
  RESULT NAME PARAMS { return GetUICallbacks()->pfn##NAME ARGS; }
#include "qelglbl/transport/UICallbacks.def"
#undef UI_SLOT

void UISetStatusText(int value, Comm_server_block* block, const char* format, ...) {
  va_list args;
  va_start(args, format);
  UISetStatusTextV(value, block, format, args);
  va_end(args);
}

int AskProxyCredentialsOnce(PROXYSETTINGS* settings) {
  if (settings == nullptr || settings->szProxyPassword[0] == '\0') {
    return -9;
  }
  std::lock_guard<CNBGCriticalSection> hold(g_proxyLock);
  if (std::strncmp(g_lastProxy.user, settings->szProxyUser, sizeof g_lastProxy.user) == 0 &&
      std::strncmp(g_lastProxy.password, settings->szProxyPassword, sizeof g_lastProxy.password) ==
          0 &&
      std::strncmp(g_lastProxy.domain, settings->szProxyAuthDomain, sizeof g_lastProxy.domain) ==
          0) {
    return -9;
  }
  OPENSSL_cleanse(g_lastProxy.password, sizeof g_lastProxy.password);
  nbos_strncpy(g_lastProxy.user, settings->szProxyUser, sizeof g_lastProxy.user);
  nbos_strncpy(g_lastProxy.password, settings->szProxyPassword, sizeof g_lastProxy.password);
  nbos_strncpy(g_lastProxy.domain, settings->szProxyAuthDomain, sizeof g_lastProxy.domain);
  return 1;
}

void ForgetLastTriedProxyCredentials() {
  std::lock_guard<CNBGCriticalSection> hold(g_proxyLock);
  OPENSSL_cleanse(&g_lastProxy, sizeof g_lastProxy);
}

char* ReportNoSafeFileTypes(Comm_server_block* block, int* outFlag) {
  if (block != nullptr) {
    nbos_snprintf(block->szErrorText, sizeof block->szErrorText,
                  "\n\nAn error occured while scanning the file.\nInternal code: %s", "0x01");
  }
  if (outFlag != nullptr) {
    *outFlag = 1;
  }
  return nullptr;
}
