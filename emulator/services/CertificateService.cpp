// The service "GetServerCertificateServ": before logon, the client names its version and the
// vault tells its version, its seal settings and its certificate as three binary records: type 56 (the version, in the layout
// of the client's version: the client reads it before it knows the vault's), then, in the
// layouts of the vault's own version, type 57 (seal settings) and type 55 (the certificate).
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "emulator/frame/EmuMessages.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/services/ServiceRegistry.h"
#include "emulator/auth/VaultCertificate.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"

namespace {

constexpr int kVersionRecord = 56;
constexpr int kSealSettingsRecord = 57;
constexpr int kCertificateRecord = 55;

// The client's version as a vault reads it: four parts of decimal digits (each at most
// 65535) joined by dots, nothing before, between or after them.
bool IsDottedVersion(std::string_view text) {
  int parts = 0;
  size_t at = 0;
  while (parts < 4) {
    uint32_t value = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
      value = value * 10 + static_cast<uint32_t>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 0xFFFF) {
      return false;
    }
    ++parts;
    if (parts < 4) {
      if (at >= text.size() || text[at] != '.') {
        return false;
      }
      ++at;
    }
  }
  return at == text.size();
}

}  // namespace

const std::vector<uint8_t>* VaultIdentity::Certificate(std::string* out_why) const {
  std::lock_guard<std::mutex> lock(certificate_mutex_);
  if (certificate_.empty() && !LoadOrCreateVaultCertificate(state_dir, &certificate_, out_why)) {
    certificate_.clear();
    return nullptr;
  }
  return &certificate_;
}

void HandleGetServerCertificate(const ServiceCall& call, ServiceResult& result) {
  // The request names the client's version (Version, 115); without it the vault answers
  // nothing of itself.
  if (const std::optional<std::string_view> version = call.request.Value("Version");
      !version || !IsDottedVersion(*version)) {
    SetEntryError(&result.reply, kEmuBadParameter, "Version");
    return;
  }
  std::string why;
  const std::vector<uint8_t>* der = call.vault.Certificate(&why);
  if (der == nullptr) {
    SetEntryError(&result.reply, kEmuCertificateUnavailable, why.c_str());
    return;
  }
  WireSealSettings seal{};
  seal.iCipherAlgId = call.vault.cipher_id;
  seal.iHashAlgId = call.vault.hash_id;
  seal.bSealKind = call.vault.seal_kind;
  std::vector<uint8_t> certificate(4 + der->size());
  const uint32_t der_len = static_cast<uint32_t>(der->size());
  std::memcpy(certificate.data(), &der_len, 4);  // the flat count is in host order
  std::memcpy(certificate.data() + 4, der->data(), der->size());
  result.reply.records.clear();
  result.reply.record_count = 0;
  if (!AppendWireRecord(kVersionRecord, call.version, WireAsBytes(call.vault.version), 0,
                        &result.reply) ||
      !AppendWireRecord(kSealSettingsRecord, call.vault.version, WireAsBytes(seal), 0,
                        &result.reply) ||
      !AppendWireRecord(kCertificateRecord, call.vault.version, certificate, der_len,
                        &result.reply)) {
    result.reply.records.clear();
    result.reply.record_count = 0;
    SetEntryError(&result.reply, kEmuCertificateUnavailable,
                  "this vault version has no layout for the certificate reply");
  }
}
