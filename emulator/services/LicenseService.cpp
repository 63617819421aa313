// "GetLicenseInformationServ": the emulator's licence report, counted from its catalogue: one
// LicenseInformationOutputNG (72) with the users and files it holds, and one licensed user type
// (73) per type of its licence, each with the client interfaces its users may use.
// emulator/README.md gives the values.
#include <cstdint>
#include <string>

#include "emulator/frame/ReplyRecords.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/LicensedUserTypes.h"
#include "nimbrageneric/NimbraSedes/NBVLogRecords.h"

namespace {

constexpr int32_t kLicensedUsers = 1000;
constexpr int32_t kLicensedFiles = 100000;
// Bit 0 of a user type's option flag marks the type a user gets when none is named.
constexpr int64_t kDefaultUserType = 0x1;

// The user types of the licence. A vault separates the interfaces of a list by 0x1E (\036).
struct LicensedType {
  const char* name;
  int32_t id;
  const char* description;
  int64_t options;
  const char* clients;
};
constexpr LicensedType kLicensedTypes[] = {
    {"EmulatedUser", 1, "A user of every interface", kDefaultUserType,
     "DORIX\036WEB\036DESKTOP\036MOBILE"},
    {"AuditUser", 2, "A reader of the audit through the web", 0, "WEB\036DESKTOP"},
    {"ApplicationUser", 3, "An application", 0, "DORIX\036API"},
};
// Every interface of the licence.
constexpr char kLicensedClients[] = "DORIX\036WEB\036DESKTOP\036MOBILE\036API";

int64_t Count(CatalogueTransaction& t, const char* sql) {
  CatalogueStatement q = t.Prepare(sql);
  return q.Step() ? q.Int(0) : 0;
}

// The users of |type|: those that name it, and for the default type those that name none.
int32_t UsersOfType(CatalogueTransaction& t, const LicensedType& type) {
  CatalogueStatement q = t.Prepare(
      "SELECT COUNT(*) FROM users u LEFT JOIN user_accounts a ON a.user_id = u.id "
      "WHERE COALESCE(a.user_type_id, 0) = ?1 OR (?2 AND COALESCE(a.user_type_id, 0) = 0)");
  q.Bind(1, static_cast<int64_t>(type.id))
      .Bind(2, static_cast<int64_t>((type.options & kDefaultUserType) != 0 ? 1 : 0));
  return q.Step() ? static_cast<int32_t>(q.Int(0)) : 0;
}

}  // namespace

bool IsLicensedUserType(int64_t id) {
  if (id == 0) {
    return true;
  }
  for (const LicensedType& type : kLicensedTypes) {
    if (type.id == id) {
      return true;
    }
  }
  return false;
}

void HandleGetLicenseInformation(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller&) {
    const auto users = static_cast<int32_t>(Count(t, "SELECT COUNT(*) FROM users"));
    const auto files =
        static_cast<int32_t>(Count(t, "SELECT COUNT(*) FROM files WHERE deleted = 0"));
    LicenseInformationOutputNG licence;
    licence.m_szCustomerId.SetElement("vaultemu", 0);
    licence.m_lTotalLicensedUsers.SetValue(kLicensedUsers);
    licence.m_lTotalLicensedConcurrentUsers.SetValue(kLicensedUsers);
    licence.m_lLicensedFiles.SetValue(kLicensedFiles);
    licence.m_iExistingFiles.SetValue(files);
    licence.m_szLicensedClients.SetElement(kLicensedClients, 0);
    licence.m_iTotalUsedUsers.SetValue(users);
    AppendReplyRecord(licence, call.version, &result.reply);
    for (const LicensedType& licensed : kLicensedTypes) {
      LicensedUserTypeInformationOutputNG type;
      type.m_szUserTypeName.SetElement(licensed.name, 0);
      type.m_iUserTypeID.SetValue(licensed.id);
      type.m_szUserTypeDescription.SetElement(licensed.description, 0);
      type.m_i64UserTypeOptionFlag.SetValue(licensed.options);
      type.m_iLicensedUsers.SetValue(kLicensedUsers);
      type.m_iLicensedConcurrentUsers.SetValue(kLicensedUsers);
      type.m_iExistingUsers.SetValue(UsersOfType(t, licensed));
      type.m_szAllowedClients.SetElement(licensed.clients, 0);
      AppendReplyRecord(type, call.version, &result.reply);
    }
  });
}
