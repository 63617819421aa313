// The local tunnel's error values, thrown by value. The message reads
// "<source unit>:<raise site> - Error Code: <code> - Extended Error Code: <extended>", at most
// 256 characters; the raise-site numbers only tell raise sites apart in a log.
//
//   throw TunnelBaseException("SocketManager", 3, rc, LastSocketError());
#ifndef NIMBRASERVER_AGENT_TUNNEL_TUNNELEXCEPTIONS_H_
#define NIMBRASERVER_AGENT_TUNNEL_TUNNELEXCEPTIONS_H_

#include <cstdint>
#include <string>

class GenericException {
 public:
  GenericException(const char* unit, int site, int32_t code, int32_t extended);
  virtual ~GenericException() = default;

  const std::string& Message() const { return message_; }
  int32_t Code() const { return code_; }
  int32_t ExtendedCode() const { return extended_; }
  // Empty except for SSLException: the TLS layer's reason.
  const std::string& Details() const { return details_; }

 protected:
  std::string message_;
  int32_t code_;
  int32_t extended_;
  std::string details_;
};

class TunnelBaseException : public GenericException {
 public:
  using GenericException::GenericException;
};

// A failure of the TLS layer; codes -1 and -1, the reason in the details.
class SSLException : public GenericException {
 public:
  SSLException(const char* unit, int site, std::string details);
};

// errno of the calling thread, the tunnel's "last socket error".
int32_t LastSocketError();

#endif  // NIMBRASERVER_AGENT_TUNNEL_TUNNELEXCEPTIONS_H_
