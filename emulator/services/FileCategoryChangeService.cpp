// The services that change what the vault keeps beside one file, answered from the vault
// catalogue: the file's category values ("AddFileCategoryServ", "UpdateFileCategoryServ",
// "DeleteFileCategoryServ") and its access mark ("ResetFileFlags"). emulator/README.md says
// what each one answers.
#include <string>

#include "emulator/services/CatalogueService.h"
#include "emulator/services/FileListService.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"

namespace {

// The current file at |path| ("Root\Folder\name", or a name in Root); QELTS828E when there is
// none.
int64_t RequireCurrentFile(CatalogueTransaction& t, const CatalogueSafe& safe,
                           const std::string& path) {
  const size_t cut = path.rfind('\\');
  const std::string folder = cut == std::string::npos ? "Root" : FolderPath(path.substr(0, cut));
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  CatalogueStatement q = t.Prepare(
      "SELECT f.id FROM files f JOIN folders d ON d.id = f.folder_id "
      "WHERE f.safe_id = ?1 AND d.path = ?2 AND f.name = ?3 AND f.deleted = 0");
  q.Bind(1, safe.id).Bind(2, folder).Bind(3, name);
  if (!q.Step()) {
    throw ServiceRefusal{kEmuUnknownFile, path};
  }
  return q.Int(0);
}

// The name of the safe's category of the request's FileCategoryId; QELTS833E when the safe
// defines none with that id.
std::string RequireCategoryName(CatalogueTransaction& t, const CatalogueSafe& safe,
                                const ServiceCall& call) {
  const std::string id = RequestText(call, "FileCategoryId");
  CatalogueStatement q =
      t.Prepare("SELECT name FROM safe_categories WHERE safe_id = ?1 AND id = ?2");
  q.Bind(1, safe.id).Bind(2, RequestNumber(call, "FileCategoryId"));
  if (id.empty() || !q.Step()) {
    throw ServiceRefusal{kEmuUnknownCategory, id};
  }
  return q.Text(0);
}

// True when the file has a value of the category |name|.
bool HasValue(CatalogueTransaction& t, int64_t file_id, const std::string& name) {
  CatalogueStatement q =
      t.Prepare("SELECT 1 FROM file_categories WHERE file_id = ?1 AND name = ?2");
  q.Bind(1, file_id).Bind(2, name);
  return q.Step();
}

// Adds (|add|) or updates the value of one category of a file, and answers with the category
// as the file now holds it (type 41). An add of a value the file has already, or an update of
// one it does not have, is refused.
void AddOrUpdateCategory(const ServiceCall& call, ServiceResult& result, bool add) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOpenSafe(t, safe, me, kPermStore);
    const std::string path = RequestText(call, "FileName");
    const int64_t file_id = RequireCurrentFile(t, safe, path);
    const std::string name = RequireCategoryName(t, safe, call);
    const bool has = HasValue(t, file_id, name);
    if (add && has) {
      throw ServiceRefusal{kEmuCategoryExists, name};
    }
    if (!add && !has) {
      throw ServiceRefusal{kEmuUnknownCategory, name};
    }
    const std::string value = RequestText(call, "FileCategoryValue");
    t.Prepare("INSERT OR REPLACE INTO file_categories (file_id, name, value) VALUES (?1, ?2, ?3)")
        .Bind(1, file_id)
        .Bind(2, name)
        .Bind(3, value)
        .Run();
    FileCategoryOutputNG category;
    category.m_Id.SetValue(static_cast<uint32_t>(RequestNumber(call, "FileCategoryId")));
    category.m_Name.Value().AssignUTF8(name.c_str());
    category.m_Value.Value().AssignUTF8(value.c_str());
    AppendReplyRecord(category, call.version, &result.reply);
  });
}

}  // namespace

void HandleAddFileCategory(const ServiceCall& call, ServiceResult& result) {
  AddOrUpdateCategory(call, result, true);
}

void HandleUpdateFileCategory(const ServiceCall& call, ServiceResult& result) {
  AddOrUpdateCategory(call, result, false);
}

// Removes the file's value of one category; a value the file does not have is refused.
void HandleDeleteFileCategory(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOpenSafe(t, safe, me, kPermStore);
    const int64_t file_id = RequireCurrentFile(t, safe, RequestText(call, "FileName"));
    const std::string name = RequireCategoryName(t, safe, call);
    if (!HasValue(t, file_id, name)) {
      throw ServiceRefusal{kEmuUnknownCategory, name};
    }
    t.Prepare("DELETE FROM file_categories WHERE file_id = ?1 AND name = ?2")
        .Bind(1, file_id)
        .Bind(2, name)
        .Run();
  });
}

// The emulator keeps no access marks. The request of one file is checked and answered with
// the file as it is (type 12); the safe's request (no file name) resets the marks of every
// file of the safe and answers nothing.
void HandleResetFileFlags(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, 0);
    const std::string file_name = RequestText(call, "FileName");
    if (file_name.empty()) {
      return;
    }
    const int64_t file_id = RequireCurrentFile(t, safe, file_name);
    AppendCatalogueFile(t, safe, file_id, call, &result.reply);
  });
}
