#include "nimbraserver/agent/tunnel/NBDataTransport.h"

#include <openssl/crypto.h>

#include <cinttypes>
#include <vector>

#include "nimbraserver/agent/tunnel/TunnelExceptions.h"
#include "nimbraserver/agent/tunnel/TunnelFrame.h"

namespace {

constexpr char kUnit[] = "NBDataTransport";

void Check(int32_t rc, int site, int32_t extended = -1) {
  if (rc != 0) {
    throw TunnelBaseException(kUnit, site, rc, extended);
  }
}

uint32_t SealedSize(ICryptoManager& crypto, size_t plain_len, int site) {
  uint32_t size = 0;
  Check(crypto.GetSealedSize(static_cast<uint32_t>(plain_len), &size), site);
  return size;
}

}  // namespace

void NBDataEncrypter::Encrypt(TunnelDataContext& context) {
  SecureTunnelDataContext copy;
  copy.Bytes() = context.Bytes();
  logger_.Log(1, "NBDataEncrypter: Allocating the required size for ciphertext ...");
  const uint32_t expected = SealedSize(crypto_, copy.Size(), 1);
  context.Wipe();
  context.Bytes().assign(expected, 0);
  logger_.LogFormat(1, "NBDataEncrypter: Expected ciphertext size: [%u] - Encrypting ...",
                    expected);
  uint32_t produced = 0;
  const int32_t rc = crypto_.SealWithCopy(static_cast<uint32_t>(copy.Size()), copy.Bytes().data(),
                                          expected, &produced, context.Bytes().data());
  if (rc != 0 || produced != expected) {
    throw TunnelBaseException(kUnit, 2, rc, static_cast<int32_t>(produced));
  }
  logger_.Log(1, "NBDataEncrypter: Encryption successful.");
}

void NBDataDecrypter::Decrypt(TunnelDataContext& context) {
  logger_.Log(1, "NBDataDecrypter: Decrypting the data ...");
  SecureTunnelDataContext scratch;
  scratch.Bytes().assign(context.Size(), 0);
  uint32_t plain_len = 0;
  Check(crypto_.Unseal(static_cast<uint32_t>(context.Size()), context.Bytes().data(),
                       static_cast<uint32_t>(scratch.Size()), &plain_len, scratch.Bytes().data()),
        3);
  if (plain_len > scratch.Size()) {
    throw TunnelBaseException(kUnit, 4, kTunnelFrameBadHeader, -1);
  }
  context.Wipe();
  context.Bytes().assign(scratch.Bytes().begin(), scratch.Bytes().begin() + plain_len);
  logger_.Log(1, "NBDataDecrypter: Decryption successful.");
}

void NBDataSender::Send(TunnelDataContext& context) {
  if (context.Size() > kTunnelFrameMaxData) {
    throw TunnelBaseException(kUnit, 5, kTunnelFrameTooLong, -1);
  }
  TunnelFrameHeader header;
  header.data_len = static_cast<uint32_t>(context.Size());
  header.counter = counter_++;
  uint32_t digest_len = 0;
  Check(crypto_.Digest(kTunnelFrameHashId, header.data_len, context.Bytes().data(),
                       sizeof header.digest, &digest_len, header.digest),
        6);
  logger_.Log(1, "NBDataSender: Get serialized and encrypted header size ...");
  const uint32_t sealed_size = SealedSize(crypto_, kTunnelFrameHeaderSize, 7);
  logger_.Log(1, "NBDataSender: Serialize and encrypt the data header ...");
  unsigned char plain[kTunnelFrameHeaderSize];
  EncodeTunnelFrameHeader(header, plain);
  std::vector<unsigned char> sealed(sealed_size);
  uint32_t sealed_len = 0;
  Check(crypto_.SealWithCopy(kTunnelFrameHeaderSize, plain, sealed_size, &sealed_len,
                             sealed.data()),
        8);
  logger_.LogFormat(1, "NBDataSender: Encrypted header size: [%d] - Sending it ...",
                    static_cast<int>(sealed_len));
  int sent = sockets_.SendAllWithTimeout(fd_, sealed.data(), static_cast<int>(sealed_len));
  if (sent != static_cast<int>(sealed_len)) {
    throw TunnelBaseException(kUnit, 9, sent, LastSocketError());
  }
  logger_.LogFormat(1, "NBDataSender: Encrypted data size: [%d] - Sending it ...",
                    static_cast<int>(context.Size()));
  sent = sockets_.SendAllWithTimeout(fd_, context.Bytes().data(), static_cast<int>(context.Size()));
  if (sent != static_cast<int>(context.Size())) {
    throw TunnelBaseException(kUnit, 10, sent, LastSocketError());
  }
  logger_.Log(1, "NBDataSender: Finished successfully");
}

NBDataReceiver::NBDataReceiver(ITunnelLogger& logger, int fd, ISocketManager& sockets,
                               ICryptoManager& crypto)
    : logger_(logger), fd_(fd), sockets_(sockets), crypto_(crypto) {
  sockets_.SetReceiveTimeout(fd_, sockets_.GetTimeout() * 1000);
}

void NBDataReceiver::Receive(TunnelDataContext& context) {
  logger_.Log(1, "NBDataReceiver: Getting serialized and encrypted header length ...");
  const uint32_t sealed_size = SealedSize(crypto_, kTunnelFrameHeaderSize, 11);
  logger_.Log(1, "NBDataReceiver: Receiving header ...");
  std::vector<unsigned char> sealed(sealed_size);
  int got = sockets_.ReceiveWithTimeout(fd_, sealed.data(), static_cast<int>(sealed_size));
  if (got != static_cast<int>(sealed_size)) {
    throw TunnelBaseException(kUnit, 12, got, LastSocketError());
  }
  logger_.Log(1, "NBDataReceiver: Decrypting header ...");
  TunnelFrameHeader header;
  Check(OpenTunnelFrameHeader(crypto_, sealed.data(), sealed.size(), &header), 13);
  if (header.counter != expected_) {
    logger_.LogFormat(1,
                      "NBDataReceiver: Rejecting packet due to bad message counter in header! "
                      "Received: %" PRIu64 " - Expected: %" PRIu64,
                      header.counter, expected_);
    throw TunnelBaseException(kUnit, 14, kTunnelFrameBadCounter, -1);
  }
  ++expected_;
  logger_.LogFormat(1, "NBDataReceiver: Receiving data according to size in header: [%d] bytes ...",
                    static_cast<int>(header.data_len));
  context.Wipe();
  context.Bytes().assign(header.data_len, 0);
  got = sockets_.ReceiveWithTimeout(fd_, context.Bytes().data(), static_cast<int>(header.data_len));
  if (got != static_cast<int>(header.data_len)) {
    throw TunnelBaseException(kUnit, 15, got, LastSocketError());
  }
  logger_.LogFormat(1, "NBDataReceiver: Successfully retrieved [%d] bytes of ciphertext.", got);
  logger_.Log(1,
              "NBDataReceiver: Performing verification of received message against header "
              "information ...");
  unsigned char digest[kTunnelFrameDigestSize];
  uint32_t digest_len = 0;
  Check(crypto_.Digest(kTunnelFrameHashId, header.data_len, context.Bytes().data(), sizeof digest,
                       &digest_len, digest),
        16);
  if (digest_len != kTunnelFrameDigestSize ||
      CRYPTO_memcmp(digest, header.digest, kTunnelFrameDigestSize) != 0) {
    logger_.Log(1,
                "NBDataReceiver: Rejecting packet due to mismatch between header hash and "
                "calculated message hash!");
    throw TunnelBaseException(kUnit, 17, kTunnelFrameBadDigest, -1);
  }
}
