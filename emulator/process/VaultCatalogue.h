// VaultCatalogue: the emulator's vault -- its safes, owners, folders, files and their versions,
// users and the rest that services add -- in SQLite ("catalogue.db" in the state folder, schema
// in emulator/process/VaultCatalogue.sql), with file contents as files in "contents" beside it.
//
//   VaultCatalogue catalogue;
//   if (!catalogue.Open(state_dir, &why)) { ... }
//   catalogue.Transact([&](CatalogueTransaction& t) {
//     CatalogueStatement q = t.Prepare("SELECT id FROM safes WHERE name = ?1");
//     q.Bind(1, name);
//     if (!q.Step()) { throw ServiceRefusal(kEmuUnknownSafe, name); }
//   });
//
// Every service runs in one transaction: committed when its work returns, rolled back when it
// throws, so a reply never reflects half a change. Transactions of all connections are taken
// one after the other. Values reach SQL only as bound parameters. SQLite failures throw
// CatalogueError.
//
// A statement is prepared once per text and kept: a CatalogueStatement that goes out of scope
// is reset, its bindings cleared, and handed to the next Prepare of the same text (a text in use
// twice at once gets a second statement), so a service that asks the same query for every row
// it lists pays SQLite's parser once for the catalogue's life. A statement lives within the
// transaction it was prepared in (the kept statements are guarded by the transaction's lock).
#ifndef EMULATOR_VAULTCATALOGUE_H_
#define EMULATOR_VAULTCATALOGUE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The idle prepared statements of a catalogue, by text (defined in VaultCatalogue.cpp).
class StatementCache;
struct CachedStatements;

// One prepared statement; parameters are bound by their number (?1, ?2 ...).
class CatalogueStatement {
 public:
  CatalogueStatement(sqlite3* db, std::string_view sql);
  // A statement of |cache| (prepared there when none of its text is idle).
  CatalogueStatement(sqlite3* db, StatementCache* cache, std::string_view sql);
  CatalogueStatement(CatalogueStatement&& other) noexcept;
  CatalogueStatement& operator=(CatalogueStatement&& other) noexcept;
  CatalogueStatement(const CatalogueStatement&) = delete;
  CatalogueStatement& operator=(const CatalogueStatement&) = delete;
  ~CatalogueStatement();

  CatalogueStatement& Bind(int index, int64_t value);
  CatalogueStatement& Bind(int index, std::string_view text);
  // True with a row to read; false when the statement is done.
  bool Step();
  // Runs a statement that returns no rows.
  void Run();
  int64_t Int(int column) const;
  std::string Text(int column) const;
  // The text of |column| in the statement's own memory: valid until the next Step or the
  // statement's end.
  std::string_view TextView(int column) const;

 private:
  void Release() noexcept;

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  CachedStatements* home_ = nullptr;  // where the statement goes back, or null: finalized
};

// What a catalogue holds at one moment, as far as one transaction sees it. Two stamps of one
// catalogue that are equal mean that no row changed in between, through this connection or
// another process's; a catalogue opened or copied anew never repeats an earlier stamp.
struct CatalogueStamp {
  uint64_t generation = 0;    // unique per opened or copied catalogue in this process
  int64_t own_changes = 0;    // rows this connection has inserted, updated or deleted
  int64_t other_changes = 0;  // SQLite's count of commits by other connections
  bool operator==(const CatalogueStamp&) const = default;
};

class CatalogueTransaction {
 public:
  explicit CatalogueTransaction(sqlite3* db, StatementCache* cache = nullptr,
                                uint64_t generation = 0)
      : db_(db), cache_(cache), generation_(generation) {}
  CatalogueStatement Prepare(std::string_view sql) { return CatalogueStatement(db_, cache_, sql); }
  // The row id of the last insert.
  int64_t LastInsertId() const;
  // Rows changed by the last statement.
  int64_t Changes() const;
  // The catalogue's stamp as this transaction reads it (its read lock is taken for it).
  CatalogueStamp Stamp();

 private:
  sqlite3* db_;
  StatementCache* cache_;
  uint64_t generation_;
};

class VaultCatalogue {
 public:
  // The catalogue's schema version after Open.
  static int SchemaVersion();

  VaultCatalogue();
  VaultCatalogue(const VaultCatalogue&) = delete;
  VaultCatalogue& operator=(const VaultCatalogue&) = delete;
  ~VaultCatalogue();

  // Opens (or creates) the catalogue of |state_dir| and brings its schema up to date. False
  // with the reason in |out_why|.
  bool Open(const std::string& state_dir, std::string* out_why);
  bool is_open() const { return db_ != nullptr; }
  // Makes this catalogue (kept in memory, opened the first time) a copy of |source| as it is
  // now; the contents stay |source|'s. False with the reason in |out_why|.
  bool CopyFrom(VaultCatalogue& source, std::string* out_why);
  // Where file contents are kept (mode 0700).
  const std::string& contents_dir() const { return contents_dir_; }

  // Runs |work| in one transaction (see the file comment). What |work| throws passes on after
  // the rollback.
  void Transact(const std::function<void(CatalogueTransaction&)>& work);
  // As Transact, for work that only reads: the transaction takes the catalogue file's shared
  // lock with its first query and no write lock (work that writes after all takes it then).
  void TransactRead(const std::function<void(CatalogueTransaction&)>& work);

  // How many statements were prepared since Open (a statement taken again from the cache does
  // not count).
  uint64_t statements_prepared() const;

 private:
  void Close();
  void Run(const char* begin, const std::function<void(CatalogueTransaction&)>& work);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
  std::string contents_dir_;
  uint64_t generation_ = 0;  // REQUIRES: mutex_ (see CatalogueStamp)
};

#endif  // EMULATOR_VAULTCATALOGUE_H_
