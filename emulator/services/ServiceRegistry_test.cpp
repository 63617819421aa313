// The service table names, for every service the emulator answers, the file that serves it: each
// row's handler is defined in the file its group names, and no name is listed twice (a second
// row would hide the first one's handler).
#include "emulator/services/ServiceRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
  std::string name;
  std::string handler;
  bool needs_session;
  std::string file;
};

std::vector<Row> TableRows() {
  std::vector<Row> rows;
  std::string file;
#define VAULT_SERVICE_FILE(PATH) file = PATH;
#define VAULT_SERVICE(NAME, HANDLER, NEEDS_SESSION) \
  rows.push_back(Row{NAME, #HANDLER, NEEDS_SESSION, file});
#include "emulator/services/VaultServices.def"
#undef VAULT_SERVICE_FILE
  return rows;
}

const std::filesystem::path kEmulator = std::filesystem::path(NB_SOURCE_ROOT) / "emulator";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The handlers a source file defines (not only declares): "void HandleX(const ServiceCall& call,
// ServiceResult& result) {".
std::set<std::string> HandlersDefinedIn(const std::string& text) {
  static const std::regex kDefinition(
      R"(\nvoid (\w+)\(const ServiceCall&[^,]*, ServiceResult&[^)]*\) \{)");
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), kDefinition), end; it != end; ++it) {
    found.insert((*it)[1]);
  }
  return found;
}

TEST(ServiceTableTest, EveryRowNamesTheFileThatServesIt) {
  const std::vector<Row> rows = TableRows();
  ASSERT_FALSE(rows.empty());
  std::map<std::string, std::set<std::string>> defined;  // file -> handlers it defines
  std::set<std::string> names;
  const ServiceRegistry registry;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.file.empty()) << "a row before the first VAULT_SERVICE_FILE";
    if (!defined.count(row.file)) {
      const std::filesystem::path path = kEmulator / row.file;
      ASSERT_TRUE(std::filesystem::exists(path)) << path;
      defined[row.file] = HandlersDefinedIn(ReadFile(path));
    }
    EXPECT_TRUE(defined[row.file].count(row.handler)) << row.handler << " is not defined in "
                                                      << row.file;
    EXPECT_TRUE(names.insert(row.name).second) << "listed twice";
    const ServiceEntry* entry = registry.Find(row.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->needs_session, row.needs_session);
  }
}

}  // namespace
