// The crypto trace hook: how the crypto library's trace lines reach the logs without the logs
// linking the crypto library.
//
// The logs own the hook; the crypto library sets it when it starts:
//   NBGSetCryptoTraceInstaller(&tscrypto_set_trace_callback);
// and the crypto debug log asks for its trace function to be installed:
//   NBGInstallCryptoTrace(&CryptoTraceToLog, 0);
// A request made before the crypto library set the hook is kept and carried out as soon as
// it does, so the two may start in either order.
#ifndef NIMBRAGENERIC_CRYPTOTRACEHOOK_H
#define NIMBRAGENERIC_CRYPTOTRACEHOOK_H

// One trace line of the crypto library.
using NBGCryptoTraceCallback = void (*)(const char* text);
// tscrypto_set_trace_callback: mode 0 installs whenever a callback is given, mode 1 only when
// the environment variable "NBCryptoTrace" exists.
using NBGCryptoTraceInstaller = void (*)(NBGCryptoTraceCallback callback, int mode);

// Sets (null: clears) the installer; carries out a pending request.
void NBGSetCryptoTraceInstaller(NBGCryptoTraceInstaller installer);
// Installs `callback` through the installer, or keeps the request until one is set.
void NBGInstallCryptoTrace(NBGCryptoTraceCallback callback, int mode);

#endif  // NIMBRAGENERIC_CRYPTOTRACEHOOK_H
