// CatalogueSeed: loads a small text description of a vault -- users, safes, owners, folders,
// files, the safes' file categories and virus-safe suffixes, the LDAP configuration and
// the directory mappings -- into an emulator's catalogue, for
// the tests and the demonstration (vaultemu --seed FILE). One statement a line; "#" starts a
// comment line; words are separated by blanks, and double quotes hold blanks inside a word
// ("Root\Annual reports").
//
//   user NAME [password=PASSWORD] [authorizations=N] [safes-admin] [users-admin] [locked]
//   safe NAME [description=TEXT] [location=TEXT] [options=N]
//   owner SAFE USER [permissions=N|all]
//   folder SAFE PATH
//   file SAFE PATH [content=TEXT] [type=N] [by=USER] [locked-by=USER] [category:NAME=VALUE]...
//   category SAFE NAME [type=N]          (a file category the safe defines; type 2 by default)
//   suffix SUFFIX [kind=TEXT] [options=N]
//   request SAFE USER [file=PATH] [reason=TEXT] [confirmations=N]
//                                        (a request for confirmation USER made, waiting for N
//                                         confirmations, 1 by default; its id counts from 1)
//   ldap-profile NAME [logon-attr=NAME] [mail-attr=NAME]
//   ldap-directory NAME [description=TEXT] [profile=NAME] [usage=N] [order=N] [base=DN]
//                  [groups-base=DN] [ssl=N] [domain=NAME] [bind-user=NAME]
//                                        (usage: the iDirUsage bits, 1 by default)
//   ldap-host DIRECTORY HOST [port=N] [ssl=N]   (port 389 by default; tried in line order)
//   mapping NAME [order=N] [options=N]   (a directory mapping, which the rules list names)
//
// A user with a password can log on (its verifier goes to the users file; the password is
// not kept). A file line adds a version to the file when it exists. The whole description is
// one transaction: a line that fails leaves the catalogue as it was.
#ifndef EMULATOR_CATALOGUESEED_H_
#define EMULATOR_CATALOGUESEED_H_

#include <string>
#include <string_view>

class VaultEmulator;

// Loads |text| into |vault| (started). False with "line N: reason" in |out_why|.
bool LoadCatalogueSeed(VaultEmulator& vault, std::string_view text, std::string* out_why);
// The same for the file at |path|.
bool LoadCatalogueSeedFile(VaultEmulator& vault, const std::string& path, std::string* out_why);

#endif  // EMULATOR_CATALOGUESEED_H_
