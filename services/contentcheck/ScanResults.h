// ScanResults: the result codes of the content checks (ScanResults.def).
#ifndef SERVICES_CONTENTCHECK_SCANRESULTS_H_
#define SERVICES_CONTENTCHECK_SCANRESULTS_H_

#include <cstdint>

#define NB_SCAN_RESULT(NAME, CODE, STORING, RETRIEVING) \
  inline constexpr int32_t NAME = static_cast<int32_t>(CODE);
#include "services/contentcheck/ScanResults.def"

// Whether |code| refuses the file (high bit set).
constexpr bool IsScanRefusal(int32_t code) { return code < 0; }

#endif  // SERVICES_CONTENTCHECK_SCANRESULTS_H_
