// The application secrets, answered from the vault catalogue: a secret written for a user
// (added, replaced or removed) and the secrets read back. emulator/README.md says who may ask.
#include <openssl/crypto.h>

#include <ctime>
#include <string>
#include <vector>

#include "emulator/services/CatalogueService.h"
#include "emulator/frame/ReplyRecords.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"

namespace {

// The write action that removes a secret; every other action adds or replaces it.
constexpr int64_t kAsmRemove = 2;

// The user the secrets belong to: the request's UserName, else the caller. Another user's
// secrets are the users administrator's business only.
int64_t SecretOwner(CatalogueTransaction& t, const ServiceCall& call, const CatalogueCaller& me) {
  const std::string name = RequestText(call, "UserName");
  if (name.empty() || EqualsIgnoreCase(name, me.name)) {
    return me.id;
  }
  if ((me.authorizations & kAuthUsersAdmin) == 0) {
    throw ServiceRefusal{kEmuNoVaultPermission, "reach the secrets of another user"};
  }
  return RequireUser(t, name);
}

void AppendSecret(CatalogueTransaction& t, int64_t id, const ServiceCall& call,
                  EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT a.type, a.version, a.accounts, a.data, a.updated, a.asm_id, u.name, a.service_id "
      "FROM app_secrets a JOIN users u ON u.id = a.owner_id WHERE a.id = ?1");
  q.Bind(1, id);
  if (!q.Step()) {
    return;
  }
  AppSecretManagementOutputNG secret;
  secret.m_i64Id.SetValue(id);
  secret.m_szType.SetElement(q.Text(0).c_str(), 0);
  secret.m_szVersion.SetElement(q.Text(1).c_str(), 0);
  secret.m_szAccounts.SetElement(q.Text(2).c_str(), 0);
  std::string data = q.Text(3);
  secret.m_szi18Data.Value().AssignUTF8(data.c_str());
  OPENSSL_cleanse(data.data(), data.size());
  secret.m_Timestamp.SetValue(q.Int(4));
  secret.m_szi18AsmId.Value().AssignUTF8(q.Text(5).c_str());
  secret.m_szi18Username.Value().AssignUTF8(q.Text(6).c_str());
  secret.m_szServiceId.SetElement(q.Text(7).c_str(), 0);
  AppendReplyRecord(secret, call.version, reply);
}

}  // namespace

// The secrets of the owner with the request's entity type, narrowed by id, table id, type and
// service id where the request names them.
void HandleAppSecretManagementRead(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const int64_t owner = SecretOwner(t, call, me);
    CatalogueStatement q = t.Prepare(
        "SELECT id FROM app_secrets WHERE owner_id = ?1 AND entity_type = ?2 "
        "AND (?3 = '' OR asm_id = ?3) AND (?4 = 0 OR table_id = ?4) "
        "AND (?5 = '' OR type = ?5) AND (?6 = '' OR service_id = ?6) ORDER BY id");
    q.Bind(1, owner)
        .Bind(2, RequestNumber(call, "ASMEntityType"))
        .Bind(3, RequestText(call, "ASMId"))
        .Bind(4, RequestNumber(call, "ASMTableId"))
        .Bind(5, RequestText(call, "ASMType"))
        .Bind(6, RequestText(call, "ASMServiceId"));
    std::vector<int64_t> ids;
    while (q.Step()) {
      ids.push_back(q.Int(0));
    }
    for (int64_t id : ids) {
      AppendSecret(t, id, call, &result.reply);
    }
  });
}

// A secret is named by its owner, entity type, id and table id; a write of one that exists
// replaces it. The answer is the secret as kept (none after a removal).
void HandleAppSecretManagementWrite(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const int64_t owner = SecretOwner(t, call, me);
    const std::string asm_id = RequestText(call, "ASMId");
    if (asm_id.empty()) {
      throw ServiceRefusal{kEmuBadParameter, "ASMId"};
    }
    const int64_t entity = RequestNumber(call, "ASMEntityType");
    const int64_t table = RequestNumber(call, "ASMTableId");
    if (RequestNumber(call, "ASMWriteAction") == kAsmRemove) {
      t.Prepare(
           "DELETE FROM app_secrets WHERE owner_id = ?1 AND entity_type = ?2 AND asm_id = ?3 "
           "AND table_id = ?4")
          .Bind(1, owner)
          .Bind(2, entity)
          .Bind(3, asm_id)
          .Bind(4, table)
          .Run();
      if (t.Changes() == 0) {
        throw ServiceRefusal{kEmuUnknownSecret, asm_id};
      }
      return;
    }
    std::string data = RequestText(call, "ASMData");
    t.Prepare(
         "INSERT INTO app_secrets (owner_id, entity_type, asm_id, table_id, type, version, "
         "accounts, data, service_id, updated) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
         "ON CONFLICT (owner_id, entity_type, asm_id, table_id) DO UPDATE SET type = ?5, "
         "version = ?6, accounts = ?7, data = ?8, service_id = ?9, updated = ?10")
        .Bind(1, owner)
        .Bind(2, entity)
        .Bind(3, asm_id)
        .Bind(4, table)
        .Bind(5, RequestText(call, "ASMType"))
        .Bind(6, RequestText(call, "ASMVersion"))
        .Bind(7, RequestText(call, "ASMAccounts"))
        .Bind(8, data)
        .Bind(9, RequestText(call, "ASMServiceId"))
        .Bind(10, static_cast<int64_t>(std::time(nullptr)))
        .Run();
    OPENSSL_cleanse(data.data(), data.size());
    CatalogueStatement id = t.Prepare(
        "SELECT id FROM app_secrets WHERE owner_id = ?1 AND entity_type = ?2 AND asm_id = ?3 "
        "AND table_id = ?4");
    id.Bind(1, owner).Bind(2, entity).Bind(3, asm_id).Bind(4, table);
    if (id.Step()) {
      AppendSecret(t, id.Int(0), call, &result.reply);
    }
  });
}
