// The executors of the commands that change one file of a safe: DELETEFILE, UNDELETEFILE,
// LOCKFILE, UNLOCKFILE and MOVEFILE. Each prints the file the vault answers with through the
// file printer, whose command has no outputs: they print nothing.
#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/SessionExecutor.h"
#include "dorix/printers/Printers.h"
#include "records/SNBGFileRequestRecords.h"

namespace {

// The file a command names: SAFE, FOLDER and FILE.
template <typename Request>
void FillFilePlace(const ExecutionContext& c, Request& request) {
  read_file_location(c, request);
}

}  // namespace

int execute_delete_file(ExecutionContext& context) {
  return run_session_executor<SNBGFileDeleteParms, SNBGFile>(
      context, CacheUse::kOff, &FillFilePlace<SNBGFileDeleteParms>,
      &CNBCSession::FileDelete,
      print_with<PrintableSNBGFile>);
}

int execute_undelete_file(ExecutionContext& context) {
  return run_session_executor<SNBGFileUndeleteParms, SNBGFile>(
      context, CacheUse::kOff, &FillFilePlace<SNBGFileUndeleteParms>,
      &CNBCSession::FileUndelete,
      print_with<PrintableSNBGFile>);
}

int execute_lock_file(ExecutionContext& context) {
  return run_session_executor<SNBGFileLockParms, SNBGFile>(
      context, CacheUse::kOff, &FillFilePlace<SNBGFileLockParms>,
      &CNBCSession::FileLock,
      print_with<PrintableSNBGFile>);
}

// The user's own unlock: explicit.
int execute_unlock_file(ExecutionContext& context) {
  return run_session_executor<SNBGFileUnlockParms, SNBGFile>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGFileUnlockParms& request) {
        FillFilePlace(c, request);
        request.Explicit = true;
      },
      &CNBCSession::FileUnlock,
      print_with<PrintableSNBGFile>);
}

// The file keeps its name in its new folder.
int execute_move_file(ExecutionContext& context) {
  return run_session_executor<SNBGFileMoveParms, SNBGFile>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGFileMoveParms& request) {
        FillFilePlace(c, request);
        request.NewFolder = param_text_or_empty(c, "NEWFOLDER");
        request.NewFileName = request.FileName;
      },
      &CNBCSession::FileMove,
      print_with<PrintableSNBGFile>);
}
