// How the session records treat their token members: a CNBGToken holds token bytes in a wiping
// buffer; it counts as a wiping type, so a dump writes "..." in place of its bytes. Include before
// the record declarations.
#ifndef RECORDS_SNBGSESSIONTOKENMEMBERS_H_
#define RECORDS_SNBGSESSIONTOKENMEMBERS_H_

#include "nimbrageneric/CNBGToken.h"
#include "records/SNBGRecordMembers.h"

template <>
inline constexpr bool kSnbgIsWipingType<CNBGToken> = true;

#endif  // RECORDS_SNBGSESSIONTOKENMEMBERS_H_
