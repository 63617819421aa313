// The executors of the commands on what a safe carries besides its files: its owners
// (ADDOWNER, UPDATEOWNER, DELETEOWNER, OWNERSLIST, OWNERSAFESLIST), its file categories
// (ADDSAFEFILECATEGORY, UPDATESAFEFILECATEGORY, DELETESAFEFILECATEGORY, LISTSAFEFILECATEGORIES
// and the vault-wide ENABLEVAULTFILECATEGORIES), its name (RENAMESAFE), its events (ADDEVENT,
// SAFEEVENTSLIST), its shares (ADDSAFESHARE, DELETESAFESHARE) and its history
// (CLEARSAFEHISTORY).
#include <strings.h>

#include <cstdint>

#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/SessionExecutor.h"
#include "dorix/printers/Printers.h"
#include "records/SNBGRuleRecords.h"
#include "records/SNBGSafeAreaRecords.h"
#include "records/SNBGSafeRequestRecords.h"

namespace {

// Options of an owner: new files are read-only by default for the owner.
constexpr int32_t kOwnerReadOnlyByDefault = 0x10;
// Options of a safe file category: a file must carry it.
constexpr uint32_t kCategoryRequired = 0x4;

// The category types of ADDSAFEFILECATEGORY's TYPE.
struct CategoryType {
  const char* word;
  int32_t type;
};
constexpr CategoryType kCategoryTypes[] = {{"TEXT", 2}, {"LIST", 3}, {"NUMERIC", 4}};

// A name that the record keeps twice: the narrow copy and the Unicode one, both from the
// statement's text.
template <typename Narrow>
void SetName(Narrow& narrow, CNBGI18NString& unicode, const char* text) {
  narrow = text;
  unicode.AssignUTF8(text);
}

// Fills the owner request over |current| (the owner as the vault has it, for an update; empty
// for an add): every permission, the read-only default and the expiration the statement gives
// replace the owner's own.
void FillOwnerRequest(const ExecutionContext& c, bool add, const SNBGSafeOwner& current,
                      SNBGSafeOwnerAddUpdParms& request) {
  SetName(request.SafeName, request.i18nSafeName, param_text_or_empty(c, "SAFE"));
  SetName(request.UserName, request.i18nUserName, param_text_or_empty(c, "OWNER"));
  request.bAddOwner = add;
  int32_t mask = add ? 0 : current.AccessLevel;
  for (const SafePermissionParameter& permission : kSafePermissionParameters) {
    if (has_param(c, permission.parameter)) {
      mask = param_yes(c, permission.parameter, false) ? (mask | permission.bit)
                                                       : (mask & ~permission.bit);
    }
  }
  request.AuthsMask = mask;
  request.bReadOnlyDefault =
      has_param(c, "READONLYBYDEFAULT")
          ? param_yes(c, "READONLYBYDEFAULT", false)
          : (!add && (current.Options & kOwnerReadOnlyByDefault) != 0);
  request.Expdt = has_param(c, "EXPIRATIONDATE") ? param_date(c, "EXPIRATIONDATE")
                                                 : (add ? 0 : current.Expdt);
  request.ActiveFrom = add ? 0 : current.ActiveFrom;
}

template <typename Request>
void FillSafeAndUser(const ExecutionContext& c, const char* user_parameter, Request& request) {
  SetName(request.SafeName, request.i18nSafeName, param_text_or_empty(c, "SAFE"));
  SetName(request.UserName, request.i18nUserName, param_text_or_empty(c, user_parameter));
}

}  // namespace

int execute_add_owner(ExecutionContext& context) {
  return run_session_executor<SNBGSafeOwnerAddUpdParms, SNBGSafeOwner>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeOwnerAddUpdParms& request) {
        FillOwnerRequest(c, true, SNBGSafeOwner(), request);
      },
      &CNBCSession::SafeOwnerAddUpdate,
      print_with<PrintableSNBGSafeOwner>);
}

int execute_update_owner(ExecutionContext& context) {
  // An update sends the owner's whole permissions: what the statement does not change is taken
  // from the owner as the vault has it now.
  return run_session_executor<SNBGSafeOwnerAddUpdParms, SNBGSafeOwner>(
      context, CacheUse::kOff, [](const ExecutionContext&, SNBGSafeOwnerAddUpdParms&) {},
      [&](CNBCSession& session, SNBGSafeOwnerAddUpdParms& request, SNBGSafeOwner& result) {
        SNBGSafeOwnersParms which;
        SetName(which.SafePattern, which.i18nSafePattern, param_text_or_empty(context, "SAFE"));
        SetName(which.UserPattern, which.i18nUserPattern, param_text_or_empty(context, "OWNER"));
        SNBGSafeOwnersList owners;
        if (const int rc = session.SafeOwnersList(which, owners); rc < 0) {
          return rc;
        }
        // The list is asked for the one owner; a pattern character in the name may still match
        // others, so the owner is taken by its exact name.
        SNBGSafeOwner current;
        for (const SNBGSafeOwner* owner : owners.Owners) {
          if (owner != nullptr && owner->UserName.EqualsNoCase(
                                      MuscleString(param_text_or_empty(context, "OWNER")))) {
            current = *owner;
          }
        }
        FillOwnerRequest(context, false, current, request);
        session.DisableMDCOnce();
        return session.SafeOwnerAddUpdate(request, result);
      },
      print_with<PrintableSNBGSafeOwner>);
}

int execute_delete_owner(ExecutionContext& context) {
  return run_session_executor<SNBGSafeOwnerDelParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeOwnerDelParms& request) {
        FillSafeAndUser(c, "OWNER", request);
      },
      &CNBCSession::SafeOwnerDel,
      nullptr);
}

// Each owner is printed while the reply is read; none is held (unless the session server's
// safes cache takes the list).
int execute_owners_list(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGSafeOwnersParms, SNBGSafeOwnersList,
                                    PrintableSNBGSafeOwnersList, PrintableSNBGSafeOwner>(
      context,
      [](const ExecutionContext& c, SNBGSafeOwnersParms& request) {
        SetName(request.SafePattern, request.i18nSafePattern,
                param_text_or_empty(c, "SAFEPATTERN"));
        SetName(request.UserPattern, request.i18nUserPattern,
                param_text_or_empty(c, "OWNERPATTERN"));
        request.bIncludeGroupMembers = param_yes(c, "INCLUDEGROUPMEMBERS", false);
      },
      &CNBCSession::SafeOwnersList, &SNBGSafeOwnersList::Owners);
}

int execute_owner_safes_list(ExecutionContext& context) {
  return run_session_executor<SNBGGetUserSafesListParms, SNBGSafeMinDetailsList>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGGetUserSafesListParms& request) {
        SetName(request.UserName, request.i18nUserName, param_text_or_empty(c, "OWNER"));
        request.bListSafes = true;
      },
      [](CNBCSession& session, SNBGGetUserSafesListParms& request,
         SNBGSafeMinDetailsList& result) { return session.GetUserSafesList(request, result); },
      print_with<PrintableSNBGSafeMinDetailsList>);
}

int execute_add_safe_file_category(ExecutionContext& context) {
  return run_session_executor<SNBGSafeFileCategoryAddParms, SNBGSafeFileCategory>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeFileCategoryAddParms& request) {
        SetName(request.SafeName, request.i18nSafeName, param_text_or_empty(c, "SAFE"));
        SetName(request.FileCategoryName, request.i18nFileCategoryName,
                param_text_or_empty(c, "CATEGORY"));
        const char* word = param_text(c, "TYPE");
        for (const CategoryType& type : kCategoryTypes) {
          if (word != nullptr && strcasecmp(word, type.word) == 0) {
            request.FileCategoryType = type.type;
          }
        }
        request.bFileCategoryRequired = param_yes(c, "REQUIRED", false);
        SetName(request.FileCategoryValidValues, request.i18nFileCategoryValidValues,
                param_text_or_empty(c, "VALIDVALUES"));
        SetName(request.FileCategoryDefaultValue, request.i18nFileCategoryDefaultValue,
                param_text_or_empty(c, "DEFAULTVALUE"));
      },
      [](CNBCSession& session, SNBGSafeFileCategoryAddParms& request,
         SNBGSafeFileCategory& result) { return session.SafeFileCategoryAdd(request, result); },
      print_with<PrintableSNBGSafeFileCategory>);
}

int execute_update_safe_file_category(ExecutionContext& context) {
  // The category goes by its name; the update sends its id, its name (the new one when the
  // statement renames it) and every property, those the statement does not give as they are.
  return run_session_executor<SNBGSafeFileCategoryUpdateParms, SNBGSafeFileCategory>(
      context, CacheUse::kOff, [](const ExecutionContext&, SNBGSafeFileCategoryUpdateParms&) {},
      [&](CNBCSession& session, SNBGSafeFileCategoryUpdateParms& request,
          SNBGSafeFileCategory& result) {
        SNBGSafeFileCategoryGetParms which;
        which.SafeName = param_text_or_empty(context, "SAFE");
        SetName(which.FileCategoryName, which.i18nFileCategoryName,
                param_text_or_empty(context, "CATEGORY"));
        SNBGSafeFileCategory current;
        if (const int rc = session.SafeFileCategoryGet(which, current); rc < 0) {
          return rc;
        }
        const ExecutionContext& c = context;
        SetName(request.SafeName, request.i18nSafeName, param_text_or_empty(c, "SAFE"));
        request.FileCategoryId = current.Id;
        const char* name = has_param(c, "CATEGORYNEWNAME") ? param_text(c, "CATEGORYNEWNAME")
                                                           : param_text_or_empty(c, "CATEGORY");
        SetName(request.FileCategoryName, request.i18nFileCategoryName, name);
        request.bFileCategoryRequired = has_param(c, "REQUIRED")
                                            ? param_yes(c, "REQUIRED", false)
                                            : (current.Options & kCategoryRequired) != 0;
        if (has_param(c, "VALIDVALUES")) {
          SetName(request.FileCategoryValidValues, request.i18nFileCategoryValidValues,
                  param_text(c, "VALIDVALUES"));
        } else {
          request.i18nFileCategoryValidValues = current.GetValidValuesI18N();
        }
        if (has_param(c, "DEFAULTVALUE")) {
          SetName(request.FileCategoryDefaultValue, request.i18nFileCategoryDefaultValue,
                  param_text(c, "DEFAULTVALUE"));
        } else {
          request.i18nFileCategoryDefaultValue = current.GetDefaultValueI18N();
        }
        return session.SafeFileCategoryUpdate(request, result);
      },
      print_with<PrintableSNBGSafeFileCategory>);
}

// The category goes by its name; the manager looks its id up in the safe.
int execute_delete_safe_file_category(ExecutionContext& context) {
  return run_session_executor<SNBGSafeFileCategoryDeleteParms,
                              SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeFileCategoryDeleteParms& request) {
        SetName(request.SafeName, request.i18nSafeName, param_text_or_empty(c, "SAFE"));
        SetName(request.FileCategoryName, request.i18nFileCategoryName,
                param_text_or_empty(c, "CATEGORY"));
      },
      &CNBCSession::SafeFileCategoryDelete,
      nullptr);
}

int execute_list_safe_file_categories(ExecutionContext& context) {
  return run_session_executor<SNBGSafeFileCategoriesListParms, SNBGSafeFileCategoriesList>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeFileCategoriesListParms& request) {
        SetName(request.SafeName, request.i18nSafeName, param_text_or_empty(c, "SAFE"));
      },
      &CNBCSession::SafeFileCategoriesList,
      [](ExecutionContext& c, const SNBGSafeFileCategoriesList& result) {
        if (!has_param(c, "CATEGORY")) {
          print_with<PrintableSNBGSafeFileCategoriesList>(c, result);
          return;
        }
        // The one category of that name, ignoring case; of two such, the later in the list.
        // None: the statement succeeds and prints nothing.
        const MuscleString wanted(param_text_or_empty(c, "CATEGORY"));
        const SNBGSafeFileCategory* found = nullptr;
        for (const SNBGSafeFileCategory* category : result.Categorys) {
          if (category != nullptr && category->Name.EqualsNoCase(wanted)) {
            found = category;
          }
        }
        if (found != nullptr) {
          print_with<PrintableSNBGSafeFileCategory>(c, *found);
        }
      });
}

int execute_enable_vault_file_categories(ExecutionContext& context) {
  return run_session_executor<SNBGVaultFileCategoriesEnableParms,
                              SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGVaultFileCategoriesEnableParms& request) {
        request.bEnable = param_yes(c, "ENABLE", false);
      },
      &CNBCSession::EnableVaultFileCategories,
      nullptr);
}

int execute_rename_safe(ExecutionContext& context) {
  return run_session_executor<SNBGSafeRenameParms, SNBGSafeDetails>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeRenameParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
        request.NewSafeName = param_text_or_empty(c, "NEWNAME");
      },
      &CNBCSession::SafeRename,
      print_with<PrintableSNBGSafeDetails>);
}

int execute_add_event(ExecutionContext& context) {
  return run_session_executor<SNBGSafeEventAddParms, SNBGSafeEvent>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeEventAddParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
        request.SourceID = param_int(c, "SOURCEID", 0);
        request.EventTypeID = param_int(c, "EVENTTYPEID", 0);
        request.EventData.AssignUTF8(param_text_or_empty(c, "DATA"));
      },
      &CNBCSession::SafeEventAdd,
      print_with<PrintableSNBGSafeEvent>);
}

// Event times count microseconds.
int execute_safe_events_list(ExecutionContext& context) {
  return run_session_executor<SNBGSafeEventsListParms, SNBGSafeEventsList>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeEventsListParms& request) {
        request.SafesPattern = param_text_or_empty(c, "SAFEPATTERNNAME");
        request.SourceID = param_text_or_empty(c, "SOURCEIDLIST");
        request.FromTime = param_date(c, "FROMDATE") * 1000000;
        request.EventDataSubstring = param_text_or_empty(c, "DATASUBSTRING");
        request.LastRequiredEvents = param_int(c, "NUMOFEVENTS", 0);
        request.EventTypeId = param_text_or_empty(c, "EVENTTYPEIDLIST");
        request.bCaseSensitive = param_yes(c, "CASESENSITIVE", false);
      },
      &CNBCSession::SafesEventsList,
      print_with<PrintableSNBGSafeEventsList>);
}

int execute_add_safe_share(ExecutionContext& context) {
  return run_session_executor<SNBGSafeAddShareParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeAddShareParms& request) {
        FillSafeAndUser(c, "GWACCOUNT", request);
      },
      &CNBCSession::SafeAddShare,
      nullptr);
}

int execute_delete_safe_share(ExecutionContext& context) {
  return run_session_executor<SNBGSafeDelShareParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeDelShareParms& request) {
        FillSafeAndUser(c, "GWACCOUNT", request);
      },
      &CNBCSession::SafeDelShare,
      nullptr);
}

int execute_clear_safe_history(ExecutionContext& context) {
  return run_session_executor<SNBGSafeClearHistoryParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeClearHistoryParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
      },
      &CNBCSession::SafeClearHistory,
      nullptr);
}
