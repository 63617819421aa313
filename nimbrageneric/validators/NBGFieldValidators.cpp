#include "nimbrageneric/validators/NBGFieldValidators.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/strings/NBGUtf8Char.h"

namespace {

// The log lines of the rejections name these two sources, as the rest of the system's
// validators always have.
constexpr const char* kByteSource = "nboscommon";
constexpr const char* kUnicodeSource = "nboscommonI18N";

#define NBG_REJECT(source, code, ...) \
  NBGRecordError("Nimb", "STATIC", source, __LINE__, code __VA_OPT__(, ) __VA_ARGS__)

// The forbidden character sets. TAB, CR, LF and US (0x1F) are in every set; FirstForbidden
// refuses the other control characters and malformed UTF-8 in every name as well.
constexpr const char kFolderSet[] = "/:*?\"<>|\t\r\n\x1f";
constexpr const char kObjectSet[] = "\\/:*?\"<>|\t\r\n\x1f";
constexpr const char kSafeSet[] = "\\/:*?\"<>.|\t\r\n\x1f";
constexpr const char kSafeWildSet[] = "\\/:?\"<>.|\t\r\n\x1f";
constexpr const char kUserSet[] = "\\:*?\"<>|\t\r\n\x1f";
constexpr const char kUserStrictSet[] = "\\/:*?\"<>|\t\r\n\x1f";
constexpr const char kUserStrictWildSet[] = "\\/:?\"<>|\t\r\n\x1f";

// Where in |text| (|len| bytes) the first byte stands that is not part of well-formed UTF-8, or
// |len| when there is none.
size_t FirstNotUtf8(const char* text, size_t len) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < len;) {
    const size_t n = NBGUtf8CharLength(bytes + i, len - i);
    if (n == 0) {
      return i;
    }
    i += n;
  }
  return len;
}

// The first character of |text| (|len| bytes) that may not stand in a name, or "" for none: a
// byte of |set|, a control character (C0, DEL, or C1, U+0080 to U+009F, quoted whole), or the
// first byte of what is not well-formed UTF-8, the local code page. A name with such a byte
// would reach terminals and file names as an escape sequence, or as bytes the vault cannot read
// back as text.
std::string FirstForbidden(const char* text, size_t len, const char* set) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < len;) {
    const unsigned char c = bytes[i];
    if (c == '\0') {
      ++i;
      continue;
    }
    const size_t n = NBGUtf8CharLength(bytes + i, len - i);
    if (NBGUtf8IsC1Control(bytes + i, n)) {
      return std::string(text + i, n);
    }
    if (n == 0 || c < 0x20 || c == 0x7F || std::strchr(set, text[i]) != nullptr) {
      return std::string(1, text[i]);
    }
    i += n;
  }
  return "";
}

// FirstForbidden of |name|'s local-code-page text when that code page is UTF-8 (the text a
// narrow value was assigned as, byte for byte), else "".
std::string FirstForbiddenAsGiven(CNBGI18NString& name, const char* set) {
  if (!SNBGI18NGlobal::IsOperativeUTF8()) {
    return "";
  }
  const char* text = name.GetAscii();
  return FirstForbidden(text, std::strlen(text), set);
}

char LastChar(const char* text, size_t len) { return len == 0 ? '\0' : text[len - 1]; }

int CheckUserNameWithSet(CNBGI18NString& name, bool mandatory, const char* set) {
  if (name.IsEmpty()) {
    return mandatory ? NBG_REJECT(kUnicodeSource, "NBSVL009E") : 0;
  }
  if (name.GetCharCount() > kNBGMaxUserNameLength) {
    return NBG_REJECT(kUnicodeSource, "NBSVL011E", kNBGMaxUserNameLength);
  }
  // A name given as local-code-page text is checked as it was given: its UTF-8 view would show
  // each malformed byte as U+FFFD, and "a\xFFb" and "a\xFEb" would pass as one name.
  if (const std::string bad = FirstForbiddenAsGiven(name, set); !bad.empty()) {
    return NBG_REJECT(kUnicodeSource, "NBSVL010E", bad.c_str());
  }
  const char* utf8 = name.GetUTF8();
  const size_t len = std::strlen(utf8);
  if (const std::string bad = FirstForbidden(utf8, len, set); !bad.empty()) {
    return NBG_REJECT(kUnicodeSource, "NBSVL010E", bad.c_str());
  }
  if (const std::string format = NBGFirstFormatCharacter(utf8, len); !format.empty()) {
    return NBG_REJECT(kUnicodeSource, "NBSVL010E", format.c_str());
  }
  if (NBGBlankAtAnEnd(utf8, len) || LastChar(utf8, len) == '.') {
    return NBG_REJECT(kUnicodeSource, "NBSVL012E", name.GetAscii());
  }
  return 0;
}

}  // namespace

int CheckFolderName(const CNBGVaultFileName& name, bool mandatory) {
  const uint32_t len = name.Length();
  if (len > static_cast<uint32_t>(kNBGMaxFolderNameLength)) {
    return NBG_REJECT(kByteSource, "NBSVL003E", kNBGMaxFolderNameLength);
  }
  if (len == 0) {
    return mandatory ? NBG_REJECT(kByteSource, "NBSVL001E") : 0;
  }
  const char* text = name.Cstr();
  const bool lone_separator = len == 1 && text[0] == '\\';
  const bool doubled_end = len >= 2 && text[len - 1] == '\\' && text[len - 2] == '\\';
  if (lone_separator || doubled_end ||
      !name.IsValidPath(/*allow_trailing=*/false, /*allow_leading=*/false)) {
    return NBG_REJECT(kByteSource, "NBSVL004E", text);
  }
  if (const std::string bad = FirstForbidden(text, len, kFolderSet); !bad.empty()) {
    return NBG_REJECT(kByteSource, "NBSVL002E", bad.c_str());
  }
  const char last = LastChar(text, len);
  if (text[0] == ' ' || text[0] == '.' || last == '\\' || last == '.' || last == ' ') {
    return NBG_REJECT(kByteSource, "NBSVL004E", text);
  }
  return 0;
}

int CheckFolderNameI18N(CNBGI18NString& name, bool mandatory) {
  return CheckFolderName(CNBGVaultFileName(name.GetAscii()), mandatory);
}

int CheckObjectName(const MuscleString& name, const MuscleString& folder, bool mandatory) {
  const uint32_t len = name.Length();
  if (len == 0 && !mandatory) {
    return 0;
  }
  const uint64_t full = uint64_t{len} + (folder.Length() == 0 ? 0 : uint64_t{folder.Length()} + 1);
  if (full > static_cast<uint64_t>(kNBGMaxObjectFullNameLength)) {
    return NBG_REJECT(kByteSource, "NBSVL007E", kNBGMaxObjectFullNameLength);
  }
  if (len == 0) {
    return NBG_REJECT(kByteSource, "NBSVL005E");
  }
  const char* text = name.Cstr();
  if (std::memchr(text, '\\', len) != nullptr) {
    return NBG_REJECT(kByteSource, "NBSVL008E", text);
  }
  if (const std::string bad = FirstForbidden(text, len, kObjectSet); !bad.empty()) {
    return NBG_REJECT(kByteSource, "NBSVL006E", bad.c_str());
  }
  const char last = LastChar(text, len);
  if (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0 || text[0] == ' ' ||
      last == ' ' || last == '.') {
    return NBG_REJECT(kByteSource, "NBSVL008E", text);
  }
  return 0;
}

int CheckObjectNameI18N(CNBGI18NString& name, CNBGI18NString& folder, bool mandatory) {
  const CNBGVaultFileName narrow_name(name.GetAscii());
  const CNBGVaultFileName narrow_folder(folder.GetAscii());
  return CheckObjectName(narrow_name, narrow_folder, mandatory);
}

int CheckSafeName(const Stringic& name, bool mandatory, bool wildcards) {
  const uint32_t len = name.Length();
  if (len > static_cast<uint32_t>(kNBGMaxSafeNameLength)) {
    return NBG_REJECT(kByteSource, "NBSVL015E", kNBGMaxSafeNameLength);
  }
  if (len == 0) {
    return mandatory ? NBG_REJECT(kByteSource, "NBSVL013E") : 0;
  }
  const char* text = name.Cstr();
  if (const std::string bad = FirstForbidden(text, len, wildcards ? kSafeWildSet : kSafeSet);
      !bad.empty()) {
    return NBG_REJECT(kByteSource, "NBSVL014E", bad.c_str());
  }
  if (text[0] == ' ' || LastChar(text, len) == ' ') {
    return NBG_REJECT(kByteSource, "NBSVL016E", text);
  }
  return 0;
}

int CheckSafeNameI18N(CNBGI18NString& name, bool mandatory, bool wildcards) {
  if (name.IsEmpty()) {
    return mandatory ? NBG_REJECT(kUnicodeSource, "NBSVL013E") : 0;
  }
  if (name.GetCharCount() > kNBGMaxSafeNameLength) {
    return NBG_REJECT(kUnicodeSource, "NBSVL015E", kNBGMaxSafeNameLength);
  }
  const char* utf8 = name.GetUTF8();
  const size_t len = std::strlen(utf8);
  if (const std::string bad = FirstForbidden(utf8, len, wildcards ? kSafeWildSet : kSafeSet);
      !bad.empty()) {
    return NBG_REJECT(kUnicodeSource, "NBSVL014E", bad.c_str());
  }
  if (utf8[0] == ' ' || LastChar(utf8, len) == ' ') {
    return NBG_REJECT(kUnicodeSource, "NBSVL016E", name.GetAscii());
  }
  return 0;
}

int CheckUserNameCharacters(const MuscleString& name) {
  if (const std::string bad = FirstForbidden(name.Cstr(), name.Length(), ""); !bad.empty()) {
    return NBG_REJECT(kByteSource, "NBSVL010E", bad.c_str());
  }
  if (const std::string format = NBGFirstFormatCharacter(name.Cstr(), name.Length());
      !format.empty()) {
    return NBG_REJECT(kByteSource, "NBSVL010E", format.c_str());
  }
  if (NBGBlankAtAnEnd(name.Cstr(), name.Length())) {
    return NBG_REJECT(kByteSource, "NBSVL012E", name.Cstr());
  }
  return 0;
}

int CheckListedName(const MuscleString& name, const char* what, int max_length, bool count_bytes,
                    bool as_user_name) {
  if (const std::string bad = FirstForbidden(name.Cstr(), name.Length(), ""); !bad.empty()) {
    // The controls of every user name's set: a user name's message, as for its other characters.
    if (as_user_name && bad.size() == 1 && std::strchr("\t\r\n\x1f", bad[0]) != nullptr) {
      return NBG_REJECT(kByteSource, "NBSVL010E", bad.c_str());
    }
    return NBG_REJECT(kByteSource, "NBSVL021E", what, bad.c_str());
  }
  if (max_length > 0) {
    // Well-formed UTF-8 by now: a character is a byte that does not continue one.
    size_t length = 0;
    for (uint32_t i = 0; i < name.Length(); ++i) {
      const auto byte = static_cast<unsigned char>(name.Cstr()[i]);
      length += count_bytes || (byte & 0xC0) != 0x80 ? 1 : 0;
    }
    if (length > static_cast<size_t>(max_length)) {
      return NBG_REJECT(kByteSource, "NBSVL020E", what, max_length + 1);
    }
  }
  return 0;
}

int CheckVaultName(const Stringic& name) {
  if (const std::string bad = FirstForbidden(name.Cstr(), name.Length(), ""); !bad.empty()) {
    return NBG_REJECT(kByteSource, "NBSVM044E", bad.c_str());
  }
  if (const std::string format = NBGFirstFormatCharacter(name.Cstr(), name.Length());
      !format.empty()) {
    return NBG_REJECT(kByteSource, "NBSVM044E", format.c_str());
  }
  if (NBGBlankAtAnEnd(name.Cstr(), name.Length())) {
    return NBG_REJECT(kByteSource, "NBSVM044E", "a blank at the start or the end");
  }
  return 0;
}

int CheckNameIsUtf8(const char* text, size_t len, NBGNameKind kind) {
  const size_t at = FirstNotUtf8(text, len);
  if (at == len) {
    return 0;
  }
  const std::string bad(1, text[at]);
  switch (kind) {
    case NBGNameKind::kVault:
      return NBG_REJECT(kByteSource, "NBSVM044E", bad.c_str());
    case NBGNameKind::kSafe:
      return NBG_REJECT(kByteSource, "NBSVL014E", bad.c_str());
    case NBGNameKind::kFolder:
      return NBG_REJECT(kByteSource, "NBSVL002E", bad.c_str());
    case NBGNameKind::kObject:
      return NBG_REJECT(kByteSource, "NBSVL006E", bad.c_str());
    case NBGNameKind::kUser:
      break;
  }
  return NBG_REJECT(kByteSource, "NBSVL010E", bad.c_str());
}

int CheckParameterText(const char* text, size_t len, const char* parameter) {
  if (FirstNotUtf8(text, len) != len) {
    return NBG_REJECT(kByteSource, "GXRPT114E", parameter, "its bytes are not UTF-8 text");
  }
  return 0;
}

int CheckUserName(CNBGI18NString& name, bool mandatory) {
  return CheckUserNameWithSet(name, mandatory, kUserSet);
}

int CheckUserNameEx(CNBGI18NString& name, bool mandatory, bool wildcards) {
  return CheckUserNameWithSet(name, mandatory, wildcards ? kUserStrictWildSet : kUserStrictSet);
}

int CheckUserNameExAscii(const MuscleString& name, bool mandatory, bool wildcards) {
  CNBGI18NString unicode(1, name.Cstr());
  return CheckUserNameEx(unicode, mandatory, wildcards);
}

int CheckUserNameStrict(CNBGI18NString& name, bool mandatory) {
  if (CheckUserName(name, mandatory) == 0) {
    return 0;
  }
  return CheckUserNameEx(name, mandatory, /*wildcards=*/false);
}

int CheckUserNameOrAll(CNBGI18NString& name, bool mandatory) {
  if (CheckUserName(name, mandatory) == 0) {
    return 0;
  }
  const int strict = CheckUserNameEx(name, mandatory, /*wildcards=*/false);
  if (strict == 0) {
    return 0;
  }
  CNBGI18NString all(2, "*");
  return name.Compare(all, /*ignoreCase=*/true, -1, 0) == 0 ? 0 : strict;
}

int CheckPassword(CNBGI18NDestructibleString& password, bool mandatory, bool check_length) {
  if (check_length && password.GetCharCount() > kNBGMaxPasswordLength) {
    return NBG_REJECT(kUnicodeSource, "NBSVL018E", kNBGMaxPasswordLength);
  }
  if (!mandatory || !password.IsEmpty()) {
    return 0;
  }
  return NBG_REJECT(kUnicodeSource, "NBSVL017E");
}

int CheckPasswordAscii(const MuscleString& password, bool mandatory, bool check_length) {
  CNBGI18NDestructibleString unicode(1, password.Cstr());  // wipes itself when it goes
  return CheckPassword(unicode, mandatory, check_length);
}

int CheckRequestReason(CNBGI18NString& reason, bool mandatory) {
  if (reason.GetLength() > kNBGMaxRequestReasonLength) {
    return NBG_REJECT(kUnicodeSource, "NBSVL020E", "Request Reason", kNBGMaxRequestReasonLength);
  }
  if (reason.IsEmpty()) {
    return mandatory ? NBG_REJECT(kUnicodeSource, "NBSVL019E", "Request Reason") : 0;
  }
  return 0;
}

int CheckSearchInAllValues(CNBGI18NString& values, bool mandatory) {
  static constexpr const char* kSubject = "\"Search in all\" values";
  if (values.GetCharCount() > kNBGMaxSearchInAllValuesLength) {
    return NBG_REJECT(kUnicodeSource, "NBSVL020E", kSubject, kNBGMaxSearchInAllValuesLength);
  }
  if (values.IsEmpty()) {
    return mandatory ? NBG_REJECT(kUnicodeSource, "NBSVL019E", kSubject) : 0;
  }
  return 0;
}

int CheckSSHKeyStoreType(int32_t store_type, bool /*unused*/) {
  return store_type == -1 ? NBG_REJECT(kByteSource, "NBSVL019E", "SSH Key Store Type") : 0;
}

// Whether |text| (|len| bytes of well-formed UTF-8) begins or ends with a blank (any Unicode
// white space: the space, a no-break space, an ideographic space): such a name prints as the
// name without it.
bool NBGBlankAtAnEnd(const char* text, size_t len) {
  if (len == 0) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const int32_t length = static_cast<int32_t>(len);
  int32_t at = 0;
  UChar32 first = 0;
  U8_NEXT(bytes, at, length, first);
  at = length;
  UChar32 last = 0;
  U8_PREV(bytes, 0, at, last);
  return u_isUWhiteSpace(first) || u_isUWhiteSpace(last);
}

// The first format character of |text| (|len| bytes of well-formed UTF-8: a zero-width space,
// a byte-order mark, a direction mark, any character of category Cf) as "U+200B", or "": it
// prints as nothing, so a name holding one prints as the name without it.
std::string NBGFirstFormatCharacter(const char* text, size_t len) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const int32_t length = static_cast<int32_t>(len);
  for (int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && u_charType(c) == U_FORMAT_CHAR) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(c));
      return shown;
    }
  }
  return "";
}
