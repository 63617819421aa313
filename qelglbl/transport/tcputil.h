// tcputil: the socket helpers under the protocol client's transport, on POSIX sockets.
//
// The client's failure texts carry Windows Sockets error numbers (peers and support staff read
// them), so every failing socket call stores the thread's last socket error as that number:
//
//   if (::connect(fd, ...) != 0) { RecordSocketError(errno); }
//   int e = GetLastSocketError();          // e.g. 10061 (WSAECONNREFUSED) for ECONNREFUSED
//
// Waits are sliced (kSocketWaitSliceMs) so that a cancel is seen while the wait lasts: after each
// slice CancelBlockingCall (the blocking hook) runs, and a wait that the hook cancelled, or
// during which IsOperationCancelled became true, ends as an interrupted call (WSAEINTR).
#ifndef QELGLBL_TCPUTIL_H_
#define QELGLBL_TCPUTIL_H_

#include <cstdint>

#include "qelglbl/transport/Comm_server_block.h"

// Windows Sockets error numbers that the client's texts and decisions use.
enum : int {
  kWsaEINTR = 10004,
  kWsaEBADF = 10009,
  kWsaEACCES = 10013,
  kWsaEFAULT = 10014,
  kWsaEINVAL = 10022,
  kWsaEMFILE = 10024,
  kWsaEWOULDBLOCK = 10035,
  kWsaEINPROGRESS = 10036,
  kWsaEALREADY = 10037,
  kWsaENOTSOCK = 10038,
  kWsaEDESTADDRREQ = 10039,
  kWsaEMSGSIZE = 10040,
  kWsaEPROTOTYPE = 10041,
  kWsaENOPROTOOPT = 10042,
  kWsaEPROTONOSUPPORT = 10043,
  kWsaESOCKTNOSUPPORT = 10044,
  kWsaEOPNOTSUPP = 10045,
  kWsaEPFNOSUPPORT = 10046,
  kWsaEAFNOSUPPORT = 10047,
  kWsaEADDRINUSE = 10048,
  kWsaEADDRNOTAVAIL = 10049,
  kWsaENETDOWN = 10050,
  kWsaENETUNREACH = 10051,
  kWsaENETRESET = 10052,
  kWsaECONNABORTED = 10053,
  kWsaECONNRESET = 10054,
  kWsaENOBUFS = 10055,
  kWsaEISCONN = 10056,
  kWsaENOTCONN = 10057,
  kWsaESHUTDOWN = 10058,
  kWsaETOOMANYREFS = 10059,
  kWsaETIMEDOUT = 10060,
  kWsaECONNREFUSED = 10061,
  kWsaELOOP = 10062,
  kWsaENAMETOOLONG = 10063,
  kWsaEHOSTDOWN = 10064,
  kWsaEHOSTUNREACH = 10065,
  kWsaHOST_NOT_FOUND = 11001,
};

// Length of one wait slice between two runs of the blocking hook.
inline constexpr int kSocketWaitSliceMs = 50;

// The Windows Sockets number of |errnoValue| (EPIPE, which a send to a closed peer gives here,
// maps to WSAECONNRESET as Windows reports it); an errno without a counterpart is returned as it
// is. 0 stays 0.
int SocketErrorFromErrno(int errnoValue);
// Stores SocketErrorFromErrno(errnoValue) as the thread's last socket error and returns it.
int RecordSocketError(int errnoValue);
// Stores |wsaError| as it is and returns it.
int SetLastSocketError(int wsaError);
int GetLastSocketError();

// A new IPv4 TCP socket (close-on-exec, never on descriptor 0), or 0 with the socket error.
QelSocket CreateTcpSocket();
// Closes |socket| unless it is 0 or -1; returns 0 or -1 with the socket error.
int CloseSocketHandle(QelSocket socket);
// FIONBIO: |nonBlocking| 1 switches blocking off. 0 or -1 with the socket error.
int SetSocketNonBlockingMode(QelSocket socket, int nonBlocking);

// What WaitSocketReady waits for.
enum : int {
  kSocketWaitRead = 1,
  kSocketWaitWrite = 2,
};
// Waits at most |seconds| whole seconds (0: one look, no wait) until |socket| is ready for
// |what|. Returns 1 ready, 0 time-out, -1 failure with the socket error (WSAEINTR for a cancel).
// An error or hang-up on the socket counts as ready: the call that follows reports it.
int WaitSocketReady(QelSocket socket, int what, int seconds);

#endif  // QELGLBL_TCPUTIL_H_
