// The executors of the group and location commands: ADDGROUP, UPDATEGROUP, DELETEGROUP,
// GROUPDETAILS, GROUPMEMBERS, ADDGROUPMEMBER, DELETEGROUPMEMBER, ADDLOCATION, UPDATELOCATION,
// DELETELOCATION, RENAMELOCATION and LOCATIONSLIST.
#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/SessionExecutor.h"
#include "dorix/printers/Printers.h"
#include "records/SNBGGroupRecords.h"
#include "records/SNBGSafeAreaRecords.h"

namespace {

// The Unicode half of a name from a parameter; a parameter the statement does not give leaves
// it empty.
void AssignParameter(const ExecutionContext& context, const char* name, CNBGI18NString& to) {
  if (const char* text = param_text(context, name); text != nullptr) {
    to.AssignUTF8(text);
  }
}

// A location's quota when the statement gives none: no limit.
constexpr int32_t kNoQuota = -1;

}  // namespace

int execute_add_group(ExecutionContext& context) {
  return run_session_executor<SNBGGroupAddUpdateParms, SNBGGroupDetails>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGGroupAddUpdateParms& request) {
        AssignParameter(c, "GROUP", request.GroupNameI18N);
        AssignParameter(c, "LOCATION", request.LocationI18N);
        AssignParameter(c, "DESCRIPTION", request.DescriptionI18N);
        AssignParameter(c, "EXTERNALGROUP", request.ExternalGroupI18N);
      },
      &CNBCSession::GroupAdd,
      print_with<PrintableSNBGGroupDetails>);
}

int execute_update_group(ExecutionContext& context) {
  // An update sends the whole group: the description and external group the statement does not
  // change are the group's own, read first. A location that is not given is sent empty, which
  // keeps the group where it is.
  return run_session_executor<SNBGGroupAddUpdateParms, SNBGGroupDetails>(
      context, CacheUse::kOff, [](const ExecutionContext&, SNBGGroupAddUpdateParms&) {},
      [&](CNBCSession& session, SNBGGroupAddUpdateParms& request, SNBGGroupDetails& result) {
        SNBGGroupDetailsParms which;
        AssignParameter(context, "GROUP", which.GroupNameI18N);
        SNBGGroupDetails current;
        if (const int rc = session.GroupDetails(which, current); rc < 0) {
          return rc;
        }
        AssignParameter(context, "GROUP", request.GroupNameI18N);
        request.Location.AssignChars("");
        AssignParameter(context, "LOCATION", request.LocationI18N);
        request.Description = current.Description;
        AssignParameter(context, "DESCRIPTION", request.DescriptionI18N);
        request.ExternalGroup = current.ExternalGroupName;
        AssignParameter(context, "EXTERNALGROUP", request.ExternalGroupI18N);
        request.GroupOptions = current.iGroupOptions;
        return session.GroupUpdate(request, result);
      },
      nullptr);
}

int execute_delete_group(ExecutionContext& context) {
  return run_session_executor<SNBGGroupDeleteParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGGroupDeleteParms& request) {
        AssignParameter(c, "GROUP", request.GroupNameI18N);
      },
      &CNBCSession::GroupDelete,
      nullptr);
}

// GROUPDETAILS and GROUPMEMBERS print the same group record; their output slots decide which
// half of it prints.
int execute_group_details(ExecutionContext& context) {
  return run_session_executor<SNBGGroupDetailsParms, SNBGGroupDetails>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGGroupDetailsParms& request) {
        AssignParameter(c, "GROUP", request.GroupNameI18N);
      },
      &CNBCSession::GroupDetails,
      print_with<PrintableSNBGGroupDetails>);
}

int execute_group_members(ExecutionContext& context) { return execute_group_details(context); }

int execute_add_group_member(ExecutionContext& context) {
  return run_session_executor<SNBGGroupAddMemberParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGGroupAddMemberParms& request) {
        AssignParameter(c, "GROUP", request.GroupNameI18N);
        AssignParameter(c, "MEMBER", request.UserNameI18N);
      },
      &CNBCSession::GroupAddMember,
      nullptr);
}

int execute_delete_group_member(ExecutionContext& context) {
  return run_session_executor<SNBGGroupDeleteMemberParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGGroupDeleteMemberParms& request) {
        AssignParameter(c, "GROUP", request.GroupNameI18N);
        AssignParameter(c, "MEMBER", request.UserNameI18N);
      },
      &CNBCSession::GroupDeleteMember,
      nullptr);
}

int execute_add_location(ExecutionContext& context) {
  return run_session_executor<SNBGLocationAddUpdateParms, SNBGLocationsList>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGLocationAddUpdateParms& request) {
        AssignParameter(c, "LOCATION", request.i18nLocation);
        request.Quota = param_int(c, "QUOTA", kNoQuota);
      },
      &CNBCSession::LocationAdd,
      print_with<PrintableSNBGLocationsList>);
}

int execute_update_location(ExecutionContext& context) {
  return run_session_executor<SNBGLocationAddUpdateParms, SNBGLocationsList>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGLocationAddUpdateParms& request) {
        AssignParameter(c, "LOCATION", request.i18nLocation);
        request.Quota = param_int(c, "QUOTA", kNoQuota);
      },
      &CNBCSession::LocationUpdate,
      print_with<PrintableSNBGLocationsList>);
}

int execute_delete_location(ExecutionContext& context) {
  return run_session_executor<SNBGLocationDeleteParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGLocationDeleteParms& request) {
        AssignParameter(c, "LOCATION", request.i18nLocation);
      },
      &CNBCSession::LocationDelete,
      nullptr);
}

int execute_rename_location(ExecutionContext& context) {
  return run_session_executor<SNBGLocationRenameParms, SNBGLocationsList>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGLocationRenameParms& request) {
        AssignParameter(c, "LOCATION", request.i18nLocation);
        AssignParameter(c, "NEWNAME", request.i18nNewName);
      },
      &CNBCSession::LocationRename,
      print_with<PrintableSNBGLocationsList>);
}

// Each location is printed while the reply is read; none is held.
int execute_locations_list(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGDepartmentsListParms, SNBGLocationsList,
                                    PrintableSNBGLocationsList, PrintableSNBGLocation>(
      context, [](const ExecutionContext&, SNBGDepartmentsListParms&) {},
      &CNBCSession::DepartmentsList, &SNBGLocationsList::Locations);
}
