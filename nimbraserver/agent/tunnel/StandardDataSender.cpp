#include "nimbraserver/agent/tunnel/StandardDataSender.h"

#include "nimbraserver/agent/tunnel/TunnelExceptions.h"

void StandardDataSender::Send(TunnelDataContext& context) {
  const int size = static_cast<int>(context.Size());
  const int sent = WriteBytes(context.Bytes().data(), size);
  if (sent != size) {
    throw TunnelBaseException("StandardDataSender", 1, sent, LastSocketError());
  }
}

int NaiveDataSender::WriteBytes(const unsigned char* data, int n) {
  const int rc = sockets_.SendAllWithTimeout(fd_, data, n);
  logger_.LogFormat(1, "NaiveDataSender: send returned Rc = %d", rc);
  return rc;
}

int SSLDataSender::WriteBytes(const unsigned char* data, int n) {
  // A TLS write of more than one record's worth goes out whole: the connection's writes are
  // blocking and partial writes are off.
  int total = 0;
  while (total < n) {
    const int rc = tls_.Write(data + total, n - total);
    if (rc <= 0) {
      total = -1;
      break;
    }
    total += rc;
  }
  logger_.LogFormat(1, "SSLDataSender: send returned Rc = %d", total);
  return total;
}
