// The service "GetServerCertificateServ": before logon, the vault tells its version, its seal
// settings and its certificate as three binary records: type 56 (the version, in the layout
// of the client's version: the client reads it before it knows the vault's), then, in the
// layouts of the vault's own version, type 57 (seal settings) and type 55 (the certificate).
#include <cstring>

#include "emulator/EmuMessages.h"
#include "emulator/ServiceRegistry.h"
#include "emulator/VaultCertificate.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"

namespace {

constexpr int kVersionRecord = 56;
constexpr int kSealSettingsRecord = 57;
constexpr int kCertificateRecord = 55;

// Appends the record type (big-endian) and the packed |flat| of |type| for |version|.
bool AppendRecord(int type, const BINVERSIONINFO& version, std::span<const uint8_t> flat,
                  uint32_t count, EntryReply* reply) {
  const WireMessageDescriptor* d = nullptr;
  if (FindWireMessageDescriptor(type, &version, &d) != kWireOk) {
    return false;
  }
  size_t read = 0, wire_len = 0;
  if (GetWireMessagePackSizes(d, flat, count, &read, &wire_len) != kWireOk) {
    return false;
  }
  std::vector<uint8_t>& out = reply->records;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(type) >> shift));
  }
  const size_t at = out.size();
  out.resize(at + wire_len);
  size_t written = 0;
  if (PackWireMessage(d, flat, count, std::span<uint8_t>(out).subspan(at), &read, &written) !=
      kWireOk) {
    return false;
  }
  ++reply->record_count;
  return true;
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
  if (!AppendRecord(kVersionRecord, call.version, WireAsBytes(call.vault.version), 0,
                    &result.reply) ||
      !AppendRecord(kSealSettingsRecord, call.vault.version, WireAsBytes(seal), 0, &result.reply) ||
      !AppendRecord(kCertificateRecord, call.vault.version, certificate, der_len, &result.reply)) {
    result.reply.records.clear();
    result.reply.record_count = 0;
    SetEntryError(&result.reply, kEmuCertificateUnavailable,
                  "this vault version has no layout for the certificate reply");
  }
}
