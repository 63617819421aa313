// The account metadata of an object of a safe, answered from the vault catalogue: its values
// of one metadata type ("GetAccountMetadataServ") and the values added and removed
// ("UpdateAccountMetadataServ"). Both answer with the values after the request, one record
// (type 106) each, in the order they were added. emulator/README.md says what each one answers.
#include <string>
#include <vector>

#include "emulator/frame/ReplyRecords.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/FileListService.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"

namespace {

// The comma-separated items of |list|, without empty ones.
std::vector<std::string> ListItems(const std::string& list) {
  std::vector<std::string> items;
  size_t begin = 0;
  while (begin <= list.size()) {
    size_t end = list.find(',', begin);
    if (end == std::string::npos) {
      end = list.size();
    }
    if (end > begin) {
      items.push_back(list.substr(begin, end - begin));
    }
    begin = end + 1;
  }
  return items;
}

// The object the request names and its metadata type; QELTS828E for an unknown object,
// QELTS831E for a request without a type.
struct MetadataTarget {
  int64_t file_id = 0;
  std::string type_name;
};

MetadataTarget RequireTarget(const ServiceCall& call, CatalogueTransaction& t,
                             const CatalogueCaller& me, int64_t permissions) {
  const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
  RequireOpenSafe(t, safe, me, permissions);
  MetadataTarget target;
  target.file_id = RequireCatalogueFile(t, safe, RequestText(call, "FileName"));
  target.type_name = RequestText(call, "AccountMetadataTypeName");
  if (target.type_name.empty()) {
    throw ServiceRefusal{kEmuBadParameter, "AccountMetadataTypeName"};
  }
  return target;
}

void AppendValues(CatalogueTransaction& t, const MetadataTarget& target, const ServiceCall& call,
                  EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT value FROM account_metadata WHERE file_id = ?1 AND type_name = ?2 ORDER BY id");
  q.Bind(1, target.file_id).Bind(2, target.type_name);
  while (q.Step()) {
    AccountMetadataItemOutputNG item;
    item.m_Value.Value().AssignUTF8(q.Text(0).c_str());
    AppendReplyRecord(item, call.version, reply);
  }
}

}  // namespace

void HandleGetAccountMetadata(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    AppendValues(t, RequireTarget(call, t, me, kPermRetrieve), call, &result.reply);
  });
}

// AddList and DeleteList are comma-separated values: the added ones go after the values held
// (a value held already stays where it is), then the deleted ones go.
void HandleUpdateAccountMetadata(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const MetadataTarget target = RequireTarget(call, t, me, kPermStore);
    for (const std::string& value : ListItems(RequestText(call, "AddList"))) {
      t.Prepare(
           "INSERT OR IGNORE INTO account_metadata (file_id, type_name, value) VALUES (?1, ?2, "
           "?3)")
          .Bind(1, target.file_id)
          .Bind(2, target.type_name)
          .Bind(3, value)
          .Run();
    }
    for (const std::string& value : ListItems(RequestText(call, "DeleteList"))) {
      t.Prepare("DELETE FROM account_metadata WHERE file_id = ?1 AND type_name = ?2 AND value = ?3")
          .Bind(1, target.file_id)
          .Bind(2, target.type_name)
          .Bind(3, value)
          .Run();
    }
    AppendValues(t, target, call, &result.reply);
  });
}
