// Test support of the content checks: the sample files written by testdata/make_samples.py (once
// per test program, into a folder of its own), and small file helpers.
#ifndef SERVICES_CONTENTCHECK_CONTENTCHECKTESTSUPPORT_H_
#define SERVICES_CONTENTCHECK_CONTENTCHECKTESTSUPPORT_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace contentchecktest {

using Bytes = std::vector<uint8_t>;

// A folder of this test program (removed at its end).
inline const std::filesystem::path& TestFolder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path f = std::filesystem::path(NB_TEST_BINARY_DIR) /
                              ("contentcheck-" + std::to_string(::getpid()));
    std::filesystem::create_directories(f);
    std::atexit([] { std::filesystem::remove_all(TestFolder()); });
    return f;
  }();
  return folder;
}

// The folder of the samples; the first call writes them with Python.
inline const std::filesystem::path& Samples() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path f = TestFolder() / "samples";
    const std::string command =
        std::string("python3 ") + NB_TESTDATA_DIR + "/make_samples.py '" + f.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return f;
  }();
  return folder;
}

inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string WriteFile(const std::string& name, const Bytes& data) {
  const std::filesystem::path path = TestFolder() / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path.string();
}

inline std::string WriteFile(const std::string& name, const std::string& text) {
  return WriteFile(name, Bytes(text.begin(), text.end()));
}

}  // namespace contentchecktest

#endif  // SERVICES_CONTENTCHECK_CONTENTCHECKTESTSUPPORT_H_
