// "GetLicenseInformationServ": the emulator's licence report, counted from its catalogue: one
// LicenseInformationOutputNG (72) with the users and files it holds, and one licensed user type
// (73) that every user belongs to. emulator/README.md gives the values.
#include <cstdint>

#include "emulator/services/CatalogueService.h"
#include "emulator/frame/ReplyRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLogRecords.h"

namespace {

constexpr int32_t kLicensedUsers = 1000;
constexpr int32_t kLicensedFiles = 100000;

int64_t Count(CatalogueTransaction& t, const char* sql) {
  CatalogueStatement q = t.Prepare(sql);
  return q.Step() ? q.Int(0) : 0;
}

}  // namespace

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
    licence.m_iTotalUsedUsers.SetValue(users);
    AppendReplyRecord(licence, call.version, &result.reply);
    LicensedUserTypeInformationOutputNG type;
    type.m_szUserTypeName.SetElement("EmulatedUser", 0);
    type.m_iUserTypeID.SetValue(1);
    type.m_iLicensedUsers.SetValue(kLicensedUsers);
    type.m_iExistingUsers.SetValue(users);
    AppendReplyRecord(type, call.version, &result.reply);
  });
}
