// The stubs of the audit-log and licence services (services/LogServices.def).
#include <ctime>

#include "nimbrageneric/NimbraSedes/NBVVersionConstants.h"
#include "services/StubValues.h"
#include "services/VaultServiceStubs.h"

namespace {

// A summary log's date for the vault: vaults after 2.0 and before 4.50 read local time, so a
// time other than 0 goes to them less the time-zone offset (seconds west of UTC); the others
// read it as it is.
int64_t LogSumTime(const StubRequestWriter& w, int64_t seconds) {
  constexpr BINVERSIONINFO k2_00 = {2, 0, kBinVersionAnyPart, kBinVersionAnyPart};
  const BINVERSIONINFO& v = w.VaultVersion();
  if (seconds == 0 || !BinVersionIsNewer(v, k2_00) || w.From(VERSION_4_50)) {
    return seconds;
  }
  tzset();
  return seconds - static_cast<int64_t>(timezone);
}

}  // namespace

#define NB_SERVICE_AREA "services/LogServices.def"
#include "services/VaultServiceStubDefine.inc"
