#include "platform/nbos_system.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(NbosSystem, UserNamePlainAndQualified) {
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  char name[256];
  ASSERT_NE(nbos_get_user_name(0, name, sizeof name), 0);
  EXPECT_STREQ(name, pw->pw_name);

  char full[512];
  ASSERT_NE(nbos_get_user_name(1, full, sizeof full), 0);
  std::string text(full);
  size_t sep = text.find('\\');
  ASSERT_NE(sep, std::string::npos);
  std::string lower(pw->pw_name);
  for (char& c : lower) {
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(text.substr(sep + 1), lower);
  for (char c : text) {
    EXPECT_FALSE(isupper(static_cast<unsigned char>(c))) << text;
  }
  char tiny[2];
  EXPECT_EQ(nbos_get_user_name(1, tiny, sizeof tiny), 0) << "does not fit";
}

TEST(NbosSystem, ExePathAndHostName) {
  char path[4096];
  ASSERT_EQ(nbos_get_exe_path(path, sizeof path), 1);
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(strstr(path, "nbos_test"), nullptr);
  char tiny[4];
  EXPECT_EQ(nbos_get_exe_path(tiny, sizeof tiny), 0);

  char host[256];
  ASSERT_EQ(nbos_get_host_name(host, sizeof host), 1);
  EXPECT_GT(strlen(host), 0u);
}

TEST(NbosSystem, EnvironmentVariableAndBlock) {
  setenv("NBOS_TEST_VARIABLE", "value1", 1);
  char buf[16];
  EXPECT_EQ(nbos_get_environment_variable("NBOS_TEST_VARIABLE", buf, sizeof buf), 6u);
  EXPECT_STREQ(buf, "value1");
  EXPECT_EQ(nbos_get_environment_variable("NBOS_TEST_VARIABLE", buf, 6), 7u)
      << "too small: the size needed, zero included";
  EXPECT_EQ(nbos_get_environment_variable("NBOS_TEST_NOT_SET_AT_ALL", buf, sizeof buf), 0u);

  char* block = nbos_get_environment_strings();
  ASSERT_NE(block, nullptr);
  bool found = false;
  for (const char* p = block; *p != '\0'; p += strlen(p) + 1) {
    found = found || strcmp(p, "NBOS_TEST_VARIABLE=value1") == 0;
  }
  EXPECT_TRUE(found);
  nbos_free_environment_strings(block);
  unsetenv("NBOS_TEST_VARIABLE");
}

}  // namespace
