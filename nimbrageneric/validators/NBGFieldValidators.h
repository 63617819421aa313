// The field validators that the parameter checks of the request records run before a request
// goes to the vault. Each checks one value; when it rejects it, it records the coded message
// ("NBSVL001E" to "NBSVL020E") in the thread's CNBGError and returns the message's (negative)
// number; an accepted value gives 0. Nothing is thrown.
//
//   int rc = CheckSafeNameI18N(parms.GetSafeNameI18N(), /*mandatory=*/true, /*wildcards=*/false);
//   if (rc < 0) { return rc; }   // CNBGError::Current() holds "NBSVL013E" ... "NBSVL016E"
//
// "mandatory": an empty value is rejected; "wildcards": "*" is accepted in safe and user names.
// Folder, object, safe and user names never take a control character or bytes that are not
// well-formed UTF-8: the invalid-characters message quotes the first such byte. Vault and user
// names take no format character (category Cf, quoted as "U+200B") and no blank at either end
// either: such a name prints as another.
// Unicode values are measured in code points unless a comment says UTF-16 units; character
// tests run on their UTF-8 bytes; a message that quotes a Unicode value quotes its local
// code-page text. The Unicode values are taken by non-const reference only because the string
// class fills its conversion views on read; the values are not changed.
#ifndef NIMBRAGENERIC_NBGFIELDVALIDATORS_H_
#define NIMBRAGENERIC_NBGFIELDVALIDATORS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"

// The limits that the length messages print.
inline constexpr int kNBGMaxFolderNameLength = 170;
inline constexpr int kNBGMaxObjectFullNameLength = 170;
inline constexpr int kNBGMaxSafeNameLength = 28;
inline constexpr int kNBGMaxUserNameLength = 128;
inline constexpr int kNBGMaxPasswordLength = 39;
inline constexpr int kNBGMaxRequestReasonLength = 3699;
inline constexpr int kNBGMaxSearchInAllValuesLength = 500;

// Folder paths below "Root" (at most 170 bytes): NBSVL001E to NBSVL004E.
int CheckFolderName(const CNBGVaultFileName& name, bool mandatory);
int CheckFolderNameI18N(CNBGI18NString& name, bool mandatory);
// An object name in |folder|: name + "\" + folder at most 170 bytes: NBSVL005E to NBSVL008E.
int CheckObjectName(const MuscleString& name, const MuscleString& folder, bool mandatory);
int CheckObjectNameI18N(CNBGI18NString& name, CNBGI18NString& folder, bool mandatory);
// At most 28 characters, no ".": NBSVL013E to NBSVL016E.
int CheckSafeName(const Stringic& name, bool mandatory, bool wildcards);
int CheckSafeNameI18N(CNBGI18NString& name, bool mandatory, bool wildcards);
// Only the characters of a user name that no vault takes: a control character, bytes that are
// not well-formed UTF-8 or a format character (NBSVL010E), or a blank at the start or the end
// (NBSVL012E); for names whose other rules are the vault's to apply.
int CheckUserNameCharacters(const MuscleString& name);
// A name of the vault's own lists that no other rule checks here (a group, a file category, a
// network area, a location), |what| naming it in the messages: a control character or bytes
// that are not well-formed UTF-8 give NBSVL021E; with |max_length| above 0, a name longer than
// that many characters (bytes with |count_bytes|, for a name the vault keeps as narrow text)
// gives NBSVL020E. The vault's own rules on the name stay the vault's. A name checked as a user
// name is (a group's, whose record refuses ":" as a user name's does) gives NBSVL010E, as that
// check would, when the first character refused is one that a user name never holds (TAB, CR,
// LF, 0x1F); |as_user_name| says so.
int CheckListedName(const MuscleString& name, const char* what, int max_length, bool count_bytes,
                    bool as_user_name = false);
// A vault name takes any printable character, but no control character, no bytes that are not
// well-formed UTF-8, no format character and no blank at the start or the end: NBSVM044E. Its
// emptiness and length are the registry's and the
// statement's to check.
int CheckVaultName(const Stringic& name);
// The kinds of name whose invalid-characters message CheckNameIsUtf8 gives.
enum class NBGNameKind { kVault, kSafe, kFolder, kObject, kUser };
// The first byte of |text| (|len| bytes) that is not part of well-formed UTF-8, refused with
// the invalid-characters message of |kind| (NBSVM044E, NBSVL014E, NBSVL002E, NBSVL006E,
// NBSVL010E) quoting it, or 0: for a name given as UTF-8 whose own rule sees only its Unicode
// form, where that byte is U+FFFD already.
int CheckNameIsUtf8(const char* text, size_t len, NBGNameKind kind);
// A text or secret parameter's value (|len| bytes): bytes that are not well-formed UTF-8 would
// each become U+FFFD in a request, two values reading as one. GXRPT114E names |parameter| and
// never quotes the value, which may be a secret.
int CheckParameterText(const char* text, size_t len, const char* parameter);
// The two ways a vault or user name prints as another, for a tool that says why in its own
// words: whether |text| (|len| bytes of well-formed UTF-8) begins or ends with a blank (any
// Unicode white space), and its first format character (category Cf: a zero-width space, a
// byte-order mark) as "U+200B", or "".
bool NBGBlankAtAnEnd(const char* text, size_t len);
std::string NBGFirstFormatCharacter(const char* text, size_t len);
// At most 128 characters: NBSVL009E to NBSVL012E. CheckUserName allows "/", the Ex forms
// do not.
int CheckUserName(CNBGI18NString& name, bool mandatory);
int CheckUserNameEx(CNBGI18NString& name, bool mandatory, bool wildcards);
int CheckUserNameExAscii(const MuscleString& name, bool mandatory, bool wildcards);
// CheckUserName, and when it rejects, the result of CheckUserNameEx without wildcards (whose
// message then follows the first one in the error object).
int CheckUserNameStrict(CNBGI18NString& name, bool mandatory);
// As CheckUserNameStrict, and a lone "*" is accepted as well.
int CheckUserNameOrAll(CNBGI18NString& name, bool mandatory);
// With |check_length|, at most 39 characters: NBSVL017E, NBSVL018E.
int CheckPassword(CNBGI18NDestructibleString& password, bool mandatory, bool check_length);
int CheckPasswordAscii(const MuscleString& password, bool mandatory, bool check_length);
// At most 3,699 UTF-16 units: NBSVL019E, NBSVL020E.
int CheckRequestReason(CNBGI18NString& reason, bool mandatory);
// At most 500 characters: NBSVL019E, NBSVL020E.
int CheckSearchInAllValues(CNBGI18NString& values, bool mandatory);
// -1 (not set) gives NBSVL019E; |unused| is there for callers that pass a mandatory flag.
int CheckSSHKeyStoreType(int32_t store_type, bool unused = false);

#endif  // NIMBRAGENERIC_NBGFIELDVALIDATORS_H_
