// The crypto debug log: collects the crypto library's trace (mask 128) in "Crypto.log".
//
//   CNBGLogger* cryptoLog = nullptr;                 // the holder, owned by the agent
//   if (OpenCryptoDebugLog(&cryptoLog, retention) < 0) { /* "Failed to register Crypto Log" */ }
//   ...
//   CloseCryptoDebugLog(&cryptoLog);
//
// Nothing happens unless the environment variable "CryptoDebugLogFilePath" names a folder; the
// log then goes to <that folder>/<program name>/Crypto.log, or, when that folder cannot be
// made, to CryptoLogs/<process id>Crypto.log (in the working folder, else the temporary one).
#ifndef NIMBRAGENERIC_CRYPTODEBUGLOG_H
#define NIMBRAGENERIC_CRYPTODEBUGLOG_H

#include "nimbrageneric/core/SNBGLogRetentionParms.h"

class CNBGLogger;

// 0 when there is nothing to do (a logger already held, the variable unset or empty);
// otherwise the registration result, or -1 when the logger is not usable (it stays in the
// holder then). Installs CryptoTraceToLog as the crypto library's trace.
int OpenCryptoDebugLog(CNBGLogger** holder, const SNBGLogRetentionParms& retention);
// Unregisters and deletes the held logger and empties the holder; the trace hook stays.
void CloseCryptoDebugLog(CNBGLogger** holder);
// The crypto library's trace: logs `text` unchanged with mask 128, component "CRYPTO".
void CryptoTraceToLog(const char* text);

#endif  // NIMBRAGENERIC_CRYPTODEBUGLOG_H
