#include "emulator/process/VaultCatalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
