#include "records/SNBGRecord.h"

namespace {

// Written once by the client infrastructure at start-up, before any reader runs.
bool g_unicode_only = true;

}  // namespace

void SetRecordsUnicodeOnly(bool unicode_only) { g_unicode_only = unicode_only; }

bool SNBGRecordsUnicodeOnly() { return g_unicode_only; }
