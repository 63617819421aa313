// The file list and search services, answered from the vault catalogue: "FilesList" (the
// files of a folder, the folders of a safe, the versions of one file), "FindFilesServ" and
// "FindRecordingsServ". emulator/README.md says what each one answers.
#include <cstdlib>
#include <string>
#include <vector>

#include "emulator/services/CatalogueService.h"
#include "emulator/services/FileListService.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"

namespace {

constexpr int64_t kAllObjectTypes = 65535;
// What the search path holds between the folder and a pattern of a pattern language.
constexpr char kPatternLanguageMark = '\x1E';

// One entry of a list: a folder, or one version of a file.
struct Entry {
  bool folder = false;
  std::string name;  // the file's name, or the folder's whole path
  std::string folder_path;
  int64_t file_id = 0;
  int64_t object_type = 0;
  int64_t version = 0;
  bool current = true;
  int64_t size = 0;
  int64_t created = 0;
  std::string created_by;
  int64_t first_created = 0;
  std::string first_created_by;
  int64_t deleted = 0;
  std::string deleted_by;
  int64_t lock_date = 0;
  std::string locked_by;
  int64_t cifs_attributes = 0;
};

template <typename Record>
void FillEntry(Record& r, const Entry& e) {
  r.m_FileName.Value().AssignUTF8(e.name.c_str());
  r.m_Dir.SetValue(e.folder ? 1 : 0);
  r.m_CreationDate.SetValue(static_cast<int32_t>(e.created));
  r.m_CreatedBy.Value().AssignUTF8(e.created_by.c_str());
  r.m_DeletionDate.SetValue(static_cast<int32_t>(e.deleted));
  r.m_DeletedBy.Value().AssignUTF8(e.deleted_by.c_str());
  r.m_FileSize.SetValue(e.size);
  r.m_History.SetValue(e.current ? 0 : 1);
  r.m_LockDate.SetValue(static_cast<int32_t>(e.lock_date));
  r.m_LockedBy.Value().AssignUTF8(e.locked_by.c_str());
  r.m_ObjectType.SetValue(static_cast<int16_t>(e.object_type));
  r.m_FileNumber.SetValue(static_cast<int32_t>(e.file_id));
  r.m_FileCreationDate.SetValue(static_cast<int32_t>(e.first_created));
  r.m_FileCreatedBy.Value().AssignUTF8(e.first_created_by.c_str());
  r.m_i64ObjectVersionId.SetValue(e.version);
  r.m_CIFSFileAttributes.SetValue(static_cast<int32_t>(e.cifs_attributes));
}

void AppendFileEntry(const Entry& e, const ServiceCall& call, EntryReply* reply) {
  FilesListOutputNG record;
  FillEntry(record, e);
  AppendReplyRecord(record, call.version, reply);
}

// Output option 1 of a search: each found file followed by its categories.
constexpr int64_t kFindWithCategories = 0x1;

void AppendFoundFile(CatalogueTransaction& t, const Entry& e, const CatalogueSafe& safe,
                     const ServiceCall& call, EntryReply* reply) {
  FindFilesListOutputNG record;
  FillEntry(record, e);
  record.m_SafeName.Value().AssignUTF8(safe.name.c_str());
  record.m_FolderName.Value().AssignUTF8(e.folder_path.c_str());
  record.m_i64SafeObjectId.SetValue(safe.id);
  AppendReplyRecord(record, call.version, reply);
  if ((RequestNumber(call, "FindOutputOptions") & kFindWithCategories) == 0) {
    return;
  }
  AppendFileCategories(t, safe.id, e.file_id, "", call, reply);
}

// The folders of |safe| (deleted ones too when |deleted|).
std::vector<Entry> Folders(CatalogueTransaction& t, const CatalogueSafe& safe, bool deleted) {
  CatalogueStatement q = t.Prepare(
      "SELECT path, created, created_by, deleted, deleted_by FROM folders WHERE safe_id = ?1 "
      "AND (?2 OR deleted = 0) ORDER BY path");
  q.Bind(1, safe.id).Bind(2, deleted ? 1 : 0);
  std::vector<Entry> folders;
  while (q.Step()) {
    Entry e;
    e.folder = true;
    e.name = q.Text(0);
    e.folder_path = e.name;
    e.created = e.first_created = q.Int(1);
    e.created_by = e.first_created_by = q.Text(2);
    e.deleted = q.Int(3);
    e.deleted_by = q.Text(4);
    folders.push_back(std::move(e));
  }
  return folders;
}

// The file versions of |safe| whose folder and file satisfy the SQL condition |where| (over
// folder d and file f, its parameters from ?2 on bound by |bind|); every version with
// |history|, else the current ones.
std::vector<Entry> Files(CatalogueTransaction& t, const CatalogueSafe& safe,
                         const std::string& where,
                         const std::function<void(CatalogueStatement&)>& bind, bool history) {
  CatalogueStatement q = t.Prepare(
      "SELECT f.id, f.name, d.path, f.object_type, v.version, v.size, v.created, v.created_by, "
      "f.deleted, f.deleted_by, f.lock_date, f.locked_by, "
      "(SELECT MAX(version) FROM file_versions WHERE file_id = f.id), "
      "(SELECT created FROM file_versions WHERE file_id = f.id AND version = 1), "
      "(SELECT created_by FROM file_versions WHERE file_id = f.id AND version = 1), "
      "(SELECT attributes FROM file_cifs_attributes WHERE file_id = f.id) "
      "FROM files f JOIN folders d ON d.id = f.folder_id "
      "JOIN file_versions v ON v.file_id = f.id WHERE f.safe_id = ?1 AND (" +
      where + ") ORDER BY d.path, f.name, v.version");
  q.Bind(1, safe.id);
  bind(q);
  std::vector<Entry> files;
  while (q.Step()) {
    Entry e;
    e.file_id = q.Int(0);
    e.name = q.Text(1);
    e.folder_path = q.Text(2);
    e.object_type = q.Int(3);
    e.version = q.Int(4);
    e.size = q.Int(5);
    e.created = q.Int(6);
    e.created_by = q.Text(7);
    e.deleted = q.Int(8);
    e.deleted_by = q.Text(9);
    e.lock_date = q.Int(10);
    e.locked_by = q.Text(11);
    e.current = e.version == q.Int(12);
    e.first_created = q.Int(13);
    e.first_created_by = q.Text(14);
    e.cifs_attributes = q.Int(15);
    if (history || e.current) {
      files.push_back(std::move(e));
    }
  }
  return files;
}

// True when |path| is |folder|, or (with |below|) a folder below it.
bool InFolder(const std::string& path, const std::string& folder, bool below) {
  if (EqualsIgnoreCase(folder, path)) {
    return true;
  }
  return below && path.size() > folder.size() && path[folder.size()] == '\\' &&
         EqualsIgnoreCase(folder, std::string_view(path).substr(0, folder.size()));
}

// The comma-separated items of |list|.
std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  size_t begin = 0;
  while (begin <= list.size()) {
    const size_t end = list.find(',', begin);
    const std::string item =
        list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!item.empty()) {
      items.push_back(item);
    }
    if (end == std::string::npos) {
      break;
    }
    begin = end + 1;
  }
  return items;
}

// The safes a search looks in: the named one, or with "*" every safe whose files the caller
// may list (only those open with |open_only|).
std::vector<CatalogueSafe> SearchedSafes(CatalogueTransaction& t, const CatalogueCaller& me,
                                         const std::string& name, bool open_only) {
  std::vector<CatalogueSafe> safes;
  if (!name.empty() && name != "*") {
    const CatalogueSafe safe = RequireSafe(t, name);
    RequireOwner(t, safe, me, kPermList);
    safes.push_back(safe);
    return safes;
  }
  CatalogueStatement q = t.Prepare(
      "SELECT s.id, s.name FROM safes s JOIN owners o ON o.safe_id = s.id WHERE o.user_id = ?1 "
      "AND (o.permissions & ?2) <> 0 AND (?3 = 0 OR o.opened <> 0) ORDER BY s.name");
  q.Bind(1, me.id).Bind(2, kPermList).Bind(3, open_only ? 1 : 0);
  while (q.Step()) {
    safes.push_back({q.Int(0), q.Text(1)});
  }
  return safes;
}

}  // namespace

bool FileMatchesFoundCategories(CatalogueTransaction& t, int64_t safe_id, int64_t file_id,
                                const ServiceCall& call) {
  const std::vector<std::string> ids = Items(RequestText(call, "FindCategoriesIds"));
  if (ids.empty()) {
    return true;
  }
  // The values keep their empty items: a pair's value may be empty.
  const std::string values_text = RequestText(call, "FindCategoriesValues");
  std::vector<std::string> values;
  for (size_t begin = 0;;) {
    const size_t end = values_text.find(',', begin);
    values.push_back(values_text.substr(begin, end == std::string::npos ? end : end - begin));
    if (end == std::string::npos) {
      break;
    }
    begin = end + 1;
  }
  const bool any = RequestYes(call, "OrBetweenFindCategories");
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string name = ids[i];
    if (!EqualsIgnoreCase(name, "Description") && !EqualsIgnoreCase(name, "Keywords")) {
      // A category of the safe by its id, else one of the vault's own (another safe's, such
      // as System's, for a search in every safe).
      CatalogueStatement c = t.Prepare(
          "SELECT name FROM safe_categories WHERE id = ?1 ORDER BY safe_id <> ?2 LIMIT 1");
      c.Bind(1, static_cast<int64_t>(std::strtoll(name.c_str(), nullptr, 10))).Bind(2, safe_id);
      name = c.Step() ? c.Text(0) : std::string();
    }
    bool holds = false;
    if (!name.empty()) {
      CatalogueStatement v =
          t.Prepare("SELECT value FROM file_categories WHERE file_id = ?1 AND name = ?2");
      v.Bind(1, file_id).Bind(2, name);
      holds = v.Step() && i < values.size() && v.Text(0) == values[i];
    }
    if (holds && any) {
      return true;
    }
    if (!holds && !any) {
      return false;
    }
  }
  return !any;
}

int64_t RequireCatalogueFile(CatalogueTransaction& t, const CatalogueSafe& safe,
                             const std::string& path) {
  const size_t cut = path.rfind('\\');
  const std::string folder = cut == std::string::npos ? "Root" : path.substr(0, cut);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  CatalogueStatement q = t.Prepare(
      "SELECT f.id FROM files f JOIN folders d ON d.id = f.folder_id WHERE f.safe_id = ?1 AND "
      "d.path = ?2 AND f.name = ?3 AND f.deleted = 0");
  q.Bind(1, safe.id).Bind(2, folder).Bind(3, name);
  if (!q.Step()) {
    throw ServiceRefusal{kEmuUnknownFile, path};
  }
  return q.Int(0);
}

void AppendCatalogueFile(CatalogueTransaction& t, const CatalogueSafe& safe, int64_t file_id,
                         const ServiceCall& call, EntryReply* reply) {
  const std::vector<Entry> files = Files(
      t, safe, "f.id = ?2", [&](CatalogueStatement& q) { q.Bind(2, file_id); }, false);
  for (const Entry& e : files) {
    AppendFileEntry(e, call, reply);
  }
}

void HandleFilesList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOpenSafe(t, safe, me, kPermList);
    const std::string name = RequestText(call, "FileName");
    const bool history = RequestYes(call, "History");
    const bool deleted_folders = RequestYes(call, "ShowDeletedFolders");
    const bool deleted_files = RequestYes(call, "ShowDeletedFiles");
    std::vector<Entry> entries;
    if (name.empty()) {
      // The folders of the safe.
      entries = Folders(t, safe, deleted_folders);
    } else if (name.back() == '\\') {
      // The files of one folder, with its direct sub-folders when asked.
      const std::string folder = FolderPath(name);
      const std::vector<Entry> folders = Folders(t, safe, true);
      bool found = false;
      for (const Entry& f : folders) {
        found = found || (EqualsIgnoreCase(folder, f.name) && f.deleted == 0);
        if (RequestNumber(call, "SubFolders") != 0 && (deleted_folders || f.deleted == 0) &&
            InFolder(f.name, folder, true) && f.name.size() > folder.size() &&
            f.name.find('\\', folder.size() + 1) == std::string::npos) {
          entries.push_back(f);
        }
      }
      if (!found) {
        throw ServiceRefusal{kEmuUnknownFolder, folder};
      }
      const std::vector<Entry> files = Files(
          t, safe, "d.path = ?2 AND (?3 OR f.deleted = 0)",
          [&](CatalogueStatement& q) { q.Bind(2, folder).Bind(3, deleted_files ? 1 : 0); },
          history);
      entries.insert(entries.end(), files.begin(), files.end());
    } else {
      // The versions of one file: "Root\Folder\name", or a name in Root.
      const size_t cut = name.rfind('\\');
      const std::string folder = cut == std::string::npos ? "Root" : name.substr(0, cut);
      const std::string file = cut == std::string::npos ? name : name.substr(cut + 1);
      entries = Files(
          t, safe, "d.path = ?2 AND f.name = ?3",
          [&](CatalogueStatement& q) { q.Bind(2, folder).Bind(3, file); }, history);
      if (entries.empty()) {
        throw ServiceRefusal{kEmuUnknownFile, name};
      }
    }
    for (const Entry& e : entries) {
      AppendFileEntry(e, call, &result.reply);
    }
  });
}

// The statistics form of the search (emulator/services/FileSearchService.cpp).
void HandleFindFilesStats(const ServiceCall& call, ServiceResult& result);

// Output options 0x38 ask for counts instead of files; 0x1 asks for each file's categories
// after its record.
constexpr int64_t kFindStatisticsOptions = 0x38;

void HandleFindFiles(const ServiceCall& call, ServiceResult& result) {
  if ((RequestNumber(call, "FindOutputOptions") & kFindStatisticsOptions) != 0) {
    HandleFindFilesStats(call, result);
    return;
  }
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const std::string path = RequestText(call, "FileName");
    size_t cut = path.find(kPatternLanguageMark);
    if (cut == std::string::npos) {
      cut = path.rfind('\\');
    }
    const std::string folder = cut == std::string::npos ? "Root" : path.substr(0, cut);
    const std::string pattern = cut == std::string::npos ? path : path.substr(cut + 1);
    const bool recursive = RequestYes(call, "Recursive");
    const bool deleted = RequestYes(call, "Deleted");
    const int64_t types = RequestNumber(call, "ObjectType", kAllObjectTypes);
    const bool in_range = RequestText(call, "LimitType") == "B";
    const int64_t from = RequestNumber(call, "FromLimit");
    const int64_t to = RequestNumber(call, "ToLimit");
    const int64_t limit = RequestNumber(call, "MaxFilesNumber");
    int64_t found = 0;
    // Only the folder searched (and with |recursive| the folders below it) is read: the search
    // costs what that folder holds, not the whole safe. The folders' paths compare without case,
    // as InFolder does; a path below |folder| lies between "folder\" and "folder]".
    const std::string where = recursive ? "(?2 OR f.deleted = 0) AND (d.path = ?3 OR "
                                          "(d.path > ?3 || '\\' AND d.path < ?3 || ']'))"
                                        : "(?2 OR f.deleted = 0) AND d.path = ?3";
    for (const CatalogueSafe& safe : SearchedSafes(t, me, RequestText(call, "SafeName"),
                                                   RequestYes(call, "FindOnlyInOpenSafes"))) {
      const std::vector<Entry> files = Files(
          t, safe, where,
          [&](CatalogueStatement& q) {
            q.Bind(2, deleted ? 1 : 0);
            q.Bind(3, folder);
          },
          false);
      for (const Entry& e : files) {
        const bool type_matches =
            types == kAllObjectTypes || (e.object_type >= 0 && e.object_type < 32 &&
                                         (types & (int64_t{1} << e.object_type)) != 0);
        if (!InFolder(e.folder_path, folder, recursive) || !WildcardMatch(pattern, e.name) ||
            !type_matches || (in_range && (e.created < from || e.created > to)) ||
            !FileMatchesFoundCategories(t, safe.id, e.file_id, call)) {
          continue;
        }
        if (limit > 0 && found == limit) {
          return;
        }
        AppendFoundFile(t, e, safe, call, &result.reply);
        ++found;
      }
    }
  });
}

void HandleFindRecordings(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const std::vector<std::string> categories = Items(RequestText(call, "SearchInAllCategoyList"));
    const std::vector<std::string> values = Items(RequestText(call, "SearchInAllValues"));
    const int64_t from = RequestNumber(call, "FromLimit");
    const int64_t to = RequestNumber(call, "ToLimit");
    const int64_t limit = RequestNumber(call, "MaxFilesNumber");
    int64_t found = 0;
    for (const CatalogueSafe& safe : SearchedSafes(t, me, "*", false)) {
      const std::vector<Entry> files = Files(
          t, safe, "f.deleted = 0", [](CatalogueStatement&) {}, false);
      for (const Entry& e : files) {
        if (to > 0 && (e.created < from || e.created > to)) {
          continue;
        }
        CatalogueStatement q =
            t.Prepare("SELECT name, value FROM file_categories WHERE file_id = ?1");
        q.Bind(1, e.file_id);
        bool matches = false;
        while (!matches && q.Step()) {
          const std::string name = q.Text(0);
          const std::string value = q.Text(1);
          bool named = categories.empty();
          for (const std::string& c : categories) {
            named = named || WildcardMatch(c, name);
          }
          for (const std::string& v : values) {
            matches = matches || (named && WildcardMatch(v, value));
          }
        }
        if (!matches) {
          continue;
        }
        if (limit > 0 && found == limit) {
          return;
        }
        AppendFoundFile(t, e, safe, call, &result.reply);
        ++found;
      }
    }
  });
}
