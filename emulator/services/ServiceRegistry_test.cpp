// The service table names, for every service the emulator answers, the file that serves it: each
// row's handler is defined in the file its group names, and no name is listed twice (a second
// row would hide the first one's handler). The README's table of the client's services agrees
// with the client's service table and this one.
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

// The service names of the client's service table: the first quoted name of every
// NB_SERVICE, NB_SERVICE_AS and NB_ALTERNATE row of the area files it includes.
std::set<std::string> ClientServices() {
  const std::filesystem::path services = std::filesystem::path(NB_SOURCE_ROOT) / "services";
  static const std::regex kInclude(R"#(#include "services/(\w+\.def)")#");
  static const std::regex kRow(
      R"re(NB_(?:SERVICE|SERVICE_AS|ALTERNATE)\(\s*(?:\w+,\s*)?"(\w+)")re");
  const std::string table = ReadFile(services / "VaultServices.def");
  std::set<std::string> names;
  for (std::sregex_iterator it(table.begin(), table.end(), kInclude), end; it != end; ++it) {
    const std::string area = ReadFile(services / (*it)[1].str());
    for (std::sregex_iterator row(area.begin(), area.end(), kRow); row != end; ++row) {
      names.insert((*row)[1]);
    }
  }
  return names;
}

TEST(ServiceTableTest, TheReadmeListsEveryServiceOfTheClientWithTheFileThatAnswersIt) {
  const std::set<std::string> client = ClientServices();
  ASSERT_GT(client.size(), 100u);
  std::map<std::string, std::string> served;  // name -> "services/X.cpp"
  for (const Row& row : TableRows()) {
    served[row.name] = row.file;
  }
  const std::string readme = ReadFile(kEmulator / "README.md");
  const size_t start = readme.find("## The client's services and the state behind them");
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("\n## ", start + 1);
  std::istringstream section(readme.substr(start, end - start));
  static const std::regex kLine(
      R"re(^\| `\w+\.def` \| (.*) \| (`(\w+\.cpp)`|not answered \(QELTS801E\)) \| .+ \|$)re");
  static const std::regex kName(R"re("(\w+)")re");
  std::set<std::string> listed;
  std::string line;
  while (std::getline(section, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) {
      continue;
    }
    const std::string names = m[1];
    const std::string file = m[3].matched ? "services/" + m[3].str() : "";
    for (std::sregex_iterator it(names.begin(), names.end(), kName), stop; it != stop; ++it) {
      const std::string name = (*it)[1];
      SCOPED_TRACE(name);
      EXPECT_TRUE(client.count(name)) << "not a service of the client's table";
      EXPECT_TRUE(listed.insert(name).second) << "listed twice";
      const auto answered = served.find(name);
      EXPECT_EQ(file, answered == served.end() ? "" : answered->second);
    }
  }
  for (const std::string& name : client) {
    EXPECT_TRUE(listed.count(name)) << name << " is missing from the README's table";
  }
}

}  // namespace
