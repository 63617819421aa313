#include "emulator/process/VaultCatalogue.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <unordered_map>
#include <vector>

// The idle statements of one text.
struct CachedStatements {
  std::vector<sqlite3_stmt*> idle;
};

class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { Clear(); }

  // An idle statement of |sql|, else a new one; |*home| is where it goes back when done (null
  // when the cache holds as many texts as it keeps: the statement is then finalized).
  sqlite3_stmt* Take(sqlite3* db, std::string_view sql, CachedStatements** home) {
    auto it = by_text_.find(sql);
    if (it == by_text_.end() && by_text_.size() < kMaxTexts) {
      it = by_text_.emplace(std::string(sql), CachedStatements()).first;
    }
    *home = it != by_text_.end() ? &it->second : nullptr;
    if (*home != nullptr && !(*home)->idle.empty()) {
      sqlite3_stmt* statement = (*home)->idle.back();
      (*home)->idle.pop_back();
      return statement;
    }
    sqlite3_stmt* statement = nullptr;
    const unsigned flags = *home != nullptr ? SQLITE_PREPARE_PERSISTENT : 0;
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &statement,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      return nullptr;
    }
    ++prepared_;
    return statement;
  }

  // Finalizes every idle statement (before the connection closes).
  void Clear() {
    for (auto& [text, statements] : by_text_) {
      for (sqlite3_stmt* statement : statements.idle) {
        sqlite3_finalize(statement);
      }
    }
    by_text_.clear();
  }

  uint64_t prepared() const { return prepared_; }

 private:
  // The services ask a few hundred fixed texts; one built from unbounded values would not fill
  // the memory.
  static constexpr size_t kMaxTexts = 1024;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, CachedStatements, TextHash, std::equal_to<>> by_text_;
  uint64_t prepared_ = 0;
};

namespace {

// The text of emulator/process/VaultCatalogue.sql, made into a string at configuration time.
constexpr char kSchemaText[] =
#include "VaultCatalogueSchema.inc"
    ;
constexpr std::string_view kBlockMark = "-- schema ";

struct SchemaBlock {
  int version;
  std::string sql;
};

// The blocks of the schema file in their order. A block begins with a line that is exactly
// "-- schema " and its number; the text before the first block is the file's comment.
std::vector<SchemaBlock> SchemaBlocks() {
  std::vector<SchemaBlock> blocks;
  const std::string_view text(kSchemaText);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view line = text.substr(at, end - at);
    const std::string_view number =
        line.rfind(kBlockMark, 0) == 0 ? line.substr(kBlockMark.size()) : std::string_view();
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos) {
      blocks.push_back({std::atoi(std::string(number).c_str()), std::string()});
    } else if (!blocks.empty()) {
      blocks.back().sql.append(line).append("\n");
    }
    at = end + 1;
  }
  return blocks;
}

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw CatalogueError(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "no catalogue"));
}

void Execute(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message != nullptr ? message : "unknown failure";
    sqlite3_free(message);
    throw CatalogueError(why);
  }
}

}  // namespace

CatalogueStatement::CatalogueStatement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    Fail(db, "cannot prepare a catalogue query");
  }
}

CatalogueStatement::CatalogueStatement(sqlite3* db, StatementCache* cache, std::string_view sql)
    : db_(db) {
  if (cache == nullptr) {
    *this = CatalogueStatement(db, sql);
    return;
  }
  statement_ = cache->Take(db, sql, &home_);
  if (statement_ == nullptr) {
    Fail(db, "cannot prepare a catalogue query");
  }
}

CatalogueStatement::CatalogueStatement(CatalogueStatement&& other) noexcept
    : db_(other.db_), statement_(other.statement_), home_(other.home_) {
  other.statement_ = nullptr;
  other.home_ = nullptr;
}

CatalogueStatement& CatalogueStatement::operator=(CatalogueStatement&& other) noexcept {
  if (this != &other) {
    Release();
    db_ = other.db_;
    statement_ = other.statement_;
    home_ = other.home_;
    other.statement_ = nullptr;
    other.home_ = nullptr;
  }
  return *this;
}

CatalogueStatement::~CatalogueStatement() { Release(); }

void CatalogueStatement::Release() noexcept {
  if (statement_ == nullptr) {
    return;
  }
  sqlite3_stmt* statement = statement_;
  statement_ = nullptr;
  if (home_ != nullptr) {
    // Reset ends its read of the catalogue; the next user binds its own values.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    try {
      home_->idle.push_back(statement);
      home_ = nullptr;
      return;
    } catch (...) {
    }
  }
  home_ = nullptr;
  sqlite3_finalize(statement);
}

CatalogueStatement& CatalogueStatement::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) {
    Fail(db_, "cannot bind a catalogue value");
  }
  return *this;
}

CatalogueStatement& CatalogueStatement::Bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    Fail(db_, "cannot bind a catalogue text");
  }
  return *this;
}

bool CatalogueStatement::Step() {
  switch (sqlite3_step(statement_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      Fail(db_, "a catalogue query failed");
  }
}

void CatalogueStatement::Run() {
  while (Step()) {
  }
}

int64_t CatalogueStatement::Int(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::string CatalogueStatement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_, column);
  return text != nullptr
             ? std::string(reinterpret_cast<const char*>(text),
                           static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
             : std::string();
}

std::string_view CatalogueStatement::TextView(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_, column);
  return text != nullptr
             ? std::string_view(reinterpret_cast<const char*>(text),
                                static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
             : std::string_view();
}

int64_t CatalogueTransaction::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int64_t CatalogueTransaction::Changes() const { return sqlite3_changes64(db_); }

CatalogueStamp CatalogueTransaction::Stamp() {
  CatalogueStamp stamp;
  stamp.generation = generation_;
  stamp.own_changes = sqlite3_total_changes64(db_);
  // The pragma reads the file's change counter under the transaction's shared lock: it moves
  // with every commit of another connection, never with this one's (counted above).
  CatalogueStatement q = Prepare("PRAGMA data_version");
  if (!q.Step()) {
    throw CatalogueError("cannot read the catalogue's data version");
  }
  stamp.other_changes = q.Int(0);
  return stamp;
}

namespace {

// Generations of the process's catalogues: each open or copy takes the next one.
std::atomic<uint64_t> g_last_generation{0};

}  // namespace

int VaultCatalogue::SchemaVersion() {
  const std::vector<SchemaBlock> blocks = SchemaBlocks();
  return blocks.empty() ? 0 : blocks.back().version;
}

VaultCatalogue::VaultCatalogue() : cache_(std::make_unique<StatementCache>()) {}

VaultCatalogue::~VaultCatalogue() { Close(); }

void VaultCatalogue::Close() {
  generation_ = ++g_last_generation;
  cache_->Clear();
  sqlite3_close(db_);
  db_ = nullptr;
}

uint64_t VaultCatalogue::statements_prepared() const { return cache_->prepared(); }

bool VaultCatalogue::CopyFrom(VaultCatalogue& source, std::string* out_why) {
  std::scoped_lock both(mutex_, source.mutex_);
  if (source.db_ == nullptr) {
    *out_why = "the catalogue to copy is not open";
    return false;
  }
  if (db_ == nullptr) {
    if (sqlite3_open_v2(":memory:", &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      *out_why = "cannot open a catalogue in memory";
      Close();
      return false;
    }
  }
  contents_dir_ = source.contents_dir_;
  // The copy replaces every table: no statement of the old one may stay prepared, and no
  // stamp taken before it may match one after it.
  cache_->Clear();
  generation_ = ++g_last_generation;
  sqlite3_backup* copy = sqlite3_backup_init(db_, "main", source.db_, "main");
  const int stepped = copy != nullptr ? sqlite3_backup_step(copy, -1) : SQLITE_ERROR;
  const int finished = sqlite3_backup_finish(copy);
  if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
    *out_why = std::string("cannot copy the catalogue: ") + sqlite3_errmsg(db_);
    return false;
  }
  try {
    Execute(db_, "PRAGMA foreign_keys = ON");
  } catch (const CatalogueError& e) {
    *out_why = e.what();
    return false;
  }
  return true;
}

bool VaultCatalogue::Open(const std::string& state_dir, std::string* out_why) {
  contents_dir_ = state_dir + "/contents";
  if (mkdir(contents_dir_.c_str(), 0700) != 0 && errno != EEXIST) {
    *out_why = "cannot make " + contents_dir_;
    return false;
  }
  const std::string path = state_dir + "/catalogue.db";
  // SQLite's own locks would only repeat ours: one connection, used by one transaction at a
  // time under |mutex_|. Its memory statistics (a lock taken on every allocation) are not
  // read; the setting holds only when it comes before SQLite's first use in the process.
  static std::once_flag no_memory_statistics;
  std::call_once(no_memory_statistics, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                          SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    *out_why = "cannot open " + path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "");
    Close();
    return false;
  }
  generation_ = ++g_last_generation;
  chmod(path.c_str(), 0600);
  try {
    Execute(db_, "PRAGMA foreign_keys = ON");
    sqlite3_busy_timeout(db_, 5000);
    Transact([&](CatalogueTransaction& t) {
      CatalogueStatement version = t.Prepare("PRAGMA user_version");
      const int64_t have = version.Step() ? version.Int(0) : 0;
      int expected = static_cast<int>(have);
      for (const SchemaBlock& block : SchemaBlocks()) {
        if (block.version <= have) {
          continue;
        }
        if (block.version != expected + 1) {
          throw CatalogueError("the schema blocks are not numbered one after the other");
        }
        Execute(db_, block.sql.c_str());
        expected = block.version;
      }
      if (have > SchemaVersion()) {
        throw CatalogueError("the catalogue is newer than this emulator");
      }
      // A pragma takes no bound parameter; the number is our own.
      Execute(db_, ("PRAGMA user_version = " + std::to_string(expected)).c_str());
    });
  } catch (const CatalogueError& e) {
    *out_why = std::string("the catalogue ") + path + ": " + e.what();
    Close();
    return false;
  }
  return true;
}

void VaultCatalogue::Transact(const std::function<void(CatalogueTransaction&)>& work) {
  Run("BEGIN IMMEDIATE", work);
}

void VaultCatalogue::TransactRead(const std::function<void(CatalogueTransaction&)>& work) {
  Run("BEGIN", work);
}

void VaultCatalogue::Run(const char* begin,
                         const std::function<void(CatalogueTransaction&)>& work) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_ == nullptr) {
    throw CatalogueError("the catalogue is not open");
  }
  CatalogueStatement(db_, cache_.get(), begin).Run();
  CatalogueTransaction transaction(db_, cache_.get(), generation_);
  try {
    work(transaction);
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  std::string why;
  {
    CatalogueStatement commit(db_, cache_.get(), "COMMIT");
    try {
      commit.Run();
    } catch (const CatalogueError&) {
      why = sqlite3_errmsg(db_);
    }
  }
  if (!why.empty()) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw CatalogueError("the transaction did not commit: " + why);
  }
}
