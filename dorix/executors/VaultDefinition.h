// VaultDefinition: the checks that "DEFINE" and "DEFINEFROMFILE" share on a vault definition.
//
//   if (std::string why = definition_inconsistency(details); !why.empty()) { ...refuse... }
#ifndef DORIX_EXECUTORS_VAULTDEFINITION_H_
#define DORIX_EXECUTORS_VAULTDEFINITION_H_

#include <string>

#include "records/SNBGVaultRecords.h"

// "" when the secured-session and tunnelling settings of |details| fit together: TrustSSC only
// with PreAuthSecuredSession, AllowSSCFor3PartyAuth only with TrustSSC, BehindFirewall only
// without a proxy, UseOnlyHTTP1 only with BehindFirewall or a proxy. Otherwise the text that
// says which setting does not fit.
[[nodiscard]] std::string definition_inconsistency(const SNBGVaultDetails& details);

// "" when the trust list file that |details| names (CTLFileName) is none, not there yet, or a
// regular file of at most 16 MB; otherwise the text that names it and says why it cannot be one
// (a FIFO would hold every open of it, and the session with it, for good). Only the file's kind
// and size are looked at: it is neither waited on nor read.
[[nodiscard]] std::string trust_list_refusal(const SNBGVaultDetails& details);

// The code of SNBGProxyTypeNames for the PROXYTYPE word (SOCKS4 0, SOCKS5 1, HTTPS 2, HTTP 3,
// NOPROXY 4); 4 for a word it does not know.
[[nodiscard]] int proxy_type_code(const char* word);

#endif  // DORIX_EXECUTORS_VAULTDEFINITION_H_
