// CatalogueService: what the services that the vault catalogue answers share -- one
// transaction per request, the caller as the catalogue knows it, coded refusals, the request's
// values, and the safe and permission checks.
//
//   void HandleCloseSafe(const ServiceCall& call, ServiceResult& result) {
//     RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
//       const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
//       RequireOwner(t, safe, me, 0);
//       ...
//     });
//   }
//
// A refusal (ServiceRefusal) or a catalogue failure rolls the whole request back and answers
// with the coded text and no records.
#ifndef EMULATOR_CATALOGUESERVICE_H_
#define EMULATOR_CATALOGUESERVICE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "emulator/frame/EmuMessages.h"
#include "emulator/services/ServiceRegistry.h"
#include "emulator/process/VaultCatalogue.h"

// The safe permission bits (AuthsMask of an owner, AccessLevel of a safe list).
inline constexpr int64_t kPermRetrieve = 0x2;
inline constexpr int64_t kPermStore = 0x4;
inline constexpr int64_t kPermDelete = 0x8;
inline constexpr int64_t kPermAdminister = 0x10;
inline constexpr int64_t kPermManageOwners = 0x80;
inline constexpr int64_t kPermList = 0x400;
inline constexpr int64_t kPermCreateFolder = 0x8000;
inline constexpr int64_t kPermDeleteFolder = 0x10000;
inline constexpr int64_t kPermViewPermissions = 0x100000;
inline constexpr int64_t kPermEventsList = 0x200000;
inline constexpr int64_t kPermAddEvents = 0x400000;
// Every named permission: 0x2 to 0x2000000.
inline constexpr int64_t kPermAll = 0x3FFFFFE;
// The vault-wide authorizations of a user (AuthsMask of a user).
inline constexpr int64_t kAuthUsersAdmin = 0x1;
inline constexpr int64_t kAuthSafesAdmin = 0x2;
inline constexpr int64_t kAuthFileCategoriesAdmin = 0x10;

// Refuses the request with the message |id| and its argument.
struct ServiceRefusal {
  EmuMessageId id;
  std::string argument;
};

// The session's user; id 0 and no authorizations when the catalogue does not know the user.
struct CatalogueCaller {
  int64_t id = 0;
  std::string name;
  int64_t authorizations = 0;
};

struct CatalogueSafe {
  int64_t id = 0;
  std::string name;
};

// The caller's row of a safe's owners.
struct CatalogueOwner {
  int64_t permissions = 0;
  int64_t expires = 0;
  bool read_only_default = false;
  bool opened = false;
  int64_t open_date = 0;
};

// Runs |work| in one catalogue transaction for |call| and turns a refusal or a failure into
// the reply's coded text.
void RunCatalogueService(
    const ServiceCall& call, ServiceResult& result,
    const std::function<void(CatalogueTransaction& t, const CatalogueCaller& caller)>& work);
// As RunCatalogueService, for a service that only reads the catalogue (VaultCatalogue::
// TransactRead).
void RunCatalogueRead(
    const ServiceCall& call, ServiceResult& result,
    const std::function<void(CatalogueTransaction& t, const CatalogueCaller& caller)>& work);

// The request's value of |keyword| ("" when the request has none).
std::string RequestText(const ServiceCall& call, const char* keyword);
// The request's value of the keyword numbered |keyword| in keywords/Keywords.def: by number,
// as the client writes it (a name is matched exactly, so "EventTypeId" (244) and "EventTypeID"
// (237) are found by name as well).
std::string RequestTextOf(const ServiceCall& call, int32_t keyword);
// The value as a number; |fallback| when absent or empty; a value that is not a number is
// refused with QELTS831E.
int64_t RequestNumber(const ServiceCall& call, const char* keyword, int64_t fallback = 0);
// True for "Y" (or "y").
bool RequestYes(const ServiceCall& call, const char* keyword);
// The numbers of a list value |text| of the keyword |keyword|: decimal numbers separated by
// commas, blanks around them dropped; empty (no filter) for an empty text. A list with an item
// that is not a number is refused with QELTS831E naming |keyword|.
std::set<int64_t> RequestNumberList(std::string_view text, const char* keyword);

// The user named |name|; QELTS811E when the catalogue does not know it.
int64_t RequireUser(CatalogueTransaction& t, const std::string& name);
// The safe named |name|; QELTS821E when there is none.
CatalogueSafe RequireSafe(CatalogueTransaction& t, std::string_view name);
std::optional<CatalogueSafe> FindSafe(CatalogueTransaction& t, std::string_view name);
// The caller's owner row of |safe|, or none.
std::optional<CatalogueOwner> FindOwner(CatalogueTransaction& t, const CatalogueSafe& safe,
                                        int64_t user_id);
// The caller's owner row when it holds every bit of |permissions|; QELTS822E otherwise.
CatalogueOwner RequireOwner(CatalogueTransaction& t, const CatalogueSafe& safe,
                            const CatalogueCaller& caller, int64_t permissions);
// As RequireOwner, and the caller has the safe open (QELTS823E otherwise).
CatalogueOwner RequireOpenSafe(CatalogueTransaction& t, const CatalogueSafe& safe,
                               const CatalogueCaller& caller, int64_t permissions);

// Makes the folder |path| of the safe and the folders above it ("Root\\A\\B" makes "Root",
// "Root\\A" and "Root\\A\\B"), a deleted one again; false when |path| was there already.
bool MakeFolders(CatalogueTransaction& t, int64_t safe_id, const std::string& path,
                 const std::string& by, int64_t now);

// True when |text| matches |pattern| ("*" any run, "?" one character), ignoring ASCII case; an
// empty pattern matches everything.
bool WildcardMatch(std::string_view pattern, std::string_view text);
// True when the texts are equal ignoring ASCII case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// A folder path as the catalogue keeps it: no backslash at its end.
std::string FolderPath(std::string_view path);

#endif  // EMULATOR_CATALOGUESERVICE_H_
