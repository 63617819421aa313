#include "qelglbl/transport/tcputil.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "qelglbl/transport/TSSessTcputil.h"

namespace {

struct ErrnoRow {
  int errnoValue;
  int wsaError;
};

constexpr ErrnoRow kErrnoRows[] = {
    {EINTR, kWsaEINTR},
    {EBADF, kWsaEBADF},
    {EACCES, kWsaEACCES},
    {EPERM, kWsaEACCES},
    {EFAULT, kWsaEFAULT},
    {EINVAL, kWsaEINVAL},
    {EMFILE, kWsaEMFILE},
    {ENFILE, kWsaEMFILE},
    {EAGAIN, kWsaEWOULDBLOCK},
    {EINPROGRESS, kWsaEINPROGRESS},
    {EALREADY, kWsaEALREADY},
    {ENOTSOCK, kWsaENOTSOCK},
    {EDESTADDRREQ, kWsaEDESTADDRREQ},
    {EMSGSIZE, kWsaEMSGSIZE},
    {EPROTOTYPE, kWsaEPROTOTYPE},
    {ENOPROTOOPT, kWsaENOPROTOOPT},
    {EPROTONOSUPPORT, kWsaEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, kWsaESOCKTNOSUPPORT},
    {EOPNOTSUPP, kWsaEOPNOTSUPP},
    {EPFNOSUPPORT, kWsaEPFNOSUPPORT},
    {EAFNOSUPPORT, kWsaEAFNOSUPPORT},
    {EADDRINUSE, kWsaEADDRINUSE},
    {EADDRNOTAVAIL, kWsaEADDRNOTAVAIL},
    {ENETDOWN, kWsaENETDOWN},
    {ENETUNREACH, kWsaENETUNREACH},
    {ENETRESET, kWsaENETRESET},
    {ECONNABORTED, kWsaECONNABORTED},
    {ECONNRESET, kWsaECONNRESET},
    {EPIPE, kWsaECONNRESET},
    {ENOBUFS, kWsaENOBUFS},
    {ENOMEM, kWsaENOBUFS},
    {EISCONN, kWsaEISCONN},
    {ENOTCONN, kWsaENOTCONN},
    {ESHUTDOWN, kWsaESHUTDOWN},
    {ETOOMANYREFS, kWsaETOOMANYREFS},
    {ETIMEDOUT, kWsaETIMEDOUT},
    {ECONNREFUSED, kWsaECONNREFUSED},
    {ELOOP, kWsaELOOP},
    {ENAMETOOLONG, kWsaENAMETOOLONG},
    {EHOSTDOWN, kWsaEHOSTDOWN},
    {EHOSTUNREACH, kWsaEHOSTUNREACH},
};

int Fd(QelSocket socket) { return static_cast<int>(socket); }

}  // namespace

int SocketErrorFromErrno(int errnoValue) {
  if (errnoValue == EWOULDBLOCK) {
    return kWsaEWOULDBLOCK;
  }
  for (const ErrnoRow& row : kErrnoRows) {
    if (row.errnoValue == errnoValue) {
      return row.wsaError;
    }
  }
  return errnoValue;
}

int RecordSocketError(int errnoValue) {
  return SetLastSocketError(SocketErrorFromErrno(errnoValue));
}

int SetLastSocketError(int wsaError) {
  GetThreadCommState()->iLastSocketError = wsaError;
  return wsaError;
}

int GetLastSocketError() { return GetThreadCommState()->iLastSocketError; }

QelSocket CreateTcpSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    RecordSocketError(errno);
    return 0;
  }
  if (fd == 0) {
    // Descriptor 0 means "no socket" to the block: move the connection up.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    int saved = errno;
    ::close(fd);
    if (moved < 0) {
      RecordSocketError(saved);
      return 0;
    }
    fd = moved;
  }
  return fd;
}

int CloseSocketHandle(QelSocket socket) {
  if (socket == 0 || socket == -1) {
    return 0;
  }
  if (::close(Fd(socket)) != 0) {
    RecordSocketError(errno);
    return -1;
  }
  return 0;
}

int SetSocketNonBlockingMode(QelSocket socket, int nonBlocking) {
  int value = nonBlocking != 0 ? 1 : 0;
  if (::ioctl(Fd(socket), FIONBIO, &value) != 0) {
    RecordSocketError(errno);
    return -1;
  }
  return 0;
}

int WaitSocketReady(QelSocket socket, int what, int seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
  pollfd entry{};
  entry.fd = Fd(socket);
  entry.events = static_cast<short>(((what & kSocketWaitRead) != 0 ? POLLIN : 0) |
                                    ((what & kSocketWaitWrite) != 0 ? POLLOUT : 0));
  ThreadCommState* state = GetThreadCommState();
  state->bBlockingCallCancelled = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int slice =
        left <= 0 ? 0 : (left < kSocketWaitSliceMs ? static_cast<int>(left) : kSocketWaitSliceMs);
    entry.revents = 0;
    const int n = ::poll(&entry, 1, slice);
    if (n < 0 && errno != EINTR) {
      RecordSocketError(errno);
      return -1;
    }
    if (n > 0) {
      if ((entry.revents & POLLNVAL) != 0) {
        SetLastSocketError(kWsaENOTSOCK);
        return -1;
      }
      return 1;
    }
    // The blocking hook runs between slices, as it would while a blocking call waits.
    CancelBlockingCall();
    if (state->bBlockingCallCancelled != 0 || IsOperationCancelled() != 0) {
      state->bBlockingCallCancelled = 0;
      SetLastSocketError(kWsaEINTR);
      return -1;
    }
    if (slice == 0 && left <= 0) {
      return 0;
    }
  }
}
