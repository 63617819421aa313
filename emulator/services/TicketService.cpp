// "DecryptTicketsServ": the tickets follow the request on the data connection (per ticket its
// header, its input record and its keys, under the session's seal); the vault opens each with
// its own ticket key and answers, per ticket in order, its status (record 102: DecryptionResult
// 0 opened, 1 an unknown cipher suite, 2 a ticket that does not open), each requested field the
// ticket holds (record 103, the value in 256 bytes, zero-padded) and each of the ticket's keys
// as it was sent (record 101, DecryptionResult 0). emulator/README.md says the same.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "crypto/tscrypto_encoding.h"
#include "crypto/tscrypto_rng.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultCatalogue.h"
#include "emulator/process/VaultEmulator.h"
#include "emulator/process/VaultSession.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/ServiceRegistry.h"
#include "emulator/services/VaultTickets.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/crypto/ISymmetricSeal.h"

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kFieldValueSize = 256;
constexpr int32_t kTicketOpened = 0;
constexpr int32_t kTicketUnknownSuite = 1;
constexpr int32_t kTicketDoesNotOpen = 2;
// A ticket text the vault takes at most (the request's cipher field holds 51,199 characters).
constexpr uint32_t kMaxInputLength = 51200 + 64;

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0xF];
  }
  return text;
}

// AES-256-GCM of |in| under |key| with |nonce|; |encrypt| false checks and strips |tag|.
bool Gcm(bool encrypt, const std::vector<uint8_t>& key, const uint8_t* nonce,
         const std::vector<uint8_t>& in, std::vector<uint8_t>* out, uint8_t* tag) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx || key.size() != kKeySize ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce,
                        encrypt ? 1 : 0) != 1) {
    return false;
  }
  out->assign(in.size() + 16, 0);
  int n = 0;
  int total = 0;
  if (!in.empty() &&
      EVP_CipherUpdate(ctx.get(), out->data(), &n, in.data(), static_cast<int>(in.size())) != 1) {
    return false;
  }
  total = n;
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) {
    return false;
  }
  if (EVP_CipherFinal_ex(ctx.get(), out->data() + total, &n) != 1) {
    OPENSSL_cleanse(out->data(), out->size());
    return false;
  }
  total += n;
  out->resize(static_cast<size_t>(total));
  return !encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
}

// Reads one block of |plain_len| bytes, sealed when |seal| is given.
bool ReadBlock(EmuStream& data, ISymmetricSeal* seal, size_t plain_len,
               std::vector<uint8_t>* out_plain) {
  if (seal == nullptr) {
    out_plain->assign(plain_len, 0);
    return data.ReadExact(out_plain->data(), plain_len);
  }
  std::vector<uint8_t> sealed(seal->GetSealedSize(plain_len));
  return data.ReadExact(sealed.data(), sealed.size()) && seal->Unseal(sealed, *out_plain) == 0 &&
         out_plain->size() == plain_len;
}

bool ReadFixedRecord(EmuStream& data, ISymmetricSeal* seal, NBVOutputRecordBase& record,
                     const BINVERSIONINFO& version) {
  try {
    std::vector<uint8_t> plain;
    const uint64_t size = record.Deserialize(&version, {}, true);
    return ReadBlock(data, seal, size, &plain) && record.Deserialize(&version, plain, true) > 0;
  } catch (const CNBGException&) {
    return false;
  }
}

std::vector<uint32_t> RequestedFields(const std::string& text) {
  std::vector<uint32_t> ids;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (!part.empty()) {
      ids.push_back(static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10)));
    }
  }
  return ids;
}

}  // namespace

std::vector<uint8_t> VaultTicketKey(CatalogueTransaction& t, VaultEmulator& vault) {
  CatalogueStatement q =
      t.Prepare("SELECT value FROM vault_configuration WHERE tenant = '' AND key = 'TicketKey'");
  std::string hex = q.Step() ? q.Text(0) : std::string();
  std::vector<uint8_t> key;
  if (hex.size() != 2 * kKeySize) {
    key.assign(kKeySize, 0);
    if (tscrypto_rng_generate(vault.rng(), key.size(), key.data()) != 0) {
      throw ServiceRefusal{kEmuCatalogueFailed, "no random key"};
    }
    t.Prepare(
         "INSERT INTO vault_configuration (tenant, key, value) VALUES ('', 'TicketKey', ?1) "
         "ON CONFLICT (tenant, key) DO UPDATE SET value = excluded.value")
        .Bind(1, Hex(key.data(), key.size()))
        .Run();
    return key;
  }
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    key.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return key;
}

bool MakeVaultTicket(VaultEmulator& vault, const std::map<uint32_t, std::string>& fields,
                     std::string* out_ticket, std::string* out_why) {
  std::vector<uint8_t> key;
  try {
    vault.catalogue().Transact([&](CatalogueTransaction& t) { key = VaultTicketKey(t, vault); });
  } catch (const ServiceRefusal&) {
    *out_why = "no ticket key";
    return false;
  }
  std::string text;
  for (const auto& [id, value] : fields) {
    text += std::to_string(id) + "=" + value + "\n";
  }
  std::vector<uint8_t> plain(text.begin(), text.end());
  std::vector<uint8_t> blob(kNonceSize, 0);
  uint8_t tag[kTagSize] = {};
  std::vector<uint8_t> sealed;
  if (tscrypto_rng_generate(vault.rng(), kNonceSize, blob.data()) != 0 ||
      !Gcm(true, key, blob.data(), plain, &sealed, tag)) {
    *out_why = "the ticket could not be encrypted";
    return false;
  }
  OPENSSL_cleanse(key.data(), key.size());
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  blob.insert(blob.end(), tag, tag + kTagSize);
  std::string encoded(
      static_cast<size_t>(tscrypto_base64_encode(blob.data(), blob.size(), nullptr, 0)), '\0');
  const int n = tscrypto_base64_encode(blob.data(), blob.size(), encoded.data(), encoded.size());
  if (n <= 0) {
    *out_why = "the ticket could not be encoded";
    return false;
  }
  encoded.resize(static_cast<size_t>(n));
  *out_ticket = encoded;
  return true;
}

bool OpenVaultTicket(const std::vector<uint8_t>& key, const std::string& ticket,
                     std::map<uint32_t, std::string>* out_fields) {
  std::vector<uint8_t> blob(ticket.size());
  const int n = tscrypto_base64_decode(ticket.data(), ticket.size(), blob.data(), blob.size());
  if (n < static_cast<int>(kNonceSize + kTagSize)) {
    return false;
  }
  blob.resize(static_cast<size_t>(n));
  std::vector<uint8_t> body(blob.begin() + kNonceSize, blob.end() - kTagSize);
  uint8_t tag[kTagSize];
  std::memcpy(tag, blob.data() + blob.size() - kTagSize, kTagSize);
  std::vector<uint8_t> plain;
  if (!Gcm(false, key, blob.data(), body, &plain, tag)) {
    return false;
  }
  std::stringstream lines(std::string(plain.begin(), plain.end()));
  OPENSSL_cleanse(plain.data(), plain.size());
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      (*out_fields)[static_cast<uint32_t>(
          std::strtoul(line.substr(0, equals).c_str(), nullptr, 10))] = line.substr(equals + 1);
    }
  }
  return true;
}

void HandleDecryptTickets(const ServiceCall& call, ServiceResult& result) {
  VaultEmulator* vault = call.emulator;
  std::shared_ptr<VaultSession> session = vault->FindSession(call.session->user_index());
  if (!session) {
    SetEntryError(&result.reply, kEmuNoSession, "DecryptTicketsServ");
    return;
  }
  const int64_t count = RequestNumber(call, "TicketsCount", -1);
  if (count < 0) {
    SetEntryError(&result.reply, kEmuBadParameter, "TicketsCount");
    return;
  }
  const std::vector<uint32_t> requested = RequestedFields(RequestText(call, "RequestedFieldsList"));
  auto key = std::make_shared<std::vector<uint8_t>>();
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller&) {
    *key = VaultTicketKey(t, *vault);
  });
  if (result.reply.rc != 0) {
    return;
  }
  auto outcome = std::make_shared<DataPhaseOutcome>();
  result.outcome = outcome;
  const BINVERSIONINFO version = call.version;
  result.data_phase = [session, outcome, key, count, requested, version](EmuStream& data) {
    struct WipeKey {
      std::vector<uint8_t>& k;
      ~WipeKey() { OPENSSL_cleanse(k.data(), k.size()); }
    } wipe{*key};
    ISymmetricSeal* seal = session->seal();
    for (int64_t i = 0; i < count; ++i) {
      DecryptTicketHeaderNG header;
      if (!ReadFixedRecord(data, seal, header, version)) {
        return false;
      }
      const uint32_t length = header.m_DecryptTicketInputLength.GetValue();
      if (length == 0 || length > kMaxInputLength) {
        return false;
      }
      DecryptTicketsInputNG input;
      std::vector<uint8_t> plain;
      try {
        if (!ReadBlock(data, seal, length, &plain) ||
            input.Deserialize(&version, plain, true) == 0) {
          return false;
        }
      } catch (const CNBGException&) {
        return false;
      }
      std::map<uint32_t, std::string> fields;
      int32_t status = kTicketOpened;
      if (input.m_CipherSuite.GetValue() != kVaultTicketSuite) {
        status = kTicketUnknownSuite;
      } else if (!OpenVaultTicket(*key, input.m_Cipher.GetElement(0), &fields)) {
        status = kTicketDoesNotOpen;
      }
      DecryptTicketStatusNG ticket;
      ticket.m_CipherID.SetValue(input.m_CipherID.GetValue());
      ticket.m_DecryptionResult.SetValue(status);
      AppendReplyRecord(ticket, version, &outcome->records);
      for (uint32_t id : requested) {
        const auto found = fields.find(id);
        if (found == fields.end()) {
          continue;
        }
        DecryptTicketFieldNG field;
        field.m_FieldID.SetValue(id);
        for (size_t b = 0; b < kFieldValueSize; ++b) {
          const uint8_t byte =
              b < found->second.size() ? static_cast<uint8_t>(found->second[b]) : 0;
          field.m_FieldValue.SetElement(&byte, static_cast<uint32_t>(b));
        }
        AppendReplyRecord(field, version, &outcome->records);
      }
      for (auto& [id, value] : fields) {
        OPENSSL_cleanse(value.data(), value.size());
      }
      for (uint32_t k = 0; k < input.m_NumberOfKeys.GetValue(); ++k) {
        DecryptionKeyInfoNG key_info;
        if (!ReadFixedRecord(data, seal, key_info, version)) {
          return false;
        }
        key_info.m_DecryptionResult.SetValue(0);
        AppendReplyRecord(key_info, version, &outcome->records);
      }
    }
    return true;
  };
}
