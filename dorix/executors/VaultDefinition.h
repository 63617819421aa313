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

// The code of SNBGProxyTypeNames for the PROXYTYPE word (SOCKS4 0, SOCKS5 1, HTTPS 2, HTTP 3,
// NOPROXY 4); 4 for a word it does not know.
[[nodiscard]] int proxy_type_code(const char* word);

#endif  // DORIX_EXECUTORS_VAULTDEFINITION_H_
