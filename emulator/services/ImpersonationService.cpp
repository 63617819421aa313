// The impersonations: a session opened for another user on the strength of the caller's own
// session. "PartImpersonateServ" takes the user's impersonation ticket, and
// "TokenPartialImpersonateServ" its impersonation token (emulator/services/SelfService.cpp makes
// and checks both); each answers with the new session's key and ticket, under the caller's
// seal. Only a user with the users admin right may impersonate (the vault's impersonation
// right), and only a user that may log on is impersonated. emulator/README.md says what each
// answers.
#include <openssl/crypto.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "crypto/tscrypto_rng.h"
#include "emulator/frame/EmuMessages.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/ImpersonationProof.h"
#include "emulator/services/NewSessionInfo.h"
#include "emulator/services/ServiceRegistry.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"

namespace {

constexpr size_t kTokenSize = 1024;

// |count| bytes from 2 * |count| hexadecimal digits; none for any other text.
std::optional<std::string> FromHexDigits(const std::string& text, size_t count) {
  if (text.size() != 2 * count) {
    return std::nullopt;
  }
  std::string out(count, '\0');
  for (size_t i = 0; i < count; ++i) {
    const auto nibble = [](char c) -> int {
      return std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
             : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
             : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                         : -1;
    };
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out[i] = static_cast<char>((high << 4) | low);
  }
  return out;
}

// Wipes a secret text when it goes.
struct Wiped {
  std::string text;
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

// A new session of |user| under the caller's connection: its key and ticket go back in a
// PartImperSessionInfoNG (45) under the caller's seal.
void OpenSessionFor(const ServiceCall& call, const std::string& user, ServiceResult& result) {
  const std::optional<UserRecord> logon = call.emulator->users().Find(user);
  if (!logon.has_value()) {
    throw ServiceRefusal{kEmuUnknownUser, user};
  }
  if (logon->locked) {
    throw ServiceRefusal{kEmuUserLocked, logon->name};
  }
  uint8_t key[kSessionKeySize];
  uint8_t ticket[kTicketSize];
  uint8_t sym[32];
  struct WipeAll {
    uint8_t* key;
    uint8_t* sym;
    ~WipeAll() {
      OPENSSL_cleanse(key, kSessionKeySize);
      OPENSSL_cleanse(sym, 32);
    }
  } wipe{key, sym};
  tscrypto_rng* rng = call.emulator->rng();
  if (tscrypto_rng_generate(rng, sizeof(key), key) != 0 ||
      tscrypto_rng_generate(rng, sizeof(ticket), ticket) != 0 ||
      tscrypto_rng_generate(rng, sizeof(sym), sym) != 0) {
    throw ServiceRefusal{kEmuTicketRefused, logon->name};
  }
  const VaultIdentity& id = call.vault;
  const BINVERSIONINFO version = call.session->version();
  std::shared_ptr<VaultSession> session = call.emulator->AddSession([&](int32_t index) {
    int error = 0;
    ISymmetricSeal* seal = tscrypto_symseal_create(
        tscrypto_symseal_select_type(id.version, id.seal_kind),
        static_cast<uint32_t>(id.cipher_id), kSessionKeySize, key, rng, TSCRYPTO_SEAL_ROLE_VAULT,
        &error);
    return seal == nullptr ? nullptr
                           : std::make_shared<VaultSession>(index, version, seal, ticket,
                                                            logon->name);
  });
  if (!session) {
    throw ServiceRefusal{kEmuTicketRefused, logon->name};
  }
  PartImperSessionInfoNG info;
  FillNewSessionInfo(info, session->user_index(), key, ticket);
  for (uint32_t i = 0; i < sizeof(sym); ++i) {
    info.m_SymEncryptionKey.SetElement(&sym[i], i);
  }
  AppendReplyRecord(info, call.version, &result.reply);
}

// The caller may impersonate: the users admin right.
void RequireImpersonator(const CatalogueCaller& me) {
  if ((me.authorizations & kAuthUsersAdmin) == 0) {
    throw ServiceRefusal{kEmuNoVaultPermission, "impersonate users"};
  }
}

}  // namespace

void HandlePartImpersonate(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction&, const CatalogueCaller& me) {
    RequireImpersonator(me);
    const std::string user = RequestText(call, "UserName");
    Wiped ticket{FromHexDigits(RequestText(call, "ImpersonationTicket"), kTicketSize)
                     .value_or(std::string())};
    if (ticket.text.empty() ||
        !ImpersonationTicketFits(call.vault,
                                 reinterpret_cast<const unsigned char*>(ticket.text.data()),
                                 user)) {
      throw ServiceRefusal{kEmuTicketRefused, user};
    }
    OpenSessionFor(call, user, result);
  });
}

void HandleTokenPartialImpersonate(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction&, const CatalogueCaller& me) {
    RequireImpersonator(me);
    const std::string user = RequestText(call, "UserName");
    Wiped token{FromHexDigits(RequestText(call, "AuthenticationToken"), kTokenSize)
                    .value_or(std::string())};
    const std::string text(token.text.c_str());
    const std::optional<std::string> subject = ImpersonationTokenUser(call.vault, text);
    if (!subject.has_value() || !EqualsIgnoreCase(*subject, user)) {
      throw ServiceRefusal{kEmuTicketRefused, user};
    }
    OpenSessionFor(call, user, result);
  });
}
