// How the session records treat their token members: a CNBGToken holds token bytes in a wiping
// buffer, a CNBGSessionToken a token and a session key that it wipes when it lets them go; both
// count as wiping types, so a dump writes "..." in place of their bytes. A session token is
// copied deeply, equal when both tokens and both keys are (or are both missing), and reset to
// no token and no key. Include before the record declarations.
#ifndef RECORDS_SNBGSESSIONTOKENMEMBERS_H_
#define RECORDS_SNBGSESSIONTOKENMEMBERS_H_

#include "nimbrageneric/crypto/CNBGSessionToken.h"
#include "nimbrageneric/crypto/CNBGToken.h"
#include "records/SNBGRecordMembers.h"

template <>
inline constexpr bool kSnbgIsWipingType<CNBGToken> = true;
template <>
inline constexpr bool kSnbgIsWipingType<CNBGSessionToken> = true;

inline void SNBGCopyMember(CNBGSessionToken& to, const CNBGSessionToken& from) { to = from; }
inline bool SNBGEqualMember(const CNBGSessionToken& a, const CNBGSessionToken& b) {
  return a == b;
}
inline void SNBGResetMember(CNBGSessionToken& member, const CNBGSessionToken& /*def*/) {
  member.Release();
}

#endif  // RECORDS_SNBGSESSIONTOKENMEMBERS_H_
