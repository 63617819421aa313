// The executors of the commands on the vault's network areas, the network areas its users
// trust, the LDAP branches of its directory mappings and its users from a directory:
// ADDNETWORKAREA, DELETENETWORKAREA, NETWORKAREASLIST, ADDAREAADDRESS, ADDTRUSTEDNETWORKAREA,
// DELETETRUSTEDNETWORKAREA, ACTIVATETRUSTEDNETWORKAREA, DEACTIVATETRUSTEDNETWORKAREA,
// TRUSTEDNETWORKAREASLIST, LDAPBRANCHADD, LDAPBRANCHUPDATE, LDAPBRANCHDELETE, LDAPBRANCHESLIST
// and ADDUPDATEEXTERNALUSERENTITY. Each runs its one transaction; the lists and the branch and
// external-user commands print what the vault answers.
#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/SessionExecutor.h"
#include "dorix/printers/Printers.h"
#include "records/SNBGFindUserRecords.h"
#include "records/SNBGGroupRecords.h"
#include "records/SNBGLdapRecords.h"
#include "records/SNBGSafeAreaRecords.h"

namespace {

using Generic = SNBGSessionTransactionGenericResult;

// The codes of the trusted-network-area requests: 3006 adds an area to the user's trusted
// ones, 3007 activates it; any other activation code deactivates it.
constexpr int32_t kAddTrustedArea = 3006;
constexpr int32_t kActivateTrustedArea = 3007;
constexpr int32_t kDeactivateTrustedArea = 0;
// The external object of ADDUPDATEEXTERNALUSERENTITY is a directory user; the mode bit 0x1
// adds the vault user, and 0x2 with it updates the vault user when it exists already.
constexpr int32_t kExternalUserObject = 0;
constexpr uint32_t kExternalAdd = 0x1;
constexpr uint32_t kExternalUpdateIfExists = 0x2;

void SetUnicode(CNBGI18NString& target, const char* utf8) { target.AssignUTF8(utf8); }

int ActivateOrDeactivate(ExecutionContext& context, int32_t code) {
  return run_session_executor<SNBGStationActDeActParms, Generic>(
      context, CacheUse::kOff,
      [code](const ExecutionContext& c, SNBGStationActDeActParms& request) {
        request.OperationCode = code;
        SetUnicode(request.TrusterName, param_text_or_empty(c, "TRUSTERNAME"));
        request.StationDescription = param_text_or_empty(c, "NETWORKAREA");
      },
      &CNBCSession::StationActDeAct,
      nullptr);
}

// What LDAPBRANCHADD and LDAPBRANCHUPDATE send of the branch.
template <typename Request>
void FillBranch(const ExecutionContext& c, Request& request) {
  request.LDAPMapName = param_text_or_empty(c, "LDAPMAPNAME");
  request.LDAPDirName = param_text_or_empty(c, "LDAPDIRNAME");
  request.LDAPBranchName = param_text_or_empty(c, "LDAPBRANCHNAME");
  request.LDAPQuery = param_text_or_empty(c, "LDAPQUERY");
  request.LDAPGroupMatch = param_text_or_empty(c, "LDAPGROUPMATCH");
}

}  // namespace

// ---- network areas ----

int execute_add_network_area(ExecutionContext& context) {
  if (const int rc = check_param_range(context, "SECURITYLEVELPARM", 0, kSecurityLevelMax);
      rc != 0) {
    return rc;
  }
  return run_session_executor<SNBGAreaAddUpdateParms, Generic>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGAreaAddUpdateParms& request) {
        request.AreaDescription = param_text_or_empty(c, "NETWORKAREA");
        request.SecurityLevel = static_cast<int16_t>(param_int(c, "SECURITYLEVELPARM", 0));
      },
      &CNBCSession::AreaAdd,
      nullptr);
}

int execute_delete_network_area(ExecutionContext& context) {
  return run_session_executor<SNBGAreaDeleteParms, Generic>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGAreaDeleteParms& request) {
        request.AreaDescription = param_text_or_empty(c, "NETWORKAREA");
      },
      &CNBCSession::AreaDelete,
      nullptr);
}

// Each network area is printed while the reply is read; none is held.
int execute_network_areas_list(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGAreasListParms, SNBGAreasList, PrintableSNBGAreasList,
                                    PrintableSNBGArea>(
      context, [](const ExecutionContext&, SNBGAreasListParms&) {}, &CNBCSession::AreasList,
      &SNBGAreasList::Areas);
}

// An address range: from IPADDRESS to TOADDRESS, or IPADDRESS with an IPMASK bits mask.
int execute_add_area_address(ExecutionContext& context) {
  return run_session_executor<SNBGAreaAddressAddParms, Generic>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGAreaAddressAddParms& request) {
        request.AreaDescription = param_text_or_empty(c, "NETWORKAREA");
        request.FromAddress = param_text_or_empty(c, "IPADDRESS");
        request.ToAddress = param_text_or_empty(c, "TOADDRESS");
        request.MaskSize = param_int(c, "IPMASK", 0);
      },
      &CNBCSession::AreaAddressAdd,
      nullptr);
}

// ---- trusted network areas ----

int execute_add_trusted_network_area(ExecutionContext& context) {
  if (const int rc = check_hours(context); rc != 0) {
    return rc;
  }
  return run_session_executor<SNBGStationAddUpdateParms, Generic>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGStationAddUpdateParms& request) {
        request.RequestCode = kAddTrustedArea;
        SetUnicode(request.i18nTrusterName, param_text_or_empty(c, "TRUSTERNAME"));
        SNBGStation& area = request.Station;
        area.AreaDesc = param_text_or_empty(c, "NETWORKAREA");
        area.FromHour = static_cast<char>(param_int(c, "FROMHOUR", 0));
        area.ToHour = static_cast<char>(param_int(c, "TOHOUR", 24));
        area.MaxViolCount = param_int(c, "MAXVIOLATIONCOUNT", 30);
      },
      &CNBCSession::StationAddUpdate,
      nullptr);
}

int execute_delete_trusted_network_area(ExecutionContext& context) {
  return run_session_executor<SNBGStationDeleteParms, Generic>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGStationDeleteParms& request) {
        SetUnicode(request.i18nTrusterName, param_text_or_empty(c, "TRUSTERNAME"));
        request.NetworkArea = param_text_or_empty(c, "NETWORKAREA");
      },
      &CNBCSession::StationDelete,
      nullptr);
}

int execute_activate_trusted_network_area(ExecutionContext& context) {
  return ActivateOrDeactivate(context, kActivateTrustedArea);
}

int execute_deactivate_trusted_network_area(ExecutionContext& context) {
  return ActivateOrDeactivate(context, kDeactivateTrustedArea);
}

// Each trusted area is printed while the reply is read; none is held.
int execute_trusted_network_areas_list(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGStationsListParms, SNBGStationsListDetails,
                                    PrintableSNBGStationsListDetails, PrintableSNBGStation>(
      context,
      [](const ExecutionContext& c, SNBGStationsListParms& request) {
        SetUnicode(request.i18nTrusterName, param_text_or_empty(c, "TRUSTERNAME"));
      },
      &CNBCSession::StationsList, &SNBGStationsListDetails::Stations);
}

// ---- LDAP branches ----

int execute_ldap_branch_add(ExecutionContext& context) {
  return run_session_executor<SNBGAddLDAPBranchParms, SNBGLDAPBranchDetails>(
      context, CacheUse::kOff, &FillBranch<SNBGAddLDAPBranchParms>,
      &CNBCSession::LDAPBranchAdd,
      print_with<PrintableSNBGLDAPBranchDetails>);
}

int execute_ldap_branch_update(ExecutionContext& context) {
  return run_session_executor<SNBGUpdateLDAPBranchParms, SNBGLDAPBranchDetails>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGUpdateLDAPBranchParms& request) {
        FillBranch(c, request);
        request.LDAPBranchId = param_int64(c, "UPDATEBRANCHID", 0);
      },
      [](CNBCSession& session, SNBGUpdateLDAPBranchParms& request,
         SNBGLDAPBranchDetails& result) { return session.LDAPBranchUpdate(request, result); },
      print_with<PrintableSNBGLDAPBranchDetails>);
}

int execute_ldap_branch_delete(ExecutionContext& context) {
  return run_session_executor<SNBGDeleteLDAPBranchParms, SNBGLDAPBranchDetails>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGDeleteLDAPBranchParms& request) {
        request.LDAPMapName = param_text_or_empty(c, "LDAPMAPNAME");
        request.LDAPBranchId = param_int64(c, "DELETEBRANCHID", 0);
      },
      [](CNBCSession& session, SNBGDeleteLDAPBranchParms& request,
         SNBGLDAPBranchDetails& result) { return session.LDAPBranchDelete(request, result); },
      print_with<PrintableSNBGLDAPBranchDetails>);
}

// Each branch is printed while the reply is read; none is held.
int execute_ldap_branches_list(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGLDAPBranchesListParms, SNBGLDAPBrancesList,
                                    PrintableSNBGLDAPBrancesList, PrintableSNBGLDAPBranchDetails>(
      context,
      [](const ExecutionContext& c, SNBGLDAPBranchesListParms& request) {
        request.LDAPMapName = param_text_or_empty(c, "LDAPMAPNAME");
      },
      &CNBCSession::LDAPBranchesList, &SNBGLDAPBrancesList::LDAPBranchDetailss);
}

// ---- users from a directory ----

int execute_add_update_external_user_entity(ExecutionContext& context) {
  return run_session_executor<SNBGExternalObjectOperationParms, SNBGExternalObjectDetails>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGExternalObjectOperationParms& request) {
        request.UserName = param_text_or_empty(c, "DESTUSER");
        request.LDAPDirName = param_text_or_empty(c, "LDAPDIRECTORY");
        request.LDAPFullDN = param_text_or_empty(c, "LDAPFULLDN");
        request.ExternalObjectType = kExternalUserObject;
        request.ExternalObjectOperationMode =
            kExternalAdd | (param_yes(c, "UPDATEIFEXISTS", false) ? kExternalUpdateIfExists : 0);
      },
      &CNBCSession::ExternalObjectOperation,
      print_with<PrintableSNBGExternalObjectDetails>);
}
