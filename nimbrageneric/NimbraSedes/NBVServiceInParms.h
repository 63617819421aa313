// NBVServiceInParms: the parameter text of one vault request under construction, with the
// count of its parameters. Each parameter is its keyword number in decimal, "=", the value and
// the session's separator; the service name comes first, under keyword 0. Every plain request
// record owns one (empty, from its default constructor) for extra parameters; the session
// transactions manager gives it the session's separator and the vault's version.
//
//   NBVServiceInParms parms("\xFD", &vault_version);
//   const std::string& text = parms.Reserve(22000);
//   parms.AddTextParm(0, "OpenSafe");
//   parms.AddI18NParm(TSSVCKEYWORD_SAFENAME_ASSIGN_CLASS::kNumber, &safe_name, VERSION_7_00);
//   session.Send(text, parms.GetParmsCount());
//
// Unicode values go as UTF-8 to vaults not older than the minimum version the caller names,
// else in the local code page. A non-empty value that does not convert fails with
// NBVaultInputSendException "GXRPT114E" after the keyword number and "=" were written.
//
// The text can hold passwords and keys: it is wiped when the object goes and whenever it moves
// to a larger block. Nothing checks a value for the separator; the session counts separators
// against GetParmsCount(). One object, one thread.
//
// The class lives in nimbrasedesbase, except for the three Unicode adders, which are in
// nimbrasedes (NBVServiceInParmsI18N.cpp): whoever calls them links nimbrasedes.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVSERVICEINPARMS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVSERVICEINPARMS_H_

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "nimbrageneric/util/BINVERSIONINFO.h"

class CNBGI18NString;
class CNBGI18NDestructibleString;

class NBVServiceInParms {
 public:
  static constexpr size_t kSeparatorRoom = 5;
  // Class and source file named by the builder's exceptions.
  static constexpr const char* kClassName = "class NBVServiceInParms";
  static constexpr const char* kSourceFile = "NBVInput";

  NBVServiceInParms() = default;
  // Keeps the first 5 characters of |separator|; |server_version| is not owned.
  NBVServiceInParms(const char* separator, const BINVERSIONINFO* server_version)
      : server_version_(server_version) {
    SetSeparator(separator);
  }
  NBVServiceInParms(const NBVServiceInParms&) = delete;
  NBVServiceInParms& operator=(const NBVServiceInParms&) = delete;
  // Wipes the text.
  virtual ~NBVServiceInParms();

  void SetSeparator(const char* separator) {
    std::memset(separator_, 0, sizeof(separator_));
    if (separator != nullptr) {
      std::memcpy(separator_, separator, ::strnlen(separator, kSeparatorRoom));
    }
  }
  void SetServerVersion(const BINVERSIONINFO* server_version) { server_version_ = server_version; }
  // Reserves room for |n| bytes when |n| is above 0 (the text is unchanged); returns the text,
  // which stays the text to send.
  std::string& Reserve(int64_t n);

  // Only the keyword number's text and "="; no value, no separator, count unchanged.
  void AddKeyword(int32_t keyword);
  // The text (nothing for null).
  void AddTextParm(int32_t keyword, const char* text);
  void AddStringParm(int32_t keyword, const std::string& value);
  // Exactly |len| bytes, unconverted; an empty value for null.
  void AddBufferParm(int32_t keyword, const void* bytes, size_t len);
  // Signed decimal.
  void AddInt64Parm(int32_t keyword, int64_t value);
  // The signed decimal when |present| is non-zero, else an empty value.
  void AddOptionalInt64Parm(int32_t keyword, int64_t value, uint8_t present);
  // "Y" for a non-zero flag, else "N".
  void AddYesNoParm(int32_t keyword, int flag);
  // The signed 32-bit value whose high 16 bits are |high|'s and low 16 bits |low|'s.
  void AddWordPairParm(int32_t keyword, int32_t low, int32_t high);
  // |first| "\" |second| (null texts as empty).
  void AddPairParm(int32_t keyword, const char* first, const char* second);
  // UTF-8 for a vault not older than |min_version|, else the local code page; nothing for null.
  void AddI18NParm(int32_t keyword, CNBGI18NString* value, const BINVERSIONINFO& min_version);
  // The byte mirror when it holds a text, else as AddI18NParm.
  void AddDestructibleStringParm(int32_t keyword, CNBGI18NDestructibleString* value,
                                 const BINVERSIONINFO& min_version);
  // |first| "\" |second|, each as AddI18NParm writes it; an empty value when either is null.
  void AddI18NPairParm(int32_t keyword, CNBGI18NString* first, CNBGI18NString* second,
                       const BINVERSIONINFO& min_version);

  const char* GetSeparator() const { return separator_; }
  const BINVERSIONINFO* GetServerVersion() const { return server_version_; }
  const std::string& GetText() const { return text_; }
  uint32_t GetParmsCount() const { return count_; }

 private:
  // Appends |len| bytes; a text that outgrows its block moves to a larger one and the old
  // block is wiped before it is freed.
  void Append(const char* bytes, size_t len);
  void Append(const char* text) { Append(text, text == nullptr ? 0 : std::strlen(text)); }
  // The separator, and one more parameter.
  void EndParm();
  // The decimal text of a keyword number (the same text as the keyword registry's table).
  static constexpr size_t kKeywordTextSize = 16;
  static void KeywordText(int32_t keyword, char (&out)[kKeywordTextSize]);
  // Between the two texts of a pair.
  static constexpr char kPairSeparator = '\\';
  // True when values go in the local code page: the vault is older than |min_version|.
  bool UsesLocalCodePage(const BINVERSIONINFO& min_version) const;
  // The narrow form of |value|; a non-empty string that yields no text fails with GXRPT114E
  // naming |keyword| and |reason|.
  const char* Narrow(int32_t keyword, CNBGI18NString& value, bool local, const char* reason);

  const BINVERSIONINFO* server_version_ = nullptr;
  std::string text_;
  uint32_t count_ = 0;
  char separator_[kSeparatorRoom + 1] = {};
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVSERVICEINPARMS_H_
