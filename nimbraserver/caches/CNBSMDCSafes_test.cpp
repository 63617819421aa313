#include "nimbraserver/caches/CNBSMDCSafes.h"

#include <gtest/gtest.h>

#include <string>

#include "nimbraserver/caches/CacheTestSupport.h"

namespace {

SNBGSafe Safe(const char* name, int32_t opened = 0) {
  SNBGSafe safe;
  safe.SafeName = Stringic(name);
  safe.Opened = opened;
  return safe;
}

SNBGSafesList SafesList(std::initializer_list<const char*> names) {
  SNBGSafesList list;
  for (const char* name : names) {
    list.Safes.push_back(new SNBGSafe(Safe(name)));
  }
  return list;
}

SNBGSafeDetails Details(const char* name) {
  SNBGSafeDetails details;
  details.SafeName = Stringic(name);
  return details;
}

SNBGSafeOwner Owner(const char* user, int32_t access = 0) {
  SNBGSafeOwner owner;
  owner.UserName = Stringic(user);
  owner.AccessLevel = access;
  return owner;
}

SNBGSafeFileCategory Category(uint32_t id, const char* name) {
  SNBGSafeFileCategory category;
  category.Id = id;
  category.Name = Stringic(name);
  return category;
}

std::string Names(const SNBGSafesList& list) {
  std::string text;
  for (const SNBGSafe* safe : list.Safes) {
    text += std::string(safe->SafeName.Cstr()) + ";";
  }
  return text;
}

class SafesCacheTest : public ::testing::Test {
 protected:
  ManualCacheClock clock_;
  CNBSMDCSafesUserPersonal personal_{30, TestLogNames()};
  CNBSMDCSafes safes_{30, TestLogNames()};
};

TEST_F(SafesCacheTest, ThePersonalListIsServedInNameOrderWhileEveryEntryIsFresh) {
  EXPECT_FALSE(personal_.IsSafesListValid());
  personal_.SetSafesList(SafesList({"zeta", "Alpha", "beta", "ALPHA"}));
  ASSERT_TRUE(personal_.IsSafesListValid());
  SNBGSafesList out;
  ASSERT_EQ(personal_.GetSafesList(out), 0);
  EXPECT_EQ(Names(out), "Alpha;beta;zeta;") << "case-insensitive order, the first of a name";

  clock_.AdvanceSeconds(20);
  ASSERT_EQ(personal_.SetSafe(Safe("beta")), 0);
  clock_.AdvanceSeconds(11);
  EXPECT_FALSE(personal_.IsSafesListValid());
  SNBGSafesList stale;
  EXPECT_EQ(personal_.GetSafesList(stale), -1);
  EXPECT_TRUE(stale.Safes.empty()) << "one stale entry empties the whole answer";
  SNBGSafe one;
  EXPECT_EQ(personal_.GetSafe(Stringic("BETA"), one), 0) << "the refreshed entry still serves";
  EXPECT_EQ(personal_.GetSafe(Stringic("zeta"), one), -1);
}

TEST_F(SafesCacheTest, InvalidatingTheListKeepsTheEntriesAndLogonResetsOpenFlags) {
  personal_.SetSafesList(SafesList({"Payroll"}));
  ASSERT_EQ(personal_.SetSafe(Safe("Payroll", 1)), 0);
  EXPECT_TRUE(personal_.IsSafeOpened(Stringic("payroll")));
  ASSERT_EQ(personal_.InvalidateSafesList(), 0);
  EXPECT_FALSE(personal_.IsSafesListValid());
  SNBGSafe out;
  EXPECT_EQ(personal_.GetSafe(Stringic("Payroll"), out), 0);
  personal_.OnLogon();
  EXPECT_FALSE(personal_.IsSafeOpened(Stringic("Payroll")));
  ASSERT_EQ(personal_.GetSafe(Stringic("Payroll"), out), 0);
  EXPECT_EQ(out.Opened, 0);
  ASSERT_EQ(personal_.RemoveSafe(Stringic("PAYROLL")), 0);
  EXPECT_FALSE(personal_.IsSafeValid(Stringic("Payroll")));
}

TEST_F(SafesCacheTest, TheSharedCacheServesOnlySafesOfTheUsersFreshList) {
  ASSERT_EQ(safes_.SetSafeDetails(Details("Payroll")), 0);
  SNBGSafeFileCategoriesList categories;
  categories.Categorys.push_back(new SNBGSafeFileCategory(Category(1, "Owner")));
  ASSERT_EQ(safes_.SetSafeFileCategoriesList(Stringic("Payroll"), categories), 0);
  ASSERT_EQ(safes_.SetSafeFileCategoriesList(Stringic("SYSTEM"), categories), 0);
  SNBGSafeDetails details;
  SNBGSafeFileCategoriesList out;
  EXPECT_EQ(safes_.GetSafeDetails(&personal_, Stringic("Payroll"), details), -1)
      << "the user's list does not hold the safe";
  EXPECT_EQ(safes_.GetSafeFileCategoriesList(&personal_, Stringic("Payroll"), out), -1);
  EXPECT_EQ(safes_.GetSafeFileCategoriesList(&personal_, Stringic("System"), out), 0)
      << "the categories of System serve every user";

  personal_.SetSafesList(SafesList({"Payroll"}));
  ASSERT_EQ(safes_.GetSafeDetails(&personal_, Stringic("payroll"), details), 0);
  EXPECT_STREQ(details.SafeName.Cstr(), "Payroll");
  SNBGSafeOwnersList owners;
  EXPECT_EQ(safes_.GetSafeOwnersList(&personal_, Stringic("Payroll"), owners), -1)
      << "a part never stored is not served";

  clock_.AdvanceSeconds(30);
  EXPECT_EQ(safes_.GetSafeDetails(&personal_, Stringic("Payroll"), details), 0) << "T + 30 s";
  clock_.AdvanceMicroseconds(1);
  EXPECT_EQ(safes_.GetSafeDetails(nullptr, Stringic("Payroll"), details), -1);
  safes_.SetExpirationPeriod(60);
  EXPECT_EQ(safes_.GetSafeDetails(nullptr, Stringic("Payroll"), details), 0)
      << "a longer period revives the part";
}

TEST_F(SafesCacheTest, PartEditsFollowTheCachedLists) {
  EXPECT_EQ(safes_.AddSafeOwner(Stringic("Payroll"), Owner("bob")), -1) << "no entry";
  ASSERT_EQ(safes_.SetSafeDetails(Details("Payroll")), 0);
  EXPECT_EQ(safes_.AddSafeFileCategory(Stringic("Payroll"), Category(1, "Owner")), 0);
  SNBGSafeFileCategoriesList categories;
  EXPECT_EQ(safes_.GetSafeFileCategoriesList(nullptr, Stringic("Payroll"), categories), -1)
      << "an absent part stays absent";

  SNBGSafeOwnersList owners;
  owners.Owners.push_back(new SNBGSafeOwner(Owner("alice")));
  owners.Owners.push_back(new SNBGSafeOwner(Owner("bob")));
  ASSERT_EQ(safes_.SetSafeOwnersList(Stringic("Payroll"), owners), 0);
  ASSERT_EQ(safes_.UpdateSafeOwner(Stringic("Payroll"), Owner("BOB", 7)), 0);
  ASSERT_EQ(safes_.AddSafeOwner(Stringic("Payroll"), Owner("carol")), 0);
  CNBGI18NString alice;
  alice.AssignAscii("ALICE");
  ASSERT_EQ(safes_.DeleteSafeOwner(Stringic("Payroll"), alice), 0);
  SNBGSafeOwnersList out;
  ASSERT_EQ(safes_.GetSafeOwnersList(nullptr, Stringic("Payroll"), out), 0);
  ASSERT_EQ(out.Owners.size(), 2u);
  EXPECT_EQ(out.Owners[0]->AccessLevel, 7);
  EXPECT_STREQ(out.Owners[1]->UserName.Cstr(), "carol");

  SNBGSafeFileCategoriesList twins;
  twins.Categorys.push_back(new SNBGSafeFileCategory(Category(4, "first")));
  twins.Categorys.push_back(new SNBGSafeFileCategory(Category(4, "second")));
  ASSERT_EQ(safes_.SetSafeFileCategoriesList(Stringic("Payroll"), twins), 0);
  ASSERT_EQ(safes_.DeleteSafeFileCategory(Stringic("Payroll"), 4), 0);
  ASSERT_EQ(safes_.GetSafeFileCategoriesList(nullptr, Stringic("Payroll"), categories), 0);
  ASSERT_EQ(categories.Categorys.size(), 1u) << "only the first of an Id goes";
  EXPECT_STREQ(categories.Categorys[0]->Name.Cstr(), "second");
  ASSERT_EQ(safes_.RemoveSafe(Stringic("payroll")), 0);
  EXPECT_EQ(safes_.GetSafeOwnersList(nullptr, Stringic("Payroll"), out), -1);
}

}  // namespace
