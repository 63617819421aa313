// The executors of the commands that read a file's versions and categories, set a file's
// category values and count the files a search finds: FILEVERSIONSLIST, LISTFILECATEGORIES,
// ADDFILECATEGORY, UPDATEFILECATEGORY, DELETEFILECATEGORY, FINDCOUNTERSBYSAFE and
// FINDCOUNTERSBYCATEGORY (the two counters share one executor and differ only in
// CATEGORIESTOSUM and their output slots).
#include <string>

#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/SessionExecutor.h"
#include "dorix/printers/Printers.h"
#include "records/SNBGFileBlockRecords.h"
#include "records/SNBGFileRequestRecords.h"
#include "records/SNBGObjectRequestRecords.h"

namespace {

// The file's path in the safe: FOLDER, a backslash, FILE.
std::string FilePath(const ExecutionContext& context) {
  std::string folder = param_text_or_empty(context, "FOLDER");
  if (folder.empty()) {
    folder = "Root";
  }
  return folder + "\\" + param_text_or_empty(context, "FILE");
}

// The file and the category of ADDFILECATEGORY, UPDATEFILECATEGORY and DELETEFILECATEGORY; the
// category goes by its name, the manager looks its id up in the safe.
template <typename Parms>
void FillFileCategory(const ExecutionContext& context, Parms& request) {
  request.SafeNameI18N.AssignUTF8(param_text_or_empty(context, "SAFE"));
  request.FolderI18N.AssignUTF8(param_text_or_empty(context, "FOLDER"));
  request.FileNameI18N.AssignUTF8(param_text_or_empty(context, "FILE"));
  request.CategoryNameI18N.AssignUTF8(param_text_or_empty(context, "CATEGORY"));
}

// ADDFILECATEGORY and UPDATEFILECATEGORY print the category the vault answers with; their
// entries have no output slots, so the text is empty.
template <int (CNBCSession::*kTransaction)(const SNBGFileAddUpdateCategoryParms&,
                                           SNBGFileCategory&)>
int execute_file_category_set(ExecutionContext& context) {
  return run_session_executor<SNBGFileAddUpdateCategoryParms, SNBGFileCategory>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGFileAddUpdateCategoryParms& request) {
        FillFileCategory(c, request);
        request.ValueI18N.AssignUTF8(param_text_or_empty(c, "VALUE"));
      },
      [](CNBCSession& session, SNBGFileAddUpdateCategoryParms& request, SNBGFileCategory& result) {
        return (session.*kTransaction)(request, result);
      },
      print_with<PrintableSNBGFileCategory>);
}

}  // namespace

int execute_add_file_category(ExecutionContext& context) {
  return execute_file_category_set<&CNBCSession::FileAddCategory>(context);
}

int execute_update_file_category(ExecutionContext& context) {
  return execute_file_category_set<&CNBCSession::FileUpdateCategory>(context);
}

int execute_delete_file_category(ExecutionContext& context) {
  return run_session_executor<SNBGFileDeleteCategoryParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGFileDeleteCategoryParms& request) {
        FillFileCategory(c, request);
      },
      &CNBCSession::FileDeleteCategory,
      nullptr);
}

// Each version is printed while the reply is read; none is held.
int execute_file_versions_list(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGFileVersionsParms, SNBGFilesList, PrintableSNBGFilesList,
                                    PrintableSNBGFile>(
      context,
      [](const ExecutionContext& c, SNBGFileVersionsParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
        request.FileName = FilePath(c).c_str();
      },
      &CNBCSession::FileVersions, &SNBGFilesList::Files);
}

int execute_list_file_categories(ExecutionContext& context) {
  return run_session_executor<SNBGFileListCategoriesParms, SNBGFileCategoriesList>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGFileListCategoriesParms& request) {
        request.SafeNameI18N.AssignUTF8(param_text_or_empty(c, "SAFE"));
        request.FolderI18N.AssignUTF8(param_text_or_empty(c, "FOLDER"));
        request.FileNameI18N.AssignUTF8(param_text_or_empty(c, "FILE"));
        if (const char* category = param_text(c, "CATEGORY"); category != nullptr) {
          request.CategoryNameI18N.AssignUTF8(category);
        }
      },
      [](CNBCSession& session, SNBGFileListCategoriesParms& request,
         SNBGFileCategoriesList& result) { return session.FileListCategories(request, result); },
      print_with<PrintableSNBGFileCategoriesList>);
}

int execute_find_counters(ExecutionContext& context) {
  return run_session_executor<SNBGFindFilesParms, SNBGFindFilesStatsList>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGFindFilesParms& request) {
        fill_search_criteria(c, request);
        request.CategoryNamesToSum = param_text_or_empty(c, "CATEGORIESTOSUM");
      },
      &CNBCSession::FindFilesStats,
      print_with<PrintableSNBGFindFilesStatsList>);
}
