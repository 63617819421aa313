// The executors of the commands that read a file's versions and categories and count the files
// a search finds: FILEVERSIONSLIST, LISTFILECATEGORIES, FINDCOUNTERSBYSAFE and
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

}  // namespace

int execute_file_versions_list(ExecutionContext& context) {
  return run_session_executor<SNBGFileVersionsParms, SNBGFilesList>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGFileVersionsParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
        request.FileName = FilePath(c).c_str();
      },
      [](CNBCSession& session, SNBGFileVersionsParms& request, SNBGFilesList& result) {
        return session.FileVersions(request, result);
      },
      print_with<PrintableSNBGFilesList>);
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
        request.SafeName = param_text_or_empty(c, "SAFE");
        if (const char* folder = param_text(c, "FOLDER"); folder != nullptr) {
          request.FolderI18N.AssignUTF8(folder);
        }
        request.Recursive = param_yes(c, "RECURSIVE", true);
        if (const char* pattern = param_text(c, "FILEPATTERN"); pattern != nullptr) {
          request.FilePatternI18N.AssignUTF8(pattern);
        }
        request.CategoryIds = param_text_or_empty(c, "CATEGORYIDS");
        request.CategoryValues = param_text_or_empty(c, "CATEGORYVALUES");
        request.CategoryNamesToSum = param_text_or_empty(c, "CATEGORIESTOSUM");
      },
      [](CNBCSession& session, SNBGFindFilesParms& request, SNBGFindFilesStatsList& result) {
        return session.FindFilesStats(request, result);
      },
      print_with<PrintableSNBGFindFilesStatsList>);
}
