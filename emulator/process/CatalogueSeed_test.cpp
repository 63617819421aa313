#include "emulator/process/CatalogueSeed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "emulator/process/VaultCatalogue.h"
#include "emulator/process/VaultEmulator.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSeed[] = R"(# A small vault.
user alice password=Alice-Pw-1 safes-admin
user bob password=Bob-Pw-2 locked
user carol
safe Payroll description="Salaries and such" location=\Finance
owner Payroll alice
owner Payroll carol permissions=0x400
folder Payroll "Root\Annual reports"
file Payroll "Root\Annual reports\2023.txt" content="first" by=alice category:Year=2023
file Payroll "Root\Annual reports\2023.txt" content="second one" by=alice
suffix txt kind=text options=1
)";

class CatalogueSeedTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    // A folder of each test's own: CTest runs the cases of this program side by side.
    state_ = std::string(NB_TEST_BINARY_DIR) + "/catalogue_state_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(state_);
  }
  void TearDown() override {
    fs::remove_all(state_);
    CryptoLibraryFixture::TearDown();
  }

  std::unique_ptr<VaultEmulator> Start() {
    VaultEmulatorOptions options;
    options.state_dir = state_;
    auto vault = std::make_unique<VaultEmulator>(options);
    std::string why;
    EXPECT_TRUE(vault->Start(&why)) << why;
    return vault;
  }

  // The first column of every row |sql| gives, joined by "|".
  static std::string Column(VaultEmulator& vault, const char* sql) {
    std::string out;
    vault.catalogue().Transact([&](CatalogueTransaction& t) {
      CatalogueStatement q = t.Prepare(sql);
      while (q.Step()) {
        out += (out.empty() ? "" : "|") + q.Text(0);
      }
    });
    return out;
  }

  std::string state_;
};

TEST_F(CatalogueSeedTest, SeedFillsTheCatalogueAndTheUsers) {
  auto vault = Start();
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault, kSeed, &why)) << why;
  EXPECT_EQ(Column(*vault, "SELECT name || ':' || authorizations FROM users ORDER BY name"),
            "alice:2|bob:0|carol:0");
  EXPECT_EQ(Column(*vault, "SELECT name || ':' || description || ':' || location FROM safes"),
            "Payroll:Salaries and such:\\Finance");
  EXPECT_EQ(Column(*vault,
                   "SELECT u.name || ':' || o.permissions FROM owners o JOIN users u "
                   "ON u.id = o.user_id ORDER BY u.name"),
            "alice:67108862|carol:1024");
  EXPECT_EQ(Column(*vault, "SELECT path FROM folders ORDER BY path"), "Root|Root\\Annual reports");
  // The second line of the same file is its second version; the contents are versions of the
  // file store that the transfers read, encrypted as a store leaves them (no plain text there).
  EXPECT_EQ(Column(*vault,
                   "SELECT f.name || ':' || v.version || ':' || v.size || ':' || v.created_by "
                   "FROM files f JOIN file_versions v ON v.file_id = f.id ORDER BY v.version"),
            "2023.txt:1:5:alice|2023.txt:2:10:alice");
  const StoredFileKey key{"Payroll", "Root\\Annual reports", "2023.txt"};
  EXPECT_EQ(vault->files().Versions(key), (std::vector<uint32_t>{1, 2}));
  uint32_t latest = 0;
  StoredFileMeta meta;
  ASSERT_TRUE(vault->files().Latest(key, &latest, &meta));
  EXPECT_EQ(meta.local_size, 10u);
  EXPECT_EQ(meta.data_length, 10u);
  EXPECT_EQ(fs::file_size(vault->files().DataPath(key, latest)), 480u);  // one padded block
  EXPECT_EQ(fs::status(vault->files().DataPath(key, latest)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Column(*vault, "SELECT name || '=' || value FROM file_categories"), "Year=2023");
  EXPECT_EQ(Column(*vault,
                   "SELECT suffix || ':' || kind || ':' || options FROM "
                   "virus_safe_suffixes"),
            "txt:text:1");
  // Users with a password can log on; the password itself is not kept anywhere.
  ASSERT_TRUE(vault->users().Find("alice").has_value());
  EXPECT_TRUE(vault->users().Matches(*vault->users().Find("alice"), "Alice-Pw-1"));
  EXPECT_TRUE(vault->users().Find("bob")->locked);
  EXPECT_FALSE(vault->users().Find("carol").has_value());
  for (const auto& entry : fs::recursive_directory_iterator(state_)) {
    if (entry.is_regular_file()) {
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)), {});
      EXPECT_EQ(bytes.find("Alice-Pw-1"), std::string::npos) << entry.path();
      EXPECT_EQ(bytes.find("second one"), std::string::npos) << entry.path();
    }
  }
}

// The LDAP configuration's lines: a host belongs to the directory it names, in line order; a
// mapping line for a name taken (by a branch's map) sets its order and options.
TEST_F(CatalogueSeedTest, SeedHoldsTheLdapConfigurationAndTheMappings) {
  auto vault = Start();
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault,
                                "ldap-profile Corp logon-attr=uid\n"
                                "ldap-directory corp profile=Corp usage=3 order=2 ssl=1\n"
                                "ldap-host corp ldap2 port=636\nldap-host CORP ldap1\n"
                                "mapping Staff order=4\nmapping staff order=1 options=2\n",
                                &why))
      << why;
  EXPECT_EQ(Column(*vault, "SELECT name || ':' || logon_name_attr FROM ldap_profiles"),
            "Corp:uid");
  EXPECT_EQ(Column(*vault,
                   "SELECT name || ':' || profile || ':' || usage || ':' || query_order || ':' || "
                   "ssl FROM ldap_directories"),
            "corp:Corp:3:2:1");
  EXPECT_EQ(Column(*vault, "SELECT host || ':' || port FROM ldap_hosts ORDER BY id"),
            "ldap2:636|ldap1:389");
  EXPECT_EQ(Column(*vault, "SELECT name || ':' || query_order || ':' || options FROM ldap_maps"),
            "Staff:1:2");
}

// One transaction for the whole seed: a bad line leaves neither rows nor content files.
TEST_F(CatalogueSeedTest, BadLineLeavesTheCatalogueAsItWas) {
  auto vault = Start();
  const struct {
    const char* seed;
    const char* why;
  } cases[] = {
      {"safe A\nfile A Root\\x content=1\nowner A nobody\n", "line 3: no user nobody"},
      {"safe A\nsafe A\n", "line 2: "},  // the name is taken
      {"safe A description=\"open\n", "line 1: a quote is not closed"},
      {"safe A colour=blue\n", "line 1: unknown option colour"},
      {"user u authorizations=lots\n", "line 1: authorizations is not a number"},
      {"vault A\n", "line 1: unknown statement vault"},
      {"safe A\nldap-host corp ldap1\n", "line 2: no LDAP directory corp"},
      {"safe A\nldap-directory corp usage=most\n", "line 2: usage is not a number"},
      {"safe A\nldap-directory corp\nldap-directory CORP\n", "line 3: "},  // the name is taken
      {"safe A\nldap-mapping Staff\n", "line 2: unknown statement ldap-mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    std::string why;
    EXPECT_FALSE(LoadCatalogueSeed(*vault, c.seed, &why));
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    EXPECT_EQ(Column(*vault, "SELECT COUNT(*) FROM safes"), "0");
    EXPECT_EQ(Column(*vault, "SELECT COUNT(*) FROM ldap_directories"), "0");
    EXPECT_TRUE(vault->files().Versions({"A", "Root", "x"}).empty());
  }
}

// The catalogue is the state folder's: a vault started again on it has the same safes, and its
// schema is at the version of the schema file.
TEST_F(CatalogueSeedTest, CatalogueOutlivesTheEmulator) {
  {
    auto vault = Start();
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault, kSeed, &why)) << why;
  }
  auto vault = Start();
  EXPECT_EQ(Column(*vault, "SELECT name FROM safes"), "Payroll");
  EXPECT_EQ(Column(*vault, "PRAGMA user_version"), std::to_string(VaultCatalogue::SchemaVersion()));
  EXPECT_GE(VaultCatalogue::SchemaVersion(), 1);
  EXPECT_EQ(fs::status(state_ + "/catalogue.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
