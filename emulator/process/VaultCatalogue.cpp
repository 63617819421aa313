#include "emulator/process/VaultCatalogue.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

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
    Fail(db, "cannot prepare a catalogue query");
  }
}

CatalogueStatement::CatalogueStatement(CatalogueStatement&& other) noexcept
    : db_(other.db_), statement_(other.statement_) {
  other.statement_ = nullptr;
}

CatalogueStatement::~CatalogueStatement() { sqlite3_finalize(statement_); }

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

int64_t CatalogueTransaction::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int64_t CatalogueTransaction::Changes() const { return sqlite3_changes64(db_); }

int VaultCatalogue::SchemaVersion() {
  const std::vector<SchemaBlock> blocks = SchemaBlocks();
  return blocks.empty() ? 0 : blocks.back().version;
}

VaultCatalogue::~VaultCatalogue() { sqlite3_close(db_); }

bool VaultCatalogue::Open(const std::string& state_dir, std::string* out_why) {
  contents_dir_ = state_dir + "/contents";
  if (mkdir(contents_dir_.c_str(), 0700) != 0 && errno != EEXIST) {
    *out_why = "cannot make " + contents_dir_;
    return false;
  }
  const std::string path = state_dir + "/catalogue.db";
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    *out_why = "cannot open " + path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "");
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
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
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

void VaultCatalogue::Transact(const std::function<void(CatalogueTransaction&)>& work) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_ == nullptr) {
    throw CatalogueError("the catalogue is not open");
  }
  Execute(db_, "BEGIN IMMEDIATE");
  CatalogueTransaction transaction(db_);
  try {
    work(transaction);
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw CatalogueError("the transaction did not commit: " + why);
  }
}
