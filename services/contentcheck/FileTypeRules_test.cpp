#include "services/contentcheck/FileTypeRules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

SafeFileType Entry(const char* name, const char* second, int32_t kind) {
  SafeFileType e{};
  std::strncpy(e.name, name, sizeof e.name);
  std::strncpy(e.second, second, sizeof e.second);
  e.kind = kind;
  return e;
}

std::vector<std::string> Extensions(const std::vector<FileTypeRule>& rules) {
  std::vector<std::string> out;
  for (const FileTypeRule& r : rules) {
    out.emplace_back(r.extension);
  }
  return out;
}

TEST(FileTypeRulesTest, BuildsASafesRulesFromItsList) {
  const std::vector<std::string> all = {"DOC", "DOT", "XLS", "XLT", "EPS", "BMP", "GIF",
                                        "TGA", "TIF", "TIFF", "LOG", "TXT", "", "TSL"};
  const SafeFileType picks[] = {Entry("txt", "", 1), Entry("gif", "", 1), Entry("PNG", "", 1),
                                Entry("GIF", "JPEG", 0), Entry("NONE", "X", 0),
                                Entry("TXT", "CSV", 0)};
  const SafeFileType aliases_only[] = {Entry("DOC", "RTF", 0)};
  // A name of all 10 bytes, without its terminator, is read no further than its field.
  SafeFileType unterminated = Entry("", "", 1);
  std::memset(unterminated.name, 'T', sizeof unterminated.name);
  struct Case {
    const char* what;
    const SafeFileType* list;
    int32_t count;
    std::vector<std::string> extensions;
  } cases[] = {
      {"no list", nullptr, 0, all},
      {"a negative count", picks, -1, all},
      {"rules picked by name, then aliases", picks, 6, {"txt", "gif", "JPEG", "CSV"}},
      {"only aliases: every rule and the alias", aliases_only, 1,
       [&] {
         std::vector<std::string> v = all;
         v.push_back("RTF");
         return v;
       }()},
      {"a name without terminator", &unterminated, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Extensions(CopyFileTypeRules(c.list, c.count)), c.extensions);
  }
  // An alias carries everything of its rule but its name.
  const std::vector<FileTypeRule> rules = CopyFileTypeRules(picks, 6);
  EXPECT_STREQ(rules[2].description, "&~GIF image data|##");
  EXPECT_EQ(rules[2].content_check, 1);
  EXPECT_EQ(rules[2].policies, kPolicyVirusFree);
}

TEST(FileTypeRulesTest, FindsTheRuleOfAFileAndHonoursThePolicy) {
  struct Case {
    const char* path;
    uint32_t policy;
    bool found;
    int32_t office;
    int32_t content;
    const char* extension;
  } cases[] = {
      {"/home/u/report.DOC", kPolicyVirusFree, true, 1, 0, "DOC"},
      {"report.doc", kPolicyTextOnly, false, 0, 0, nullptr},
      {"notes.txt", kPolicyTextOnly, true, 0, 1, "TXT"},
      {"/a.b/README", kPolicyTextOnly, true, 0, 1, ""},
      {"dir.d\\file", kPolicyVirusFree, true, 0, 1, ""},
      {"archive.tar.gz", kPolicyVirusFree, false, 0, 0, nullptr},
      {"image.tiff", kPolicyVirusFree | kPolicyTextOnly, true, 0, 1, "TIFF"},
      {"trailing.", kPolicyVirusFree, true, 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<FileTypeRule> rules;
    int32_t office = -1;
    int32_t content = -1;
    int32_t index = -1;
    EXPECT_EQ(FindFileTypeRule(&rules, nullptr, 0, c.policy, c.path, &office, &content, &index),
              c.found);
    if (c.found) {
      EXPECT_EQ(office, c.office);
      EXPECT_EQ(content, c.content);
      EXPECT_STREQ(rules[index].extension, c.extension);
    }
  }
  EXPECT_EQ(FileExtensionOf("a/b.c/d"), "");
  EXPECT_EQ(FileExtensionOf("x.tar.GZ"), "GZ");
  EXPECT_EQ(FileExtensionOf(nullptr), "");
}

TEST(FileTypeRulesTest, MatchesTypeTextsAgainstDescriptionPatterns) {
  const char* tiff = "|~TIFF image data, big-endian=##~TIFF image data, little-endian=##";
  struct Case {
    const char* type;
    const char* pattern;
    bool match;
  } cases[] = {
      {"~GIF image data", "&~GIF image data|##", true},
      {"~GIF image data, extra", "&~GIF image data|##", true},
      {"~PNG image data,", "&~GIF image data|##", false},
      {"~TIFF image data, big-endian", tiff, true},
      {"~TIFF image data, little-endian", tiff, true},
      {"~TIFF image data, little-endian, more", tiff, false},
      {"~PC bitmap data", "&~PC bitmap data, Windows 3.x format|##", false},
      {"~Targa image data - RGB", "&~Targa image data - |##", true},
      {"~ASCII text", "&~ASCII|##text!##", false},
      {"~ASCII data", "&~ASCII|##text!##", true},
      {"~ASCII data", "|nothing=##other|##", false},
      {"~PNG image data, CORRUPTED,", "&~PNG|##", false},
      {"~anything", "", false},
      {"~anything", "?x=##", false},
      {"~anything", "&", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " / " + c.pattern);
    EXPECT_EQ(MatchTypeDescription(c.type, c.pattern), c.match);
  }
}

int32_t NoScanner(const char*, const char*, int, const void*, int64_t, const char*, int32_t*,
                  int64_t*, int64_t, int64_t) {
  return 7;
}

TEST(FileTypeRulesTest, RegistersAScannerOnTheRuleOfExactlyThatExtension) {
  RegisterFileTypeScanner("doc", &NoScanner);  // case-sensitive: no rule
  RegisterFileTypeScanner("EPS", &NoScanner);
  for (const FileTypeRule& r : BuiltInFileTypeRules()) {
    EXPECT_EQ(r.scanner != nullptr, std::string(r.extension) == "EPS") << r.extension;
  }
  RegisterFileTypeScanner("EPS", nullptr);
}

}  // namespace
