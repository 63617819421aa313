// The pieces of one direction of a tunnel connection: the buffer a transfer fills and drains,
// and the receiver, decrypter, encrypter and sender interfaces with their do-nothing stubs.
#ifndef NIMBRASERVER_AGENT_TUNNEL_TUNNELCOMPONENTS_H_
#define NIMBRASERVER_AGENT_TUNNEL_TUNNELCOMPONENTS_H_

#include <openssl/crypto.h>

#include <cstddef>
#include <vector>

// The bytes of one transfer; 4096 bytes are reserved at the start of each.
class TunnelDataContext {
 public:
  static constexpr size_t kReserve = 4096;
  TunnelDataContext() { bytes_.reserve(kReserve); }
  virtual ~TunnelDataContext() = default;
  TunnelDataContext(const TunnelDataContext&) = delete;
  TunnelDataContext& operator=(const TunnelDataContext&) = delete;

  std::vector<unsigned char>& Bytes() { return bytes_; }
  const std::vector<unsigned char>& Bytes() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }
  void Wipe() {
    if (!bytes_.empty()) {
      OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
  }

 protected:
  std::vector<unsigned char> bytes_;
};

// Zeroes its bytes before it releases them: the scratch copies of plain text.
class SecureTunnelDataContext : public TunnelDataContext {
 public:
  ~SecureTunnelDataContext() override { Wipe(); }
};

class ITunnelLogic;

class IDataReceiver {
 public:
  virtual ~IDataReceiver() = default;
  // Replaces the context's bytes by what the peer sent; throws TunnelBaseException, also when
  // the peer has closed.
  virtual void Receive(TunnelDataContext& context) = 0;
  ITunnelLogic* logic = nullptr;
};

class IDataSender {
 public:
  virtual ~IDataSender() = default;
  // Sends the whole context; throws TunnelBaseException.
  virtual void Send(TunnelDataContext& context) = 0;
  ITunnelLogic* logic = nullptr;
};

class IDataEncrypter {
 public:
  virtual ~IDataEncrypter() = default;
  virtual void Encrypt(TunnelDataContext& context) = 0;
  ITunnelLogic* logic = nullptr;
};

class IDataDecrypter {
 public:
  virtual ~IDataDecrypter() = default;
  virtual void Decrypt(TunnelDataContext& context) = 0;
  ITunnelLogic* logic = nullptr;
};

class StubDataReceiver : public IDataReceiver {
 public:
  void Receive(TunnelDataContext&) override {}
};
class StubDataSender : public IDataSender {
 public:
  void Send(TunnelDataContext&) override {}
};
class StubDataEncrypter : public IDataEncrypter {
 public:
  void Encrypt(TunnelDataContext&) override {}
};
class StubDataDecrypter : public IDataDecrypter {
 public:
  void Decrypt(TunnelDataContext&) override {}
};

#endif  // NIMBRASERVER_AGENT_TUNNEL_TUNNELCOMPONENTS_H_
