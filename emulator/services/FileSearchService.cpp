// The services that read a file's categories and count what a search finds, answered from the
// vault catalogue: "FileCategoriesListServ" and the statistics form of "FindFilesServ" (output
// options 0x38), which emulator/services/FileListService.cpp hands over here. emulator/README.md
// says what each one answers.
#include <map>
#include <string>
#include <vector>

#include "emulator/services/CatalogueService.h"
#include "emulator/services/FileListService.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"

namespace {

// The parts of a list the vault separates with 0x1E (or a comma).
std::vector<std::string> Parts(const std::string& list) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : list) {
    if (c == '\x1E' || c == ',') {
      if (!part.empty()) {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) {
    parts.push_back(part);
  }
  return parts;
}

// The id the safe gives its category |name|; 0 when it defines none of that name.
int64_t CategoryId(CatalogueTransaction& t, int64_t safe_id, const std::string& name) {
  CatalogueStatement q =
      t.Prepare("SELECT id FROM safe_categories WHERE safe_id = ?1 AND name = ?2");
  q.Bind(1, safe_id).Bind(2, name);
  return q.Step() ? q.Int(0) : 0;
}

}  // namespace

void AppendFileCategories(CatalogueTransaction& t, int64_t safe_id, int64_t file_id,
                          const std::string& pattern, const ServiceCall& call,
                          EntryReply* reply) {
  CatalogueStatement q =
      t.Prepare("SELECT name, value FROM file_categories WHERE file_id = ?1 ORDER BY name");
  q.Bind(1, file_id);
  while (q.Step()) {
    const std::string name = q.Text(0);
    if (!WildcardMatch(pattern, name)) {
      continue;
    }
    FileCategoryOutputNG category;
    category.m_Id.SetValue(static_cast<uint32_t>(CategoryId(t, safe_id, name)));
    category.m_Name.Value().AssignUTF8(name.c_str());
    category.m_Value.Value().AssignUTF8(q.Text(1).c_str());
    AppendReplyRecord(category, call.version, reply);
  }
}

void HandleFileCategoriesList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermList);
    const std::string path = RequestText(call, "FileName");
    const size_t cut = path.rfind('\\');
    const std::string folder = cut == std::string::npos ? "Root" : FolderPath(path.substr(0, cut));
    const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
    CatalogueStatement f = t.Prepare(
        "SELECT f.id FROM files f JOIN folders d ON d.id = f.folder_id "
        "WHERE f.safe_id = ?1 AND d.path = ?2 AND f.name = ?3 AND f.deleted = 0");
    f.Bind(1, safe.id).Bind(2, folder).Bind(3, file);
    if (!f.Step()) {
      throw ServiceRefusal{kEmuUnknownFile, path};
    }
    AppendFileCategories(t, safe.id, f.Int(0), RequestText(call, "FileCategoryPattern"), call,
                         &result.reply);
  });
}

// The counts of a search: per safe the number of current files found (a record 59 for each
// safe with one at least), and per safe, summed category and value the number of found files
// with that value (records 60). A search looks in the safe named, or with "*" in every safe
// whose files the caller may list; in the folder (and below it when recursive) for the names
// that match the pattern.
void HandleFindFilesStats(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const std::string path = RequestText(call, "FileName");
    size_t cut = path.find('\x1E');
    if (cut == std::string::npos) {
      cut = path.rfind('\\');
    }
    const std::string folder = cut == std::string::npos ? "Root" : path.substr(0, cut);
    const std::string pattern = cut == std::string::npos ? path : path.substr(cut + 1);
    const bool recursive = RequestYes(call, "Recursive");
    const std::vector<std::string> sums = Parts(RequestText(call, "CategoyNamesToSum"));
    std::vector<CatalogueSafe> safes;
    const std::string safe_name = RequestText(call, "SafeName");
    if (!safe_name.empty() && safe_name != "*") {
      const CatalogueSafe safe = RequireSafe(t, safe_name);
      RequireOwner(t, safe, me, kPermList);
      safes.push_back(safe);
    } else {
      CatalogueStatement q = t.Prepare(
          "SELECT s.id, s.name FROM safes s JOIN owners o ON o.safe_id = s.id "
          "WHERE o.user_id = ?1 AND (o.permissions & ?2) <> 0 ORDER BY s.name");
      q.Bind(1, me.id).Bind(2, kPermList);
      while (q.Step()) {
        safes.push_back({q.Int(0), q.Text(1)});
      }
    }
    for (const CatalogueSafe& safe : safes) {
      CatalogueStatement q = t.Prepare(
          "SELECT f.id, f.name, d.path FROM files f JOIN folders d ON d.id = f.folder_id "
          "WHERE f.safe_id = ?1 AND f.deleted = 0 ORDER BY d.path, f.name");
      q.Bind(1, safe.id);
      int64_t found = 0;
      // (category, value) -> count, in name order.
      std::map<std::pair<std::string, std::string>, int64_t> by_value;
      while (q.Step()) {
        const std::string name = q.Text(1);
        const std::string in = q.Text(2);
        const bool in_folder =
            EqualsIgnoreCase(folder, in) ||
            (recursive && in.size() > folder.size() && in[folder.size()] == '\\' &&
             EqualsIgnoreCase(folder, std::string_view(in).substr(0, folder.size())));
        if (!in_folder || !WildcardMatch(pattern, name) ||
            !FileMatchesFoundCategories(t, safe.id, q.Int(0), call)) {
          continue;
        }
        ++found;
        for (const std::string& sum : sums) {
          CatalogueStatement v =
              t.Prepare("SELECT name, value FROM file_categories WHERE file_id = ?1 AND name = ?2");
          v.Bind(1, q.Int(0)).Bind(2, sum);
          if (v.Step()) {
            ++by_value[{v.Text(0), v.Text(1)}];
          }
        }
      }
      if (found == 0) {
        continue;
      }
      FoundFilesSumOutputNG stat;
      stat.m_szSafeName.SetElement(safe.name.c_str(), 0);
      stat.m_i64FoundFilesSum.SetValue(found);
      AppendReplyRecord(stat, call.version, &result.reply);
      for (const auto& [key, count] : by_value) {
        FoundFilesByCategoryValueSumOutputNG value;
        value.m_szSafeName.SetElement(safe.name.c_str(), 0);
        value.m_CategoryId.SetValue(static_cast<uint32_t>(CategoryId(t, safe.id, key.first)));
        value.m_szCategoryName.SetElement(key.first.c_str(), 0);
        value.m_szCategoryValue.SetElement(key.second.c_str(), 0);
        value.m_i64FoundFilesSum.SetValue(count);
        AppendReplyRecord(value, call.version, &result.reply);
      }
    }
  });
}
