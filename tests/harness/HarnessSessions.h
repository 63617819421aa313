// HarnessSessions.h -- what the harness tests do with a client session again and again: log it
// on with a password and open its safes, and make reproducible file contents.
//
//   auto session = std::make_unique<CNBCSession>(harness.CreateSession("Main", "alice").token);
//   ASSERT_EQ(LogOnAndOpen(*session, kPassword, {"Payroll"}), 0) << LastErrorText();
#ifndef TESTS_HARNESS_HARNESSSESSIONS_H_
#define TESTS_HARNESS_HARNESSSESSIONS_H_

#include <cstddef>
#include <initializer_list>
#include <random>
#include <string>

#include "client/CNBCSession.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"

// The text of the thread's last error.
inline std::string LastErrorText() { return CNBGError::Current().GetLastErrorText().Cstr(); }

// Logs |session| on with |password| (client id "DORIX") and opens each of |safes|; 0, or the
// status of the first step that failed (its error is the thread's).
inline int LogOnAndOpen(CNBCSession& session, const char* password,
                        std::initializer_list<const char*> safes) {
  SNBGLogonParms logon;
  logon.PasswordI18N.AssignUTF8(password);
  logon.ClientID = Stringic("DORIX");
  SNBGLogonInfo info;
  if (const int rc = session.Logon(logon, info); rc != 0) {
    return rc;
  }
  for (const char* name : safes) {
    SNBGSafeOpenParms open;
    open.SafeName = Stringic(name);
    open.RequestID = -1;
    SNBGSafe safe;
    if (const int rc = session.SafeOpen(open, safe); rc != 0) {
      return rc;
    }
  }
  return 0;
}

// |n| pseudo-random bytes, the same for the same |seed|.
inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) {
    c = static_cast<char>(gen() & 0xFF);
  }
  return out;
}

// A retrieve of Root\|name| of |safe| into |local_folder|/|local_file| that may be resumed,
// going on from |partial| (none when empty).
inline SNBGFileFetchParms ResumableFetch(const char* safe, const char* name,
                                         const char* local_folder, const char* local_file,
                                         const std::string& partial) {
  SNBGFileFetchParms fetch;
  fetch.SafeName = Stringic(safe);
  fetch.Folder = CNBGVaultFileName("Root");
  fetch.FileName = CNBGVaultFileName(name);
  fetch.LocalFolder = CNBGWinFSFileName(local_folder);
  fetch.LocalFile = CNBGWinFSFileName(local_file);
  fetch.ResumeParms.ResumeFetch = true;
  fetch.ResumeParms.TempFullFileNameForResume = CNBGWinFSFileName(partial.c_str());
  return fetch;
}

#endif  // TESTS_HARNESS_HARNESSSESSIONS_H_
