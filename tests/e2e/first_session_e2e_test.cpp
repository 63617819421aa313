// The README's first session as a new user types it: every "$ " line of its transcript runs in
// one shell, in a folder of its own, with the build's dorix and vaultemu on the PATH, and what
// each line prints is compared with the lines the README shows under it. A file that the
// transcript shows with `cat` is written first as shown; the emulator's line differs only in its
// port and state folder, and the port it took stands for 1858 in the later lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// A namespace of its own: the test program compiles its sources in batches.
namespace first_session_test {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Step {
  std::string command;
  std::string output;  // what the README shows under it, each line ended by "\n"
};

// The transcript of "## A first session": the indented block that begins with "$ ".
std::vector<Step> Transcript(const std::string& readme) {
  std::vector<Step> steps;
  const size_t section = readme.find("\n## A first session\n");
  if (section == std::string::npos) {
    return steps;
  }
  const size_t end = readme.find("\n## ", section + 1);
  std::istringstream lines(readme.substr(section, end - section));
  std::string line;
  bool in_block = false;
  std::vector<std::string> block;
  while (std::getline(lines, line)) {
    if (!in_block) {
      in_block = line.rfind("    $ ", 0) == 0;
    }
    if (!in_block) {
      continue;
    }
    if (!line.empty() && line.rfind("    ", 0) != 0) {
      break;
    }
    block.push_back(line.empty() ? line : line.substr(4));
  }
  while (!block.empty() && block.back().empty()) {
    block.pop_back();
  }
  for (const std::string& text : block) {
    if (text.rfind("$ ", 0) == 0) {
      steps.push_back({text.substr(2), ""});
    } else if (!steps.empty()) {
      steps.back().output += text + "\n";
    }
  }
  return steps;
}

// The emulator's line with its port and state folder taken out.
std::string WithoutPortAndState(const std::string& text) {
  static const std::regex kPort(R"(127\.0\.0\.1:[0-9]+)");
  static const std::regex kState(R"( state \S+)");
  return std::regex_replace(std::regex_replace(text, kPort, "127.0.0.1:PORT"), kState,
                            " state DIR");
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(FirstSessionTest, TheReadmesFirstSessionRunsAsWrittenAndPrintsWhatItShows) {
  const std::vector<Step> steps =
      Transcript(ReadFile(std::string(NB_SOURCE_ROOT) + "/README.md"));
  ASSERT_GE(steps.size(), 10u) << "the README has no first session";

  std::string pattern = (fs::temp_directory_path() / "firstsession-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const fs::path work = root / "work";
  for (const fs::path& folder : {work, root / "run", root / "state"}) {
    fs::create_directory(folder);
    chmod(folder.c_str(), 0700);
  }

  // One shell runs every step; after each, a record separator and its exit status.
  std::string script = "cd '" + work.string() + "' || exit 1\n";
  script += "emu=\ntrap 'dorix TERM >/dev/null 2>&1; [ -n \"$emu\" ] && kill $emu' EXIT\n";
  bool emulator_started = false;
  for (const Step& step : steps) {
    std::string command = step.command;
    static const std::regex kCat(R"(^cat ([A-Za-z0-9._-]+)$)");
    std::smatch cat;
    if (std::regex_match(command, cat, kCat) && !fs::exists(work / cat[1].str())) {
      const fs::path file = work / cat[1].str();
      std::ofstream(file) << step.output;
      chmod(file.c_str(), 0600);
    }
    if (command.rfind("vaultemu ", 0) == 0) {
      // The emulator on a free port instead of 1858, in the background as the README starts it.
      ASSERT_EQ(command.substr(command.size() - 2), " &") << command;
      command = Replaced(command.substr(0, command.size() - 2), " --port 1858", "") +
                " >vaultemu.out 2>&1 & emu=$!\n"
                "for _ in $(seq 200); do grep -q listening vaultemu.out && break; sleep 0.05; done\n"
                "head -n 1 vaultemu.out\n"
                "port=$(sed -n 's/^vaultemu listening on 127\\.0\\.0\\.1:\\([0-9]*\\).*/\\1/p' "
                "vaultemu.out)\n"
                "[ -n \"$port\" ]";
      emulator_started = true;
    } else if (command == "kill %1") {
      command = "kill $emu && wait $emu; emu=";
    } else {
      command = Replaced(command, "1858", "$port");
    }
    script += command + "\nprintf '\\036%d\\036' $?\n";
  }
  ASSERT_TRUE(emulator_started) << "the first session starts no emulator";
  std::ofstream(root / "session.sh") << script;

  const std::string path = fs::path(DORIX_BINARY).parent_path().string() + ":" +
                           fs::path(VAULTEMU_BINARY).parent_path().string() + ":" +
                           (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
  const std::string shell = "env -u DORIXSESSIONID PATH='" + path + "' XDG_RUNTIME_DIR='" +
                            (root / "run").string() + "' XDG_STATE_HOME='" +
                            (root / "state").string() + "' bash '" +
                            (root / "session.sh").string() + "' 2>'" +
                            (root / "stderr").string() + "'";
  FILE* pipe = popen(shell.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
    out.append(buf, n);
  }
  pclose(pipe);
  const std::string errors = ReadFile((root / "stderr").string());

  std::vector<std::string> parts;
  std::istringstream split(out);
  for (std::string part; std::getline(split, part, '\036');) {
    parts.push_back(part);
  }
  ASSERT_GE(parts.size(), 2 * steps.size()) << out << "\nstandard error:\n" << errors;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("$ " + steps[i].command);
    EXPECT_EQ(parts[2 * i + 1], "0") << "standard error:\n" << errors;
    if (steps[i].command.rfind("vaultemu ", 0) == 0) {
      EXPECT_EQ(WithoutPortAndState(parts[2 * i]), WithoutPortAndState(steps[i].output));
    } else {
      EXPECT_EQ(parts[2 * i], steps[i].output);
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace first_session_test
