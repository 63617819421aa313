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

// A failure of the TLS layer; codes -1 and -1, the TLS layer's text in the details. When the
// peer's certificate was refused, |verify_result| is OpenSSL's verification result and
// |refusal| why, in words; else 0 and empty.
class SSLException : public GenericException {
 public:
  SSLException(const char* unit, int site, std::string details, long verify_result = 0,
               std::string refusal = "");
  bool CertificateRefused() const { return verify_result_ > 0; }
  long VerifyResult() const { return verify_result_; }
  const std::string& Refusal() const { return refusal_; }

 private:
  long verify_result_;
  std::string refusal_;
};

// errno of the calling thread, the tunnel's "last socket error".
int32_t LastSocketError();

#endif  // NIMBRASERVER_AGENT_TUNNEL_TUNNELEXCEPTIONS_H_
