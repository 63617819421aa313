// The proofs a user hands to an impersonating session: the vault's own impersonation ticket and
// token (made by emulator/services/SelfService.cpp, checked there with the vault's key).
#ifndef EMULATOR_IMPERSONATIONPROOF_H_
#define EMULATOR_IMPERSONATIONPROOF_H_

#include <optional>
#include <string>
#include <string_view>

struct VaultIdentity;

// True when the 16 bytes of |ticket| are a ticket this vault gave to |user| (any case).
bool ImpersonationTicketFits(const VaultIdentity& vault, const unsigned char* ticket,
                             const std::string& user);
// The user of an impersonation token this vault signed and that has not expired; none for any
// other text.
std::optional<std::string> ImpersonationTokenUser(const VaultIdentity& vault,
                                                  std::string_view token);

#endif  // EMULATOR_IMPERSONATIONPROOF_H_
