// The set-up path of a fresh machine: the README's commands as they are typed, and the package
// script run as root and as a user, with stand-ins for id, sudo and apt-get that only record
// how they were called.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The exit status of |command| run by /bin/sh, its output in |*out| when given.
int Shell(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
    text.append(buf, n);
  }
  const int status = pclose(pipe);
  if (out != nullptr) {
    *out = text;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The text between single quotes for the shell.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// The commands a Markdown text shows: its indented code lines (a line ending in "\" goes on in
// the next) and its inline code spans, those that begin with one of |programs|. A synopsis, with
// its <placeholders>, is not typed as it stands and is left out.
std::vector<std::string> Examples(const std::string& markdown,
                                  const std::vector<std::string>& programs) {
  std::vector<std::string> found;
  const auto shows_program = [&](const std::string& text) {
    if (text.find('<') != std::string::npos) {
      return false;
    }
    for (const std::string& p : programs) {
      if (text.rfind(p + " ", 0) == 0) {
        return true;
      }
    }
    return false;
  };
  std::istringstream lines(markdown);
  std::string line;
  std::string pending;
  while (std::getline(lines, line)) {
    if (!pending.empty()) {
      pending += "\n" + line;
    } else if (line.rfind("    ", 0) == 0) {
      pending = line.substr(line.find_first_not_of(' '));
    } else {
      for (size_t open = line.find('`'); open != std::string::npos;
           open = line.find('`', open + 1)) {
        const size_t close = line.find('`', open + 1);
        if (close == std::string::npos) {
          break;
        }
        const std::string span = line.substr(open + 1, close - open - 1);
        if (shows_program(span)) {
          found.push_back(span);
        }
        open = close;
      }
      continue;
    }
    if (!pending.empty() && pending.back() == '\\') {
      continue;
    }
    if (shows_program(pending)) {
      found.push_back(pending);
    }
    pending.clear();
  }
  return found;
}

TEST(SetupTest, EveryExampleCommandIsValidShell) {
  int checked = 0;
  for (const char* file : {"/README.md", "/dorix/COMMANDS.md"}) {
    SCOPED_TRACE(file);
    for (const std::string& example :
         Examples(ReadFile(std::string(NB_SOURCE_ROOT) + file), {"dorix", "quillset"})) {
      SCOPED_TRACE(example);
      std::string out;
      EXPECT_EQ(Shell("bash -n -c " + Quoted(example), &out), 0) << out;
      ++checked;
    }
  }
  EXPECT_GE(checked, 3);
}

// Root on a fresh machine often has no sudo: the first command must not need it.
TEST(SetupTest, TheFirstSetUpCommandNeedsNoSudo) {
  const std::string readme = ReadFile(std::string(NB_SOURCE_ROOT) + "/README.md");
  const size_t section = readme.find("## Set up");
  ASSERT_NE(section, std::string::npos);
  const size_t code = readme.find("\n    ", section);
  ASSERT_NE(code, std::string::npos);
  const std::string first = readme.substr(code + 5, readme.find('\n', code + 5) - code - 5);
  EXPECT_EQ(first, ".ci/install-packages && .ci/demo");
}

// The folder table of DESIGN.md: every folder it names exists, and every folder that builds a
// library of ours has its row (a folder moved or added shows here, not in a newcomer's search).
TEST(SetupTest, TheFolderTableNamesEveryLibraryFolderAndNoOther) {
  namespace fs = std::filesystem;
  const fs::path root(NB_SOURCE_ROOT);
  const std::string readme = ReadFile((root / "DESIGN.md").string());
  const size_t section = readme.find("## Where things are");
  ASSERT_NE(section, std::string::npos);
  const size_t end = readme.find("\n## ", section + 1);
  std::istringstream lines(readme.substr(section, end - section));
  std::set<std::string> named;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) {
      continue;
    }
    // The first cell: one or more folders, each in backticks.
    const std::string cell = line.substr(1, line.find(" |", 1) - 1);
    for (size_t open = cell.find('`'); open != std::string::npos;
         open = cell.find('`', cell.find('`', open + 1) + 1)) {
      std::string folder = cell.substr(open + 1, cell.find('`', open + 1) - open - 1);
      if (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
      }
      EXPECT_TRUE(fs::is_directory(root / folder)) << "the table names " << folder;
      named.insert(folder);
    }
  }
  ASSERT_FALSE(named.empty());
  int libraries = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.rfind("build", 0) == 0 || name[0] == '.')) {
      it.disable_recursion_pending();
      continue;
    }
    if (name != "CMakeLists.txt" ||
        ReadFile(it->path().string()).find("\nnb_library(") == std::string::npos) {
      continue;
    }
    ++libraries;
    const std::string folder = fs::relative(it->path().parent_path(), root).string();
    // Its own row, or rows for the folders it lists its files in (emulator/process/, ...).
    const auto below = named.lower_bound(folder + "/");
    EXPECT_TRUE(named.count(folder) ||
                (below != named.end() && below->rfind(folder + "/", 0) == 0))
        << folder << " builds a library and has no row";
  }
  EXPECT_GT(libraries, 10);
}

class InstallPackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "nbsetup-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    bin_ = root_ + "/bin";
    ASSERT_EQ(mkdir(bin_.c_str(), 0700), 0);
    // The only commands the script finds: these stand-ins and the two tools it really uses.
    Stub("id", "[ \"$1\" = -u ] && echo \"$FAKE_UID\"");
    Stub("apt-get", "echo \"apt-get $1 uid=$FAKE_UID\" >>\"$CALLS\"");
    for (const char* tool : {"cat", "dirname"}) {
      std::string real;
      ASSERT_EQ(Shell(std::string("command -v ") + tool, &real), 0);
      real.erase(real.find_last_not_of('\n') + 1);
      ASSERT_EQ(symlink(real.c_str(), (bin_ + "/" + tool).c_str()), 0);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void Stub(const std::string& name, const std::string& body) {
    const std::string path = bin_ + "/" + name;
    std::ofstream(path) << "#!/bin/bash\n" << body << "\n";
    ASSERT_EQ(chmod(path.c_str(), 0700), 0);
  }

  // Runs the package script as the user |uid| pretends to be; the calls the stand-ins saw go
  // to |*calls|.
  int Run(int uid, std::string* calls, std::string* out) {
    const std::string log = root_ + "/calls";
    std::remove(log.c_str());
    const int status = Shell("env -i PATH=" + Quoted(bin_) + " FAKE_UID=" + std::to_string(uid) +
                                 " CALLS=" + Quoted(log) + " /bin/bash " +
                                 Quoted(std::string(NB_SOURCE_ROOT) + "/.ci/install-packages"),
                             out);
    *calls = ReadFile(log);
    return status;
  }

  std::string root_;
  std::string bin_;
};

TEST_F(InstallPackagesTest, RunsAsRootWithoutSudoAndAsAUserThroughSudo) {
  std::string calls;
  std::string out;
  // Root, on a machine without sudo.
  EXPECT_EQ(Run(0, &calls, &out), 0) << out;
  EXPECT_EQ(calls, "apt-get update uid=0\napt-get install uid=0\n");

  // A user: every apt-get goes through sudo, which makes it root.
  Stub("sudo", "echo \"sudo $1\" >>\"$CALLS\"; FAKE_UID=0 exec \"$@\"");
  EXPECT_EQ(Run(1000, &calls, &out), 0) << out;
  EXPECT_EQ(calls, "sudo apt-get\napt-get update uid=0\nsudo apt-get\napt-get install uid=0\n");

  // A user on a machine without sudo is told what to do, and nothing runs.
  std::remove((bin_ + "/sudo").c_str());
  EXPECT_NE(Run(1000, &calls, &out), 0);
  EXPECT_EQ(calls, "");
  EXPECT_NE(out.find("as root"), std::string::npos) << out;
}

}  // namespace
