#include "emulator/process/VaultCatalogue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kInsertSafe[] =
    "INSERT INTO safes (name, created, created_by, last_updated) VALUES (?1, 0, '', 0)";
constexpr char kSafeNamed[] = "SELECT id FROM safes WHERE name = ?1";
constexpr char kSafesInOrder[] = "SELECT name FROM safes ORDER BY name";

class VaultCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of each test's own: CTest runs the cases of this program side by side.
    state_ = std::string(NB_TEST_BINARY_DIR) + "/vault_catalogue_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(state_);
    fs::create_directories(state_);
    std::string why;
    ASSERT_TRUE(catalogue_.Open(state_, &why)) << why;
    catalogue_.Transact([](CatalogueTransaction& t) {
      for (const char* name : {"Alpha", "Bravo", "Charlie"}) {
        t.Prepare(kInsertSafe).Bind(1, name).Run();
      }
    });
  }
  void TearDown() override { fs::remove_all(state_); }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    catalogue_.Transact([&](CatalogueTransaction& t) {
      CatalogueStatement q = t.Prepare(kSafesInOrder);
      while (q.Step()) {
        names.push_back(q.Text(0));
      }
    });
    return names;
  }

  std::string state_;
  VaultCatalogue catalogue_;
};

TEST_F(VaultCatalogueTest, AStatementIsPreparedOncePerTextAndComesBackFresh) {
  // Warm: every text these transactions use has been prepared once.
  Names();
  const uint64_t prepared = catalogue_.statements_prepared();
  for (int round = 0; round < 50; ++round) {
    catalogue_.Transact([&](CatalogueTransaction& t) {
      // Bound in one use, not bound in the next: the old value must not answer.
      CatalogueStatement bound = t.Prepare(kSafeNamed);
      bound.Bind(1, "Bravo");
      ASSERT_TRUE(bound.Step());
    });
    catalogue_.Transact([&](CatalogueTransaction& t) {
      CatalogueStatement unbound = t.Prepare(kSafeNamed);
      EXPECT_FALSE(unbound.Step()) << "round " << round;
      // Left after its first row: its next use starts at the first row again.
      CatalogueStatement part = t.Prepare(kSafesInOrder);
      ASSERT_TRUE(part.Step());
      EXPECT_EQ(part.Text(0), "Alpha");
    });
    EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
  }
  // The transactions' own BEGIN and COMMIT are kept as well.
  EXPECT_EQ(catalogue_.statements_prepared(), prepared + 1);
}

TEST_F(VaultCatalogueTest, OneTextInUseTwiceAtOnceRunsTwoStatements) {
  std::vector<std::string> pairs;
  catalogue_.Transact([&](CatalogueTransaction& t) {
    CatalogueStatement outer = t.Prepare(kSafesInOrder);
    while (outer.Step()) {
      CatalogueStatement inner = t.Prepare(kSafesInOrder);
      while (inner.Step()) {
        pairs.push_back(outer.Text(0) + "/" + inner.Text(0));
      }
    }
  });
  ASSERT_EQ(pairs.size(), 9u);
  EXPECT_EQ(pairs.front(), "Alpha/Alpha");
  EXPECT_EQ(pairs[4], "Bravo/Bravo");
  EXPECT_EQ(pairs.back(), "Charlie/Charlie");
  // Both are kept: the same nesting again prepares nothing.
  const uint64_t prepared = catalogue_.statements_prepared();
  catalogue_.Transact([&](CatalogueTransaction& t) {
    CatalogueStatement outer = t.Prepare(kSafesInOrder);
    ASSERT_TRUE(outer.Step());
    CatalogueStatement inner = t.Prepare(kSafesInOrder);
    ASSERT_TRUE(inner.Step());
  });
  EXPECT_EQ(catalogue_.statements_prepared(), prepared);
}

TEST_F(VaultCatalogueTest, ARolledBackTransactionLeavesKeptStatementsWorking) {
  struct Cases {
    const char* name;
    bool throws_mid_rows;  // the work throws while a statement is between rows
  };
  for (const Cases& c : {Cases{"after an insert", false}, Cases{"between rows", true}}) {
    EXPECT_THROW(catalogue_.Transact([&](CatalogueTransaction& t) {
      t.Prepare(kInsertSafe).Bind(1, "Delta").Run();
      CatalogueStatement q = t.Prepare(kSafesInOrder);
      if (c.throws_mid_rows) {
        ASSERT_TRUE(q.Step());
      }
      throw std::runtime_error("refused");
    }),
                 std::runtime_error)
        << c.name;
    EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"})) << c.name;
    // A failing statement (a duplicate name) rolls back too, and the catalogue goes on.
    EXPECT_THROW(catalogue_.Transact([&](CatalogueTransaction& t) {
      t.Prepare(kInsertSafe).Bind(1, "Echo").Run();
      t.Prepare(kInsertSafe).Bind(1, "alpha").Run();
    }),
                 CatalogueError)
        << c.name;
    EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"})) << c.name;
  }
  catalogue_.Transact(
      [](CatalogueTransaction& t) { t.Prepare(kInsertSafe).Bind(1, "Foxtrot").Run(); });
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Bravo", "Charlie", "Foxtrot"}));
}

// A read transaction holds only the file's shared lock: a second process may begin a write
// while it runs (not while a write transaction does), and it may read the catalogue. Work that
// writes after all commits; work that throws rolls back.
TEST_F(VaultCatalogueTest, AReadTransactionLeavesTheWriteLockToOthers) {
  sqlite3* other = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2((state_ + "/catalogue.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
      SQLITE_OK);
  const auto other_begins_a_write = [&] {
    const bool began =
        sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    return began;
  };
  const auto other_counts_safes = [&] {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(other, "SELECT COUNT(*) FROM safes", -1, &q, nullptr);
    const int64_t count = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
    sqlite3_finalize(q);
    return count;
  };
  catalogue_.TransactRead([&](CatalogueTransaction& t) {
    CatalogueStatement q = t.Prepare(kSafesInOrder);
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.Text(0), "Alpha");
    EXPECT_TRUE(other_begins_a_write());
    EXPECT_EQ(other_counts_safes(), 3);
  });
  catalogue_.Transact([&](CatalogueTransaction&) { EXPECT_FALSE(other_begins_a_write()); });
  catalogue_.TransactRead(
      [](CatalogueTransaction& t) { t.Prepare(kInsertSafe).Bind(1, "Delta").Run(); });
  EXPECT_THROW(catalogue_.TransactRead([](CatalogueTransaction& t) {
    t.Prepare(kInsertSafe).Bind(1, "Echo").Run();
    throw std::runtime_error("refused");
  }),
               std::runtime_error);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Bravo", "Charlie", "Delta"}));
  EXPECT_EQ(other_counts_safes(), 4);
  sqlite3_close(other);
}

// The stamp stays while nothing changes (reads, an empty write, a write that rolls back may
// move it, never the other way round) and moves with a row changed through this connection,
// a commit of another process and a catalogue copied or opened anew.
TEST_F(VaultCatalogueTest, TheStampMovesWithEveryChangeOfTheRows) {
  const auto stamp_of = [](VaultCatalogue& catalogue) {
    CatalogueStamp stamp;
    catalogue.TransactRead([&](CatalogueTransaction& t) { stamp = t.Stamp(); });
    return stamp;
  };
  const CatalogueStamp first = stamp_of(catalogue_);
  Names();
  catalogue_.Transact([](CatalogueTransaction& t) { t.Prepare(kSafeNamed).Bind(1, "Alpha").Step(); });
  EXPECT_EQ(stamp_of(catalogue_), first) << "reads only";

  sqlite3* other = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2((state_ + "/catalogue.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
      SQLITE_OK);
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"an insert here",
       [&] {
         catalogue_.Transact(
             [](CatalogueTransaction& t) { t.Prepare(kInsertSafe).Bind(1, "Delta").Run(); });
       }},
      {"an update in a read transaction",
       [&] {
         catalogue_.TransactRead([](CatalogueTransaction& t) {
           t.Prepare("UPDATE safes SET last_updated = 7 WHERE name = 'Alpha'").Run();
         });
       }},
      {"a delete by another process",
       [&] {
         ASSERT_EQ(sqlite3_exec(other, "DELETE FROM safes WHERE name = 'Bravo'", nullptr, nullptr,
                                nullptr),
                   SQLITE_OK);
       }},
      {"an update by another process that changes no length",
       [&] {
         ASSERT_EQ(sqlite3_exec(other, "UPDATE safes SET last_updated = 8 WHERE name = 'Alpha'",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
       }},
  };
  CatalogueStamp before = stamp_of(catalogue_);
  for (const Change& c : changes) {
    c.make();
    const CatalogueStamp after = stamp_of(catalogue_);
    EXPECT_NE(after, before) << c.name;
    EXPECT_EQ(stamp_of(catalogue_), after) << c.name << ": again, unchanged";
    before = after;
  }
  sqlite3_close(other);

  VaultCatalogue copy;
  std::string why;
  ASSERT_TRUE(copy.CopyFrom(catalogue_, &why)) << why;
  const CatalogueStamp copied = stamp_of(copy);
  EXPECT_NE(copied.generation, before.generation);
  ASSERT_TRUE(copy.CopyFrom(catalogue_, &why)) << why;
  EXPECT_NE(stamp_of(copy), copied) << "copied again";
  VaultCatalogue reopened;
  ASSERT_TRUE(reopened.Open(state_, &why)) << why;
  EXPECT_NE(stamp_of(reopened).generation, before.generation);
}

}  // namespace
