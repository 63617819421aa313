#include "nimbrageneric/validators/NBGFieldValidators.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

class FieldValidatorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());  // UTF-8 as the local code page
    }
    CNBGError::Current().Clear();
  }
};

CNBGI18NString U(const std::string& text) { return CNBGI18NString(2, text.c_str()); }

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += text;
  }
  return out;
}

// The check of |text| by a validator that takes its value as an I18N string it may change.
template <typename... Args>
std::function<int()> OnI18N(const std::string& text, int (*check)(CNBGI18NString&, Args...),
                            Args... args) {
  return [=] {
    CNBGI18NString value = U(text);
    return check(value, args...);
  };
}

struct Case {
  const char* what;
  std::function<int()> check;
  const char* code;  // "" when the value is accepted
  const char* text;  // the recorded message
};

TEST_F(FieldValidatorsTest, EachRuleGivesItsCodeAndText) {
  const std::string s28(28, 's');
  const std::string u129(129, 'u');
  const std::string f170 = "Root\\" + std::string(165, 'f');
  const std::string o100(100, 'o');
  const std::string r3699(3699, 'r');
  const Case cases[] = {
      // Folders.
      {"root folder", [] { return CheckFolderName("Root", true); }, "", ""},
      {"170 bytes", [&] { return CheckFolderName(f170.c_str(), true); }, "", ""},
      {"171 bytes", [&] { return CheckFolderName((f170 + "g").c_str(), true); }, "NBSVL003E",
       "Object Full Name is limited to 170 characters."},
      {"empty optional folder", [] { return CheckFolderName("", false); }, "", ""},
      {"empty folder", [] { return CheckFolderName("", true); }, "NBSVL001E",
       "Missing Folder Name."},
      {"trailing separator", [] { return CheckFolderName("Root\\", true); }, "NBSVL004E",
       "Folder Name [Root\\] is invalid."},
      {"doubled separator", [] { return CheckFolderName("Root\\\\a", true); }, "NBSVL004E",
       "Folder Name [Root\\\\a] is invalid."},
      {"trailing dot", [] { return CheckFolderName("Root\\a.", true); }, "NBSVL004E",
       "Folder Name [Root\\a.] is invalid."},
      {"not below Root", [] { return CheckFolderName("Other", true); }, "NBSVL004E",
       "Folder Name [Other] is invalid."},
      {"question mark", [] { return CheckFolderName("Root\\a?b", true); }, "NBSVL002E",
       "Invalid characters in Folder Name. [?] is not allowed."},
      // Objects.
      {"100 in 69",
       [&] { return CheckObjectName(o100.c_str(), std::string(69, 'f').c_str(), true); }, "", ""},
      {"100 in 70",
       [&] { return CheckObjectName(o100.c_str(), std::string(70, 'f').c_str(), true); },
       "NBSVL007E", "Object name must be shorter than 170 characters."},
      {"empty object", [] { return CheckObjectName("", "Root", true); }, "NBSVL005E",
       "Missing object name."},
      // The separator is its own rule, ahead of the character set.
      {"separator", [] { return CheckObjectName("a\\b", "Root", true); }, "NBSVL008E",
       "Object name [a\\b] is invalid."},
      {"pipe", [] { return CheckObjectName("a|b", "Root", true); }, "NBSVL006E",
       "Invalid characters in object name. [|] is not allowed."},
      {"dot dot", [] { return CheckObjectName("..", "Root", true); }, "NBSVL008E",
       "Object name [..] is invalid."},
      {"object I18N",
       [] {
         CNBGI18NString name = U("a:b"), folder = U("Root");
         return CheckObjectNameI18N(name, folder, true);
       },
       "NBSVL006E", "Invalid characters in object name. [:] is not allowed."},
      // Safes.
      {"28 chars", [&] { return CheckSafeName(s28.c_str(), true, false); }, "", ""},
      {"29 chars", [&] { return CheckSafeName((s28 + "s").c_str(), true, false); }, "NBSVL015E",
       "Safe Name must be 28 characters or shorter."},
      {"empty safe", [] { return CheckSafeName("", true, false); }, "NBSVL013E",
       "Missing Safe Name."},
      {"dot in safe", [] { return CheckSafeName("a.b", true, false); }, "NBSVL014E",
       "Invalid characters in Safe Name. [.] is not allowed."},
      {"star without wildcards", [] { return CheckSafeName("a*", true, false); }, "NBSVL014E",
       "Invalid characters in Safe Name. [*] is not allowed."},
      {"star with wildcards", [] { return CheckSafeName("a*", true, true); }, "", ""},
      {"safe ends blank", [] { return CheckSafeName("ab ", true, false); }, "NBSVL016E",
       "Safe Name [ab ] is invalid."},
      // Code points, not bytes: 28 two-byte letters are still 28 characters.
      {"safe I18N 28 letters",
       [] {
         std::string text;
         for (int i = 0; i < 28; ++i) text += "\xC3\xA9";
         CNBGI18NString name = U(text);
         return CheckSafeNameI18N(name, true, false);
       },
       "", ""},
      {"safe I18N 29", OnI18N(s28 + "x", CheckSafeNameI18N, true, false), "NBSVL015E",
       "Safe Name must be 28 characters or shorter."},
      // Users.
      {"slash user", OnI18N("a/b", CheckUserName, true), "", ""},
      {"slash user strict", OnI18N("a/b", CheckUserNameStrict, true), "", ""},
      {"slash user ex", OnI18N("a/b", CheckUserNameEx, true, false), "NBSVL010E",
       "Invalid characters in User Name. [/] is not allowed."},
      {"129 chars", OnI18N(u129, CheckUserName, true), "NBSVL011E",
       "User Name must be shorter than 128 characters."},
      {"empty user",
       [] {
         CNBGI18NString n;
         return CheckUserName(n, true);
       },
       "NBSVL009E", "Missing User Name."},
      {"user ends dot", OnI18N("bob.", CheckUserName, true), "NBSVL012E",
       "User Name [bob.] is invalid."},
      {"user starts blank", OnI18N(" bob", CheckUserName, true), "NBSVL012E",
       "User Name [ bob] is invalid."},
      {"or-all star", OnI18N("*", CheckUserNameOrAll, true), "", ""},
      {"or-all a star", OnI18N("a*", CheckUserNameOrAll, true), "NBSVL010E",
       "Invalid characters in User Name. [*] is not allowed."},
      {"ascii user wildcards", [] { return CheckUserNameExAscii("a*", true, true); }, "", ""},
      // Passwords.
      {"39 chars", [] { return CheckPasswordAscii(std::string(39, 'p').c_str(), true, true); }, "",
       ""},
      {"40 chars", [] { return CheckPasswordAscii(std::string(40, 'p').c_str(), true, true); },
       "NBSVL018E", "Password must be shorter than 39 characters."},
      {"40 unchecked", [] { return CheckPasswordAscii(std::string(40, 'p').c_str(), true, false); },
       "", ""},
      {"empty password",
       [] {
         CNBGI18NDestructibleString p;
         return CheckPassword(p, true, true);
       },
       "NBSVL017E", "Missing Password."},
      // Texts.
      {"reason 3699", OnI18N(r3699, CheckRequestReason, true), "", ""},
      {"reason 3700", OnI18N(r3699 + "r", CheckRequestReason, true), "NBSVL020E",
       "Request Reason must be shorter than 3699 characters."},
      {"reason missing",
       [] {
         CNBGI18NString r;
         return CheckRequestReason(r, true);
       },
       "NBSVL019E", "Missing Request Reason."},
      {"search 501", OnI18N(std::string(501, 'v'), CheckSearchInAllValues, true), "NBSVL020E",
       "\"Search in all\" values must be shorter than 500 characters."},
      {"search missing",
       [] {
         CNBGI18NString v;
         return CheckSearchInAllValues(v, true);
       },
       "NBSVL019E", "Missing \"Search in all\" values."},
      {"store type unset", [] { return CheckSSHKeyStoreType(-1); }, "NBSVL019E",
       "Missing SSH Key Store Type."},
      {"store type set", [] { return CheckSSHKeyStoreType(0); }, "", ""},
      // Control characters and malformed UTF-8 stand in no name; the first such byte is
      // quoted.
      {"escape in object", [] { return CheckObjectName("a\x1b[31m", "Root", true); }, "NBSVL006E",
       "Invalid characters in object name. [\x1b] is not allowed."},
      {"bell in folder", [] { return CheckFolderName("Root\\a\x07", true); }, "NBSVL002E",
       "Invalid characters in Folder Name. [\x07] is not allowed."},
      {"DEL in safe", [] { return CheckSafeName("Bad\x7f", true, false); }, "NBSVL014E",
       "Invalid characters in Safe Name. [\x7f] is not allowed."},
      {"bytes that are no UTF-8", [] { return CheckSafeName("Bad\xff\xfe", true, false); },
       "NBSVL014E", "Invalid characters in Safe Name. [\xff] is not allowed."},
      {"overlong slash", [] { return CheckObjectName("a\xc0\xaf", "Root", true); }, "NBSVL006E",
       "Invalid characters in object name. [\xc0] is not allowed."},
      {"surrogate", [] { return CheckSafeName("a\xed\xa0\x80", true, true); }, "NBSVL014E",
       "Invalid characters in Safe Name. [\xed] is not allowed."},
      {"cut character", [] { return CheckSafeName("ab\xc3", true, false); }, "NBSVL014E",
       "Invalid characters in Safe Name. [\xc3] is not allowed."},
      // A C1 control is quoted whole, not the half of it that would stand alone.
      {"C1 control", [] { return CheckObjectName("a\xc2\x9b", "Root", true); }, "NBSVL006E",
       "Invalid characters in object name. [\xc2\x9b] is not allowed."},
      {"next line", OnI18N("a\xc2\x85", CheckSafeNameI18N, true, false), "NBSVL014E",
       "Invalid characters in Safe Name. [\xc2\x85] is not allowed."},
      {"raw CSI", [] { return CheckSafeName("a\x9b", true, false); }, "NBSVL014E",
       "Invalid characters in Safe Name. [\x9b] is not allowed."},
      {"letters of other scripts",
       [] { return CheckObjectName("Caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80", "Root", true); }, "",
       ""},
      {"escape in user", OnI18N("bob\x1b", CheckUserName, true), "NBSVL010E",
       "Invalid characters in User Name. [\x1b] is not allowed."},
      {"escape in safe I18N", OnI18N("a\x1b", CheckSafeNameI18N, true, false), "NBSVL014E",
       "Invalid characters in Safe Name. [\x1b] is not allowed."},
      // A user name a record holds as local-code-page text is checked as it was given, not as
      // the U+FFFD its Unicode view makes of each malformed byte.
      {"0xFF in a narrow user name",
       [] {
         CNBGI18NString name;
         name.AssignAscii("a\xff-b");
         return CheckUserNameEx(name, true, false);
       },
       "NBSVL010E", "Invalid characters in User Name. [\xff] is not allowed."},
      {"overlong in a narrow user name",
       [] { return CheckUserNameExAscii("a\xc0\xaf", true, false); }, "NBSVL010E",
       "Invalid characters in User Name. [\xc0] is not allowed."},
      {"a user name's characters", [] { return CheckUserNameCharacters("a\xe2\x82"); }, "NBSVL010E",
       "Invalid characters in User Name. [\xe2] is not allowed."},
      {"a user name's characters, only", [] { return CheckUserNameCharacters("dom\\b\xc3\xa9."); },
       "", ""},
      {"a raw 0xFF in a group name", [] { return CheckListedName("a\xff" "b", "Group Name", 0, false); },
       "NBSVL021E", "Invalid characters in Group Name. [\xff] is not allowed."},
      {"a tab in a group name checked as a user name",
       [] { return CheckListedName("a\tb", "Group Name", 0, false, true); }, "NBSVL010E",
       "Invalid characters in User Name. [\t] is not allowed."},
      {"0x1F in a group name checked as a user name",
       [] { return CheckListedName("a\x1f" "b", "Group Name", 0, false, true); }, "NBSVL010E",
       "Invalid characters in User Name. [\x1f] is not allowed."},
      {"an escape in a group name checked as a user name",
       [] { return CheckListedName("a\x1b" "b", "Group Name", 0, false, true); }, "NBSVL021E",
       "Invalid characters in Group Name. [\x1b] is not allowed."},
      {"a tab in a location", [] { return CheckListedName("\\Eu\t", "Location", 128, false); },
       "NBSVL021E", "Invalid characters in Location. [\t] is not allowed."},
      {"C1 in a location", [] { return CheckListedName("\\Eu\xc2\x9b", "Location", 128, false); },
       "NBSVL021E", "Invalid characters in Location. [\xc2\x9b] is not allowed."},
      // Characters, not bytes: 28 letters of two bytes each fit, 29 do not.
      {"a category of 28 letters beyond ASCII",
       [] { return CheckListedName(Repeated("\xc3\xa9", 28).c_str(), "File Category", 28, false); },
       "", ""},
      {"a category of 29 letters beyond ASCII",
       [] { return CheckListedName(Repeated("\xc3\xa9", 29).c_str(), "File Category", 28, false); },
       "NBSVL020E", "File Category must be shorter than 29 characters."},
      {"a network area one byte too long",
       [] { return CheckListedName(std::string(129, 'n').c_str(), "Network Area", 128, true); },
       "NBSVL020E", "Network Area must be shorter than 129 characters."},
      {"C1 in a vault name", [] { return CheckVaultName("V\xc2\x9b"); }, "NBSVM044E",
       "Invalid characters in Vault Name. [\xc2\x9b] is not allowed."},
      {"a vault name of any printable text",
       [] { return CheckVaultName("Main vault: caf\xc3\xa9 \\ 2.0"); }, "", ""},
      // Names that print as another: a blank (any white space) at an end, a format character
      // anywhere. Blanks inside and joined letters beyond ASCII stay allowed.
      {"a vault name with a leading blank", [] { return CheckVaultName(" Main"); }, "NBSVM044E",
       "Invalid characters in Vault Name. [a blank at the start or the end] is not allowed."},
      {"a vault name with a trailing no-break space",
       [] { return CheckVaultName("Main\xc2\xa0"); }, "NBSVM044E",
       "Invalid characters in Vault Name. [a blank at the start or the end] is not allowed."},
      {"a vault name with a zero-width space",
       [] { return CheckVaultName("Ma\xe2\x80\x8b" "in"); }, "NBSVM044E",
       "Invalid characters in Vault Name. [U+200B] is not allowed."},
      {"a vault name with a byte-order mark", [] { return CheckVaultName("\xef\xbb\xbfMain"); },
       "NBSVM044E", "Invalid characters in Vault Name. [U+FEFF] is not allowed."},
      {"a user name's trailing ideographic space",
       [] { return CheckUserNameCharacters("bob\xe3\x80\x80"); }, "NBSVL012E",
       "User Name [bob\xe3\x80\x80] is invalid."},
      {"a user name's leading blank", [] { return CheckUserNameCharacters(" bob"); }, "NBSVL012E",
       "User Name [ bob] is invalid."},
      {"a user name's right-to-left mark",
       [] { return CheckUserNameCharacters("bo\xe2\x80\x8f" "b"); }, "NBSVL010E",
       "Invalid characters in User Name. [U+200F] is not allowed."},
      {"a soft hyphen in a user name", OnI18N("bo\xc2\xad" "b", CheckUserName, true),
       "NBSVL010E", "Invalid characters in User Name. [U+00AD] is not allowed."},
      {"a user name with blanks inside", [] { return CheckUserNameCharacters("Bob de Vries"); },
       "", ""},
      // A name given as UTF-8 quotes its first malformed byte with its kind's message.
      {"a safe name's malformed byte",
       [] { return CheckNameIsUtf8("a\xc2\x9b\xff", 4, NBGNameKind::kSafe); }, "NBSVL014E",
       "Invalid characters in Safe Name. [\xff] is not allowed."},
      {"a folder name's overlong form",
       [] { return CheckNameIsUtf8("Root\\a\xc0\xaf", 8, NBGNameKind::kFolder); }, "NBSVL002E",
       "Invalid characters in Folder Name. [\xc0] is not allowed."},
      {"a file name beyond ASCII",
       [] { return CheckNameIsUtf8("caf\xc3\xa9", 5, NBGNameKind::kObject); }, "", ""},
      // A text parameter is named, its value never shown.
      {"a text that is not UTF-8", [] { return CheckParameterText("P\xe4ss", 5, "PASSWORD"); },
       "GXRPT114E",
       "Input parameter [PASSWORD] I18N string conversion has failed. Reason: its bytes are not "
       "UTF-8 text"},
      {"a text cut inside a character",
       [] { return CheckParameterText("caf\xc3", 4, "DESCRIPTION"); }, "GXRPT114E",
       "Input parameter [DESCRIPTION] I18N string conversion has failed. Reason: its bytes are "
       "not UTF-8 text"},
      {"a text of any characters, control bytes too",
       [] { return CheckParameterText("caf\xc3\xa9\n\t\xe2\x80\x8b", 10, "NOTES"); }, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CNBGError::Current().Clear();
    const int rc = c.check();
    if (c.code[0] == '\0') {
      EXPECT_EQ(rc, 0);
      continue;
    }
    ASSERT_LT(rc, 0);
    ASSERT_GT(CNBGError::Current().GetCount(), 0u);
    const CNBGError::Entry& newest = CNBGError::Current().GetEntries().front();
    EXPECT_STREQ(newest.code, c.code);
    EXPECT_EQ(newest.number, rc);
    // Entries carry their code in front of the catalogue text.
    EXPECT_EQ(std::string(newest.text.Cstr()), std::string(c.code) + " " + c.text);
  }
}

// An empty value with the mandatory switch off is accepted by every validator that has it.
TEST_F(FieldValidatorsTest, EmptyOptionalValuesPass) {
  CNBGI18NString empty;
  CNBGI18NDestructibleString no_password;
  EXPECT_EQ(CheckFolderNameI18N(empty, false), 0);
  EXPECT_EQ(CheckObjectName("", "", false), 0);
  EXPECT_EQ(CheckSafeNameI18N(empty, false, false), 0);
  EXPECT_EQ(CheckUserNameEx(empty, false, false), 0);
  EXPECT_EQ(CheckUserNameOrAll(empty, false), 0);
  EXPECT_EQ(CheckPassword(no_password, false, true), 0);
  EXPECT_EQ(CheckRequestReason(empty, false), 0);
  EXPECT_EQ(CheckSearchInAllValues(empty, false), 0);
  EXPECT_EQ(CheckUserNameExAscii("", false, false), 0);
  EXPECT_EQ(CNBGError::Current().GetCount(), 0u);
}

}  // namespace
