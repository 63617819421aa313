#include "emulator/process/CatalogueSeed.h"

#include <openssl/crypto.h>

#include <charconv>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "emulator/services/CatalogueService.h"
#include "emulator/services/FileTransferWire.h"
#include "emulator/process/VaultEmulator.h"

namespace {

// A seed line failed: its reason (the line number is added by the loader).
struct SeedError {
  std::string why;
};

// A password to give the users file once the catalogue took the seed.
struct SeedLogon {
  std::string name;
  std::string password;
  bool locked = false;
};

// A file version's content to give the file store once the catalogue took the seed.
struct SeedContent {
  StoredFileKey key;
  std::string content;
};

// The words of a line, quotes taken off.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) {
        words.push_back(word);
      }
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (quoted) {
    throw SeedError{"a quote is not closed"};
  }
  if (any) {
    words.push_back(word);
  }
  return words;
}

// The options after the positional words: "key=value" or a bare flag (value "").
struct Options {
  std::map<std::string, std::string> values;
  std::vector<std::pair<std::string, std::string>> categories;

  std::string Text(const std::string& key, const std::string& fallback = "") const {
    const auto it = values.find(key);
    return it != values.end() ? it->second : fallback;
  }
  bool Has(const std::string& key) const { return values.count(key) != 0; }
  int64_t Number(const std::string& key, int64_t fallback = 0) const {
    const auto it = values.find(key);
    if (it == values.end()) {
      return fallback;
    }
    const std::string& text = it->second;
    int64_t value = 0;
    int base = 10;
    size_t skip = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      skip = 2;
    }
    const auto [end, ec] =
        std::from_chars(text.data() + skip, text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) {
      throw SeedError{key + " is not a number"};
    }
    return value;
  }
};

Options ParseOptions(const std::vector<std::string>& words, size_t first,
                     const std::vector<std::string>& allowed) {
  Options options;
  for (size_t i = first; i < words.size(); ++i) {
    const std::string& word = words[i];
    const size_t equals = word.find('=');
    const std::string key = word.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
    if (key.rfind("category:", 0) == 0 && equals != std::string::npos) {
      options.categories.emplace_back(key.substr(9), value);
      continue;
    }
    bool known = false;
    for (const std::string& a : allowed) {
      known = known || a == key;
    }
    if (!known) {
      throw SeedError{"unknown option " + key};
    }
    options.values[key] = value;
  }
  return options;
}

void Require(const std::vector<std::string>& words, size_t count, const char* usage) {
  if (words.size() < count) {
    throw SeedError{std::string("usage: ") + usage};
  }
}

int64_t UserId(CatalogueTransaction& t, const std::string& name) {
  CatalogueStatement q = t.Prepare("SELECT id FROM users WHERE name = ?1");
  q.Bind(1, name);
  if (!q.Step()) {
    throw SeedError{"no user " + name};
  }
  return q.Int(0);
}

int64_t SafeId(CatalogueTransaction& t, const std::string& name) {
  const std::optional<CatalogueSafe> safe = FindSafe(t, name);
  if (!safe.has_value()) {
    throw SeedError{"no safe " + name};
  }
  return safe->id;
}

class SeedLoader {
 public:
  explicit SeedLoader(CatalogueTransaction& t) : t_(t) {}

  void Line(const std::vector<std::string>& w) {
    const std::string& kind = w[0];
    if (kind == "user") {
      User(w);
    } else if (kind == "safe") {
      Safe(w);
    } else if (kind == "owner") {
      Owner(w);
    } else if (kind == "folder") {
      Require(w, 3, "folder SAFE PATH");
      ParseOptions(w, 3, {});
      MakeFolders(t_, SafeId(t_, w[1]), FolderPath(w[2]), "", now_);
    } else if (kind == "file") {
      File(w);
    } else if (kind == "category") {
      Require(w, 3, "category SAFE NAME [type=N]");
      const Options o = ParseOptions(w, 3, {"type"});
      t_.Prepare("INSERT OR REPLACE INTO safe_categories (safe_id, name, type) VALUES (?1, ?2, ?3)")
          .Bind(1, SafeId(t_, w[1]))
          .Bind(2, w[2])
          .Bind(3, o.Text("type").empty() ? 2 : o.Number("type"))
          .Run();
    } else if (kind == "request") {
      Request(w);
    } else if (kind.rfind("ldap-", 0) == 0 || kind == "mapping") {
      Directory(w);
    } else if (kind == "suffix") {
      Require(w, 2, "suffix SUFFIX [kind=TEXT] [options=N]");
      const Options o = ParseOptions(w, 2, {"kind", "options"});
      t_.Prepare(
            "INSERT OR REPLACE INTO virus_safe_suffixes (suffix, kind, options) "
            "VALUES (?1, ?2, ?3)")
          .Bind(1, w[1])
          .Bind(2, o.Text("kind"))
          .Bind(3, o.Number("options"))
          .Run();
    } else {
      throw SeedError{"unknown statement " + kind};
    }
  }

  std::vector<SeedLogon>& logons() { return logons_; }
  std::vector<SeedContent>& contents() { return contents_; }

 private:
  // The LDAP configuration and the directory mappings.
  void Directory(const std::vector<std::string>& w) {
    const std::string& kind = w[0];
    if (kind == "ldap-profile") {
      Require(w, 2, "ldap-profile NAME [logon-attr=NAME] [mail-attr=NAME]");
      const Options o = ParseOptions(w, 2, {"logon-attr", "mail-attr"});
      t_.Prepare("INSERT INTO ldap_profiles (name, logon_name_attr, mail_attr) VALUES (?1, ?2, ?3)")
          .Bind(1, w[1])
          .Bind(2, o.Text("logon-attr"))
          .Bind(3, o.Text("mail-attr"))
          .Run();
    } else if (kind == "ldap-directory") {
      Require(w, 2, "ldap-directory NAME [description=TEXT] [profile=NAME] [usage=N] ...");
      const Options o = ParseOptions(w, 2, {"description", "profile", "usage", "order", "base",
                                            "groups-base", "ssl", "domain", "bind-user"});
      t_.Prepare(
            "INSERT INTO ldap_directories (name, description, profile, usage, query_order, "
            "base_context, groups_base_context, ssl, domain, bind_user) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
          .Bind(1, w[1])
          .Bind(2, o.Text("description"))
          .Bind(3, o.Text("profile"))
          .Bind(4, o.Number("usage", 1))
          .Bind(5, o.Number("order"))
          .Bind(6, o.Text("base"))
          .Bind(7, o.Text("groups-base"))
          .Bind(8, o.Number("ssl"))
          .Bind(9, o.Text("domain"))
          .Bind(10, o.Text("bind-user"))
          .Run();
    } else if (kind == "ldap-host") {
      Require(w, 3, "ldap-host DIRECTORY HOST [port=N] [ssl=N]");
      const Options o = ParseOptions(w, 3, {"port", "ssl"});
      CatalogueStatement q = t_.Prepare("SELECT id FROM ldap_directories WHERE name = ?1");
      q.Bind(1, w[1]);
      if (!q.Step()) {
        throw SeedError{"no LDAP directory " + w[1]};
      }
      t_.Prepare("INSERT INTO ldap_hosts (directory_id, host, port, ssl) VALUES (?1, ?2, ?3, ?4)")
          .Bind(1, q.Int(0))
          .Bind(2, w[2])
          .Bind(3, o.Number("port", 389))
          .Bind(4, o.Number("ssl"))
          .Run();
    } else if (kind == "mapping") {
      Require(w, 2, "mapping NAME [order=N] [options=N]");
      const Options o = ParseOptions(w, 2, {"order", "options"});
      t_.Prepare(
            "INSERT INTO ldap_maps (name, query_order, options) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (name) DO UPDATE SET query_order = ?2, options = ?3")
          .Bind(1, w[1])
          .Bind(2, o.Number("order"))
          .Bind(3, o.Number("options"))
          .Run();
    } else {
      throw SeedError{"unknown statement " + kind};
    }
  }

  void User(const std::vector<std::string>& w) {
    Require(w, 2, "user NAME [password=PASSWORD] [authorizations=N] [safes-admin] ...");
    const Options o =
        ParseOptions(w, 2, {"password", "authorizations", "safes-admin", "users-admin", "locked"});
    int64_t authorizations = o.Number("authorizations");
    authorizations |= o.Has("safes-admin") ? kAuthSafesAdmin : 0;
    authorizations |= o.Has("users-admin") ? kAuthUsersAdmin : 0;
    t_.Prepare(
          "INSERT INTO users (name, authorizations) VALUES (?1, ?2) "
          "ON CONFLICT (name) DO UPDATE SET authorizations = ?2")
        .Bind(1, w[1])
        .Bind(2, authorizations)
        .Run();
    if (o.Has("password")) {
      logons_.push_back({w[1], o.Text("password"), o.Has("locked")});
    }
  }

  void Safe(const std::vector<std::string>& w) {
    Require(w, 2, "safe NAME [description=TEXT] [location=TEXT] [options=N]");
    const Options o = ParseOptions(w, 2, {"description", "location", "options"});
    t_.Prepare(
          "INSERT INTO safes (name, description, location, options, created, last_updated) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?5)")
        .Bind(1, w[1])
        .Bind(2, o.Text("description"))
        .Bind(3, o.Text("location", "\\"))
        .Bind(4, o.Number("options"))
        .Bind(5, now_)
        .Run();
    MakeFolders(t_, t_.LastInsertId(), "Root", "", now_);
  }

  // A request for confirmation, as a vault makes one when a user opens a safe (or retrieves a
  // file of it) that needs its supervisors' confirmation: it waits for |confirmations| of them.
  void Request(const std::vector<std::string>& w) {
    Require(w, 3, "request SAFE USER [file=PATH] [reason=TEXT] [confirmations=N]");
    const Options o = ParseOptions(w, 3, {"file", "reason", "confirmations"});
    t_.Prepare(
          "INSERT INTO requests (safe_id, user_id, object_type, file_path, reason, required, "
          "created, expires) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .Bind(1, SafeId(t_, w[1]))
        .Bind(2, UserId(t_, w[2]))
        .Bind(3, o.Text("file").empty() ? 1 : 2)
        .Bind(4, o.Text("file"))
        .Bind(5, o.Text("reason"))
        .Bind(6, o.Text("confirmations").empty() ? 1 : o.Number("confirmations"))
        .Bind(7, now_)
        .Bind(8, now_ + 7 * 24 * 3600)
        .Run();
  }

  void Owner(const std::vector<std::string>& w) {
    Require(w, 3, "owner SAFE USER [permissions=N|all]");
    const Options o = ParseOptions(w, 3, {"permissions"});
    const int64_t permissions =
        o.Text("permissions", "all") == "all" ? kPermAll : o.Number("permissions");
    t_.Prepare("INSERT OR REPLACE INTO owners (safe_id, user_id, permissions) VALUES (?1, ?2, ?3)")
        .Bind(1, SafeId(t_, w[1]))
        .Bind(2, UserId(t_, w[2]))
        .Bind(3, permissions)
        .Run();
  }

  void File(const std::vector<std::string>& w) {
    Require(w, 3,
            "file SAFE PATH [content=TEXT] [type=N] [by=USER] [locked-by=USER] "
            "[category:NAME=VALUE]...");
    const Options o = ParseOptions(w, 3, {"content", "type", "by", "locked-by"});
    const int64_t safe = SafeId(t_, w[1]);
    const size_t cut = w[2].rfind('\\');
    const std::string folder = cut == std::string::npos ? "Root" : w[2].substr(0, cut);
    const std::string name = cut == std::string::npos ? w[2] : w[2].substr(cut + 1);
    if (name.empty()) {
      throw SeedError{"a file needs a name"};
    }
    MakeFolders(t_, safe, folder, o.Text("by"), now_);
    CatalogueStatement f = t_.Prepare("SELECT id FROM folders WHERE safe_id = ?1 AND path = ?2");
    f.Bind(1, safe).Bind(2, folder);
    f.Step();
    const int64_t folder_id = f.Int(0);
    t_.Prepare(
          "INSERT INTO files (safe_id, folder_id, name, object_type) VALUES (?1, ?2, ?3, ?4) "
          "ON CONFLICT (folder_id, name) DO NOTHING")
        .Bind(1, safe)
        .Bind(2, folder_id)
        .Bind(3, name)
        .Bind(4, o.Number("type"))
        .Run();
    CatalogueStatement id = t_.Prepare(
        "SELECT id, (SELECT COALESCE(MAX(version), 0) FROM file_versions WHERE file_id = files.id) "
        "FROM files WHERE folder_id = ?1 AND name = ?2");
    id.Bind(1, folder_id).Bind(2, name);
    id.Step();
    const int64_t file = id.Int(0);
    const int64_t version = id.Int(1) + 1;
    if (!o.Text("locked-by").empty()) {
      t_.Prepare("UPDATE files SET locked_by = ?2, lock_date = ?3 WHERE id = ?1")
          .Bind(1, file)
          .Bind(2, o.Text("locked-by"))
          .Bind(3, now_)
          .Run();
    }
    // The content goes into the file store that the transfers read, once the catalogue took
    // the whole seed; the catalogue names no content of its own, as for a stored version.
    const std::string content = o.Text("content");
    contents_.push_back({{w[1], folder, name}, content});
    t_.Prepare(
          "INSERT INTO file_versions (file_id, version, size, created, created_by, content) "
          "VALUES (?1, ?2, ?3, ?4, ?5, '')")
        .Bind(1, file)
        .Bind(2, version)
        .Bind(3, static_cast<int64_t>(content.size()))
        .Bind(4, now_)
        .Bind(5, o.Text("by"))
        .Run();
    for (const auto& [category, value] : o.categories) {
      t_.Prepare(
            "INSERT OR REPLACE INTO file_categories (file_id, name, value) "
            "VALUES (?1, ?2, ?3)")
          .Bind(1, file)
          .Bind(2, category)
          .Bind(3, value)
          .Run();
    }
  }

  CatalogueTransaction& t_;
  const int64_t now_ = static_cast<int64_t>(std::time(nullptr));
  std::vector<SeedLogon> logons_;
  std::vector<SeedContent> contents_;
};

}  // namespace

bool LoadCatalogueSeed(VaultEmulator& vault, std::string_view text, std::string* out_why) {
  std::vector<SeedLogon> logons;
  std::vector<SeedContent> contents;
  size_t line_number = 0;
  bool failed = false;
  try {
    vault.catalogue().Transact([&](CatalogueTransaction& t) {
      SeedLoader loader(t);
      std::istringstream lines{std::string(text)};
      std::string line;
      try {
        while (std::getline(lines, line)) {
          ++line_number;
          const std::vector<std::string> words = Words(line);
          if (!words.empty() && words[0][0] != '#') {
            loader.Line(words);
          }
        }
      } catch (...) {
        OPENSSL_cleanse(line.data(), line.size());
        throw;
      }
      OPENSSL_cleanse(line.data(), line.size());
      logons = std::move(loader.logons());
      contents = std::move(loader.contents());
    });
  } catch (const SeedError& e) {
    *out_why = "line " + std::to_string(line_number) + ": " + e.why;
    failed = true;
  } catch (const CatalogueError& e) {
    *out_why = "line " + std::to_string(line_number) + ": " + e.what();
    failed = true;
  }
  if (failed) {
    return false;
  }
  bool ok = true;
  for (SeedContent& file : contents) {
    uint32_t version = 0;
    std::string why;
    if (ok && !emufile::StorePlainVersion(vault, file.key, file.content, &version, &why)) {
      *out_why = "the content of " + file.key.folder + "\\" + file.key.file + ": " + why;
      ok = false;
    }
    OPENSSL_cleanse(file.content.data(), file.content.size());
  }
  for (SeedLogon& logon : logons) {
    ok = ok && vault.users().Add(logon.name, logon.password, logon.locked, out_why);
    OPENSSL_cleanse(logon.password.data(), logon.password.size());
  }
  return ok;
}

bool LoadCatalogueSeedFile(VaultEmulator& vault, const std::string& path, std::string* out_why) {
  std::ifstream file(path);
  if (!file) {
    *out_why = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  std::string seed = text.str();
  const bool ok = LoadCatalogueSeed(vault, seed, out_why);
  OPENSSL_cleanse(seed.data(), seed.size());
  return ok;
}
