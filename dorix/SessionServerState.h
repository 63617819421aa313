// SessionServerState: what the session server keeps from one statement to the next, apart from
// the session layer itself: the certificate trust list file of the process.
//
//   set_process_ctl_file_name("/etc/dorix/trust.ctl");   // STARTSESSION's CTLFILENAME
//   details.CTLFileName = process_ctl_file_name().c_str();  // "DEFINE"
//
// "CTLFILENAME" of STARTSESSION sets it, each "DEFINEFROMFILE" replaces it with the file's
// setting, and the session's defaults report it. Used on the server's main thread only.
#ifndef DORIX_SESSIONSERVERSTATE_H_
#define DORIX_SESSIONSERVERSTATE_H_

#include <string>

[[nodiscard]] const std::string& process_ctl_file_name();
void set_process_ctl_file_name(const std::string& file_name);

#endif  // DORIX_SESSIONSERVERSTATE_H_
