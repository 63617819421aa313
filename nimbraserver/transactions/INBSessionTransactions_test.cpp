// The transactions table: what the three implementations share must hold its counts, its
// order and its names, because each position is an entry of the interface.
#include "nimbraserver/transactions/INBSessionTransactions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

TEST(INBSessionTransactionsTable, ShapesAndCountsOfTheRows) {
  std::map<TransactionShape, int> shapes;
  int log_safe = 0;
  int two_results = 0;
  for (const TransactionRow& row : kTransactionRows) {
    ++shapes[row.shape];
    log_safe += row.log_safe ? 1 : 0;
    two_results += row.result2 != nullptr ? 1 : 0;
  }
  const int hand_written = shapes[TransactionShape::kHandWritten] + shapes[TransactionShape::kLater];
  EXPECT_EQ(hand_written, 70);
  // Every hand-written transaction is in this build: none answers NBSTM095E.
  EXPECT_EQ(shapes[TransactionShape::kLater], 0);
  EXPECT_EQ(shapes[TransactionShape::kPlain] + shapes[TransactionShape::kPlainUpdate] +
                shapes[TransactionShape::kPlainComposed],
            31);
  EXPECT_EQ(shapes[TransactionShape::kPlainUpdate], 4);
  EXPECT_EQ(shapes[TransactionShape::kPlainComposed], 1);
  EXPECT_EQ(shapes[TransactionShape::kRefuses] + shapes[TransactionShape::kRefusesUpdate] +
                shapes[TransactionShape::kFilesCache] + shapes[TransactionShape::kSplitList],
            85);
  EXPECT_EQ(shapes[TransactionShape::kSafesCache], 3);
  EXPECT_EQ(log_safe, 30);
  // KeyCacheOperation and ControlVaultConfiguration answer one record each, which holds the
  // children of the reply (the keys of each domain, the hosts of each directory).
  EXPECT_EQ(two_results, 0);
}

TEST(INBSessionTransactionsTable, NamesAreUniqueAndKeepTheirPlaces) {
  std::set<std::string> names;
  for (const TransactionRow& row : kTransactionRows) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    const bool hand_written =
        row.shape == TransactionShape::kHandWritten || row.shape == TransactionShape::kLater;
    EXPECT_EQ(hand_written, std::string(row.operation_class) == "none") << row.name;
  }
  // A few fixed positions: a row inserted or dropped above them moves every later entry.
  const struct {
    int index;
    const char* name;
  } kPlaces[] = {{0, "ASMWrite"}, {10, "BundleStart"}, {13, "FindFiles"},
                 {62, "SumLog"},  {64, "Logon"},       {70, "Logoff"},
                 {98, "SafesList"}, {188, "AutoProvisionOperation"}};
  for (const auto& place : kPlaces) {
    EXPECT_STREQ(kTransactionRows[place.index].name, place.name);
  }
  EXPECT_STREQ(kControlNames[0], "CreateSessionInstance");
  EXPECT_STREQ(kControlNames[17], "IsMasterRestarted");
}

TEST(INBSessionTransactionsTable, AddAndUpdateShareOneClassAndDifferInTheMode) {
  std::map<std::string, std::map<int, std::string>> by_class;
  for (const TransactionRow& row : kTransactionRows) {
    if (row.mode >= 0) {
      by_class[row.operation_class][row.mode] = row.name;
    }
  }
  ASSERT_EQ(by_class.size(), 5u);
  for (const auto& [name, modes] : by_class) {
    EXPECT_EQ(modes.size(), 2u) << name << " serves an add (0) and an update (1)";
  }
  EXPECT_EQ(by_class["CNBSTSSVCGroupAddUpdate"][0], "GroupAdd");
  EXPECT_EQ(by_class["CNBSTSSVCGroupAddUpdate"][1], "GroupUpdate");
}

}  // namespace
