// Adapting a request body to the version of the vault it goes to. Every element of a request
// list passes here (BUNDLEINFO.h): old vaults get the service-name key of their protocol,
// requests that an old vault would misread are refused before anything is sent, and two
// requests get the body length that those vaults expect.
//
// A request body is the 16-byte session ticket followed by the keyword request text and its
// NUL. The rules depend on the legacy request code and on the vault's version; the client's own
// version is passed along for rules that would need it (none do today).
#ifndef QELGLBL_REQUESTADAPTATION_H_
#define QELGLBL_REQUESTADAPTATION_H_

#include <cstdint>
#include <span>

#include "nimbrageneric/util/BINVERSIONINFO.h"

inline constexpr uint32_t kRequestTicketSize = 16;
// Element of a request list: the 40-byte entry header and the spare byte after the body.
inline constexpr uint32_t kRequestElementOverhead = 41;

// Results of AdaptRequestToVaultVersion besides 0.
inline constexpr int kAdaptRefused = 1;
inline constexpr int kAdaptRefusedConfirmation = 2;
inline constexpr int kAdaptMalformed = -1;

// Writes the body adapted for |vault_version| into |destination| (zero-filled after the text's
// NUL) and returns 0, or returns non-zero when the request must not be sent: kAdaptRefused or
// kAdaptRefusedConfirmation for a request the vault cannot take, kAdaptMalformed when |source|
// holds no NUL after the ticket or |destination| cannot take the ticket, text and NUL. For a
// 1.41 vault a leading "0" of the text becomes "S" in |source| itself, so a request sent again
// keeps it.
int AdaptRequestToVaultVersion(int request_code, std::span<uint8_t> source,
                               const BINVERSIONINFO* client_version,
                               const BINVERSIONINFO* vault_version, std::span<uint8_t> destination);

// Non-zero when the element size of the request may differ from the normal 41 + 17 + text
// length for this vault; AdaptedRequestSize then gives it.
int RequestNeedsAdaptation(int request_code, const BINVERSIONINFO* client_version,
                           const BINVERSIONINFO* vault_version);

// The element size (entry header, spare byte, ticket and body) of the request in |source| for
// |vault_version| into |out_size|; 0, or -1 when |source| holds no NUL after the ticket.
int AdaptedRequestSize(int request_code, std::span<const uint8_t> source,
                       const BINVERSIONINFO* client_version, const BINVERSIONINFO* vault_version,
                       uint32_t* out_size);

#endif  // QELGLBL_REQUESTADAPTATION_H_
