// The executors of the file and password-object commands: FILESLIST, FOLDERSLIST, FINDFILES,
// STOREFILE, RETRIEVEFILE, STOREPASSWORDOBJECT and RETRIEVEPASSWORDOBJECT.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/SessionExecutor.h"
#include "dorix/printers/Printers.h"
#include "records/SNBGFileRequestRecords.h"
#include "records/SNBGObjectRequestRecords.h"

namespace {

// The local file of STOREFILE and RETRIEVEFILE: LOCALFILE, else the file's name in the safe.
// The client has made LOCALFOLDER absolute.
std::string LocalFileName(const ExecutionContext& context) {
  const char* local = param_text(context, "LOCALFILE");
  return local != nullptr && local[0] != '\0' ? local : param_text_or_empty(context, "FILE");
}

std::string LocalPath(const ExecutionContext& context) {
  std::string folder = param_text_or_empty(context, "LOCALFOLDER");
  const std::string file = LocalFileName(context);
  if (file.empty() || file[0] == '/' || folder.empty()) {
    return file;
  }
  if (folder.back() != '/') {
    folder += '/';
  }
  return folder + file;
}

// The first part of |path| from |from| on (each folder, and the file itself with |with_file|)
// that is a symbolic link of another user than this one and the owner of the folder holding it,
// or "". Such a link, in a folder others may write, lets that user choose which file a statement
// reads or where it writes (as the kernel's protection of links in sticky folders has it, which
// a folder that is not sticky lacks).
std::string ForeignLinkIn(const std::string& path, size_t from, bool with_file) {
  for (size_t slash = path.find('/', from);; slash = path.find('/', slash + 1)) {
    if (slash == std::string::npos && !with_file) {
      return "";
    }
    const std::string part = path.substr(0, slash);
    struct stat link {};
    struct stat holder {};
    if (!part.empty() && ::lstat(part.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
        link.st_uid != ::geteuid()) {
      const size_t up = part.rfind('/');
      const std::string holding =
          up == std::string::npos ? "." : up == 0 ? "/" : part.substr(0, up);
      if (::stat(holding.c_str(), &holder) != 0 || link.st_uid != holder.st_uid) {
        return part;
      }
    }
    if (slash == std::string::npos) {
      return "";
    }
  }
}

// The owner of the link |path|, as a number.
std::string LinkOwner(const std::string& path) {
  struct stat link {};
  return ::lstat(path.c_str(), &link) == 0 ? std::to_string(link.st_uid) : "?";
}

// RETRIEVEFILE writes only under LOCALFOLDER: its local file (LOCALFILE, else the file's name)
// is a name there, or a path of sub-folders there, never an absolute path nor one with a ".."
// part, which would write elsewhere. The refusal, or "".
std::string RetrieveTargetRefusal(const ExecutionContext& context) {
  const std::string file = LocalFileName(context);
  bool climbs = false;
  for (size_t at = 0; at <= file.size();) {
    const size_t end = std::min(file.find('/', at), file.size());
    climbs = climbs || file.compare(at, end - at, "..") == 0;
    at = end + 1;
  }
  const bool given = param_text(context, "LOCALFILE") != nullptr &&
                     param_text(context, "LOCALFILE")[0] != '\0';
  const std::string named = std::string("The local file ") + (given ? "LOCALFILE=" : "FILE=") +
                            file + " is refused: ";
  if (file.empty() || file[0] == '/' || climbs) {
    return named +
           "the retrieved file is written under LOCALFOLDER, so the local file names a file "
           "there (or in a folder below it), neither an absolute path nor one with a \"..\" "
           "part.";
  }
  // A folder part that is a symbolic link leads elsewhere than under LOCALFOLDER: followed only
  // when it is the user's own, or the own of the folder that holds it.
  std::string folder = param_text_or_empty(context, "LOCALFOLDER");
  if (folder.empty() || folder.back() != '/') {
    folder += '/';
  }
  if (const std::string link = ForeignLinkIn(folder + file, folder.size(), false);
      !link.empty()) {
    return named + link + " is a symbolic link of another user (user " + LinkOwner(link) +
           "): it would put the retrieved file elsewhere than under LOCALFOLDER.";
  }
  return "";
}

}  // namespace

// FILESLIST and FOLDERSLIST print each entry while the reply is read and hold none.
int execute_files_list(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGFilesListParms, SNBGFilesList, PrintableSNBGFilesList,
                                    PrintableSNBGFile>(
      context,
      [](const ExecutionContext& c, SNBGFilesListParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
        request.Folder = param_text_or_empty(c, "FOLDER");
      },
      &CNBCSession::FilesList, &SNBGFilesList::Files);
}

int execute_folders_list(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGFoldersListParms, SNBGFilesList, PrintableSNBGFilesList,
                                    PrintableSNBGFile>(
      context,
      [](const ExecutionContext& c, SNBGFoldersListParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
        request.FileTableName = param_text_or_empty(c, "FOLDER");
      },
      &CNBCSession::FoldersList, &SNBGFilesList::Files);
}

// A statement that freed little (a list of a hundred safes) leaves its pages to the next one:
// trimming them away costs the trim's walk over the heaps and a page fault for each page the
// next statement touches again. mallinfo2 counts the free bytes of every arena.
constexpr size_t kTrimFreeBytes = size_t{2} << 20;
void give_back_statement_memory() {
  if (mallinfo2().fordblks >= kTrimFreeBytes) {
    malloc_trim(0);
  }
}

void fill_search_criteria(const ExecutionContext& c, SNBGFindFilesParms& request) {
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
}

// Each found file is printed once its categories are read; none is held.
int execute_find_files(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGFindFilesParms, SNBGFilesListEX, PrintableSNBGFilesListEX,
                                    PrintableSNBGFileEX>(
      context,
      [](const ExecutionContext& c, SNBGFindFilesParms& request) {
        fill_search_criteria(c, request);
      },
      &CNBCSession::FindFilesEX, &SNBGFilesListEX::FileEXs);
}

int execute_store_file(ExecutionContext& context) {
  // The file stored is the one named: another user's link there (or among its folders below
  // LOCALFOLDER) would send the vault a file of that user's choosing that this user may read.
  const std::string local = LocalPath(context);
  const std::string folder = param_text_or_empty(context, "LOCALFOLDER");
  // LOCALFOLDER itself is the user's choice; what is checked is below it (or the whole of an
  // absolute LOCALFILE).
  const size_t from = !folder.empty() && local.compare(0, folder.size(), folder) == 0
                          ? folder.size() + (folder.back() == '/' ? 0 : 1)
                          : 0;
  if (const std::string link = ForeignLinkIn(local, from, true); !link.empty()) {
    return executor_failure("The local file " + local + " is refused: " + link +
                            " is a symbolic link of another user (user " + LinkOwner(link) +
                            "): it would store a file of that user's choosing.");
  }
  return run_session_executor<SNBGFileStoreParms, SNBGFileHandleResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGFileStoreParms& request) {
        read_file_location(c, request);
        request.LocalFile = LocalPath(c).c_str();
      },
      &CNBCSession::FileStore,
      nullptr);
}

int execute_retrieve_file(ExecutionContext& context) {
  if (const std::string refusal = RetrieveTargetRefusal(context); !refusal.empty()) {
    return executor_failure(refusal);
  }
  return run_session_executor<SNBGFileFetchParms, SNBGFileFetchResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGFileFetchParms& request) {
        read_file_location(c, request);
        request.LocalFolder = param_text_or_empty(c, "LOCALFOLDER");
        request.LocalFile = LocalFileName(c).c_str();
      },
      &CNBCSession::FileFetch,
      nullptr);
}

int execute_store_password_object(ExecutionContext& context) {
  return run_session_executor<SNBGPutPasswordObjectParms, SNBGFileHandleResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGPutPasswordObjectParms& request) {
        read_file_location(c, request);
        request.Password = param_text_or_empty(c, "PASSWORD");
      },
      &CNBCSession::PutPasswordObject,
      nullptr);
}

int execute_retrieve_password_object(ExecutionContext& context) {
  return run_session_executor<SNBGGetPasswordObjectParms, SNBGPasswordObject>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGGetPasswordObjectParms& request) {
        read_file_location(c, request);
      },
      &CNBCSession::GetPasswordObject,
      print_with<PrintableSNBGPasswordObject>);
}
