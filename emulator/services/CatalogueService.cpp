#include "emulator/services/CatalogueService.h"

#include <algorithm>
#include <charconv>

#include "emulator/process/VaultEmulator.h"
#include "emulator/process/VaultSession.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

namespace {

void RunCatalogueWork(
    const ServiceCall& call, ServiceResult& result, bool read_only,
    const std::function<void(CatalogueTransaction& t, const CatalogueCaller& caller)>& work) {
  const auto with_caller = [&](CatalogueTransaction& t) {
    CatalogueCaller caller;
    if (call.session != nullptr) {
      caller.name = call.session->user_name();
      CatalogueStatement q = t.Prepare("SELECT id, authorizations FROM users WHERE name = ?1");
      q.Bind(1, caller.name);
      if (q.Step()) {
        caller.id = q.Int(0);
        caller.authorizations = q.Int(1);
      }
    }
    work(t, caller);
  };
  try {
    if (read_only) {
      call.emulator->catalogue().TransactRead(with_caller);
    } else {
      call.emulator->catalogue().Transact(with_caller);
    }
  } catch (const ServiceRefusal& refusal) {
    SetEntryError(&result.reply, refusal.id, refusal.argument.c_str());
  } catch (const CatalogueError& e) {
    SetEntryError(&result.reply, kEmuCatalogueFailed, e.what());
  }
}

}  // namespace

void RunCatalogueService(
    const ServiceCall& call, ServiceResult& result,
    const std::function<void(CatalogueTransaction& t, const CatalogueCaller& caller)>& work) {
  RunCatalogueWork(call, result, /*read_only=*/false, work);
}

void RunCatalogueRead(
    const ServiceCall& call, ServiceResult& result,
    const std::function<void(CatalogueTransaction& t, const CatalogueCaller& caller)>& work) {
  RunCatalogueWork(call, result, /*read_only=*/true, work);
}

std::string RequestText(const ServiceCall& call, const char* keyword) {
  const std::optional<std::string_view> value = call.request.Value(keyword);
  return value.has_value() ? std::string(*value) : std::string();
}

std::string RequestTextOf(const ServiceCall& call, int32_t keyword) {
  // Vaults before 5.0 number ConfirmationHandling (220) to MaxFilesNumber (326) one lower.
  constexpr BINVERSIONINFO kRenumberedBefore = {5, 0, kBinVersionAnyPart, kBinVersionAnyPart};
  if (keyword >= 220 && keyword <= 326 && BinVersionIsOlder(call.version, kRenumberedBefore)) {
    --keyword;
  }
  const std::string key = std::to_string(keyword);
  for (const auto& [number, value] : call.request.Pairs()) {
    if (number == key) {
      return std::string(value);
    }
  }
  return std::string();
}

std::set<int64_t> RequestNumberList(std::string_view text, const char* keyword) {
  std::set<int64_t> numbers;
  if (text.find_first_not_of(' ') == std::string_view::npos) {
    return numbers;
  }
  for (size_t begin = 0; begin <= text.size();) {
    const size_t end = std::min(text.find(',', begin), text.size());
    std::string_view item = text.substr(begin, end - begin);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    int64_t number = 0;
    const auto [stop, ec] = std::from_chars(item.data(), item.data() + item.size(), number);
    if (item.empty() || ec != std::errc() || stop != item.data() + item.size()) {
      throw ServiceRefusal{kEmuBadParameter, keyword};
    }
    numbers.insert(number);
    begin = end + 1;
  }
  return numbers;
}

int64_t RequestNumber(const ServiceCall& call, const char* keyword, int64_t fallback) {
  const std::optional<std::string_view> value = call.request.Value(keyword);
  if (!value.has_value() || value->empty()) {
    return fallback;
  }
  int64_t number = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), number);
  if (ec != std::errc() || end != value->data() + value->size()) {
    throw ServiceRefusal{kEmuBadParameter, keyword};
  }
  return number;
}

bool RequestYes(const ServiceCall& call, const char* keyword) {
  const std::optional<std::string_view> value = call.request.Value(keyword);
  return value.has_value() && !value->empty() && Lower(value->front()) == 'y';
}

int64_t RequireUser(CatalogueTransaction& t, const std::string& name) {
  CatalogueStatement q = t.Prepare("SELECT id FROM users WHERE name = ?1");
  q.Bind(1, name);
  if (!q.Step()) {
    throw ServiceRefusal{kEmuUnknownUser, name};
  }
  return q.Int(0);
}

std::optional<CatalogueSafe> FindSafe(CatalogueTransaction& t, std::string_view name) {
  CatalogueStatement q = t.Prepare("SELECT id, name FROM safes WHERE name = ?1");
  q.Bind(1, name);
  if (!q.Step()) {
    return std::nullopt;
  }
  return CatalogueSafe{q.Int(0), q.Text(1)};
}

CatalogueSafe RequireSafe(CatalogueTransaction& t, std::string_view name) {
  std::optional<CatalogueSafe> safe = FindSafe(t, name);
  if (!safe.has_value()) {
    throw ServiceRefusal{kEmuUnknownSafe, std::string(name)};
  }
  return *safe;
}

std::optional<CatalogueOwner> FindOwner(CatalogueTransaction& t, const CatalogueSafe& safe,
                                        int64_t user_id) {
  CatalogueStatement q = t.Prepare(
      "SELECT permissions, expires, read_only_default, opened, open_date FROM owners "
      "WHERE safe_id = ?1 AND user_id = ?2");
  q.Bind(1, safe.id).Bind(2, user_id);
  if (!q.Step()) {
    return std::nullopt;
  }
  return CatalogueOwner{q.Int(0), q.Int(1), q.Int(2) != 0, q.Int(3) != 0, q.Int(4)};
}

CatalogueOwner RequireOwner(CatalogueTransaction& t, const CatalogueSafe& safe,
                            const CatalogueCaller& caller, int64_t permissions) {
  const std::optional<CatalogueOwner> owner = FindOwner(t, safe, caller.id);
  if (!owner.has_value() || owner->permissions == 0 ||
      (owner->permissions & permissions) != permissions) {
    throw ServiceRefusal{kEmuNoSafePermission, safe.name};
  }
  return *owner;
}

CatalogueOwner RequireOpenSafe(CatalogueTransaction& t, const CatalogueSafe& safe,
                               const CatalogueCaller& caller, int64_t permissions) {
  const CatalogueOwner owner = RequireOwner(t, safe, caller, permissions);
  if (!owner.opened) {
    throw ServiceRefusal{kEmuSafeNotOpen, safe.name};
  }
  return owner;
}

bool MakeFolders(CatalogueTransaction& t, int64_t safe_id, const std::string& path,
                 const std::string& by, int64_t now) {
  bool made = false;
  for (size_t end = path.find('\\');; end = path.find('\\', end + 1)) {
    t.Prepare(
         "INSERT INTO folders (safe_id, path, created, created_by) VALUES (?1, ?2, ?3, ?4) "
         "ON CONFLICT (safe_id, path) DO UPDATE SET deleted = 0, deleted_by = '' "
         "WHERE deleted <> 0")
        .Bind(1, safe_id)
        .Bind(2, path.substr(0, end))
        .Bind(3, now)
        .Bind(4, by)
        .Run();
    made = t.Changes() > 0;
    if (end == std::string::npos) {
      return made;
    }
  }
}

bool WildcardMatch(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) {
    return true;
  }
  // Greedy match with one backtrack point for the last "*".
  size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
  while (s < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(text[s]))) {
      ++p;
      ++s;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::string FolderPath(std::string_view path) {
  while (!path.empty() && path.back() == '\\') {
    path.remove_suffix(1);
  }
  return std::string(path);
}
