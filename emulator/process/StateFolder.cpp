#include "emulator/process/StateFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <vector>

StateFolder::~StateFolder() {
  if (temporary_) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

bool StateFolder::Open(const std::string& path, std::string* out_why) {
  if (!path.empty()) {
    std::error_code ec;
    // A folder made here holds the vault's key: it is the user's alone.
    if (std::filesystem::create_directories(path, ec) && !ec) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
    }
    if (ec || !std::filesystem::is_directory(path)) {
      if (out_why != nullptr) {
        *out_why = "cannot use the state folder " + path;
      }
      return false;
    }
    path_ = path;
    return true;
  }
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "vaultemu-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (ec || mkdtemp(buffer.data()) == nullptr) {
    if (out_why != nullptr) {
      *out_why = "cannot make a temporary state folder";
    }
    return false;
  }
  path_ = buffer.data();
  temporary_ = true;
  return true;
}
