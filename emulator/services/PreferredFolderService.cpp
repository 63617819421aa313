// The preferred folders of a user in a safe, kept in the vault catalogue:
// "AddPreferredDirServ" marks a folder of the safe, "DelPreferredDirServ" removes the mark.
// emulator/README.md says what each one answers.
#include <string>

#include "emulator/services/CatalogueService.h"

namespace {

// The safe and the folder (FolderName, with or without its closing backslash) of the request;
// the caller must be able to list the safe.
struct PreferredFolder {
  CatalogueSafe safe;
  std::string path;
};

PreferredFolder RequireFolder(const ServiceCall& call, CatalogueTransaction& t,
                              const CatalogueCaller& me) {
  PreferredFolder folder;
  folder.safe = RequireSafe(t, RequestText(call, "SafeName"));
  RequireOwner(t, folder.safe, me, kPermList);
  folder.path = FolderPath(RequestText(call, "FolderName"));
  return folder;
}

}  // namespace

// The folder must be one of the safe; one marked already is refused with QELTS827E.
void HandleAddPreferredDir(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const PreferredFolder folder = RequireFolder(call, t, me);
    CatalogueStatement exists =
        t.Prepare("SELECT path FROM folders WHERE safe_id = ?1 AND path = ?2 AND deleted = 0");
    exists.Bind(1, folder.safe.id).Bind(2, folder.path);
    if (!exists.Step()) {
      throw ServiceRefusal{kEmuUnknownFolder, folder.path};
    }
    const std::string path = exists.Text(0);
    CatalogueStatement marked = t.Prepare(
        "SELECT 1 FROM preferred_folders WHERE user_id = ?1 AND safe_id = ?2 AND path = ?3");
    marked.Bind(1, me.id).Bind(2, folder.safe.id).Bind(3, path);
    if (marked.Step()) {
      throw ServiceRefusal{kEmuFolderExists, path};
    }
    t.Prepare("INSERT INTO preferred_folders (user_id, safe_id, path) VALUES (?1, ?2, ?3)")
        .Bind(1, me.id)
        .Bind(2, folder.safe.id)
        .Bind(3, path)
        .Run();
  });
}

// A folder that is not among the caller's preferred ones is refused with QELTS826E.
void HandleDelPreferredDir(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const PreferredFolder folder = RequireFolder(call, t, me);
    CatalogueStatement marked = t.Prepare(
        "SELECT 1 FROM preferred_folders WHERE user_id = ?1 AND safe_id = ?2 AND path = ?3");
    marked.Bind(1, me.id).Bind(2, folder.safe.id).Bind(3, folder.path);
    if (!marked.Step()) {
      throw ServiceRefusal{kEmuUnknownFolder, folder.path};
    }
    t.Prepare("DELETE FROM preferred_folders WHERE user_id = ?1 AND safe_id = ?2 AND path = ?3")
        .Bind(1, me.id)
        .Bind(2, folder.safe.id)
        .Bind(3, folder.path)
        .Run();
  });
}
