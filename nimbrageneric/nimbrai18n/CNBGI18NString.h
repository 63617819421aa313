// CNBGI18NString: the Unicode string of the system, over an ICU UnicodeString (UTF-16).
//
//   SNBGI18NGlobal::Start(SNBGI18NGlobal());            // once, before any string is used
//   CNBGI18NString name(kI18NEncodingUTF8, "r\xC3\xA9sum\xC3\xA9", 0);
//   name.GetAscii();   // operative code page ("Ascii"; UTF-8 unless one is configured)
//   name.GetUTF8();    // converted on demand, reused until the string changes
//   if (name.Compare(other, /*ignoreCase=*/true, -1, 0) == 0) { ... }   // system-wide equality
//   CNBGI18NString::StopI18N();
//
// Text views (GetAscii, GetUTF8, GetUChars) are owned by the string and stay valid until the
// string changes and is viewed again in that encoding, or dies. Positions and lengths are
// UTF-16 code units (GetCharCount alone counts code points). Each string has its own
// re-entrant lock; an operation on two strings locks the destination first. Every operation
// but Clear throws CNBGI18NWrongUsageException "NBS8N001E" outside SNBGI18NGlobal::Start ..
// StopI18N (the default constructor and the destructor need no started layer either, so
// records may hold strings at any time); all failures are CNBGI18NBaseException family members.
//
// A string made with destructible 1 zeroes every buffer that held its text before reuse or
// release; Clear zeroes the value's storage of any string.
#ifndef NIMBRAGENERIC_NIMBRAI18N_CNBGI18NSTRING_H_
#define NIMBRAGENERIC_NIMBRAI18N_CNBGI18NSTRING_H_

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "nimbrageneric/nimbrai18n/CNBGI18NContainer.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

class I18NSerializedStringBufferHeaderNG;

class CNBGI18NString : public CNBGI18NContainer {
 public:
  // iMaxSize values.
  static constexpr int32_t kNoMaxSize = -1;
  static constexpr int32_t kMaxSizeNotSet = -2;  // also "leave unchanged" for SetMaxSize

  explicit CNBGI18NString(int32_t destructible = 0);
  // Copies the value and the maximum size; the destructible flag is |destructible|'s.
  CNBGI18NString(const CNBGI18NString& source, int32_t destructible = 0);
  // |kind| 1 (operative code page) or 2 (UTF-8). Throws "NBS8N022E" for kinds 3 to 5,
  // "NBS8N003E" for others, "NBS8N021E" for a null |text|.
  CNBGI18NString(int32_t kind, const char* text, int32_t destructible = 0);
  ~CNBGI18NString() override;

  CNBGI18NString& operator=(const CNBGI18NString& source) { return Assign(source); }
  CNBGI18NString& Assign(const CNBGI18NString& source);
  // Stores (copies) operative-code-page text; nothing is converted until another view is asked.
  void AssignAscii(const char* text, int32_t maxSize = kMaxSizeNotSet);
  // |bufferType| 2, 3 (copied) or 6 (used in place: |text| must stay valid and unchanged until
  // the string changes again).
  void AssignAsciiEx(int32_t bufferType, const char* text, int32_t maxSize);
  void AssignUTF8(const char* text, int32_t maxSize = kMaxSizeNotSet);
  // |sync|: converts at once, strictly, so invalid UTF-8 throws "NBS8N202E" here.
  void AssignUTF8Ex(int32_t bufferType, const char* text, int32_t maxSize, bool sync);
  // -2 leaves the maximum size unchanged. The maximum only bounds the plain serialised forms.
  void SetMaxSize(int32_t size);
  int32_t GetMaxSize() const { return iMaxSize; }
  CNBGI18NString& Append(const CNBGI18NString& other);
  // A new, non-destructible string; neither operand changes.
  CNBGI18NString operator+(const CNBGI18NString& other);
  // Empties the string and zeroes its characters. Works before start-up and after shutdown.
  void Clear();

  bool IsEmpty();
  int32_t GetLength();
  const char* GetAscii();
  // The text GetAscii would give, without converting, when the newest text is UTF-8 held as
  // received, the operative code page is UTF-8 and every byte before its zero is below 0x80;
  // null otherwise (then GetAscii converts). The string does not change.
  const char* PeekSevenBitText();
  const char* GetAsciiEx(int32_t bufferType, char* buffer, int32_t size, bool truncate);
  // Writes the operative-code-page text, zero-terminated, into |buffer| of |size| bytes. Too long:
  // cut to size - 1 bytes with |truncate|, else "NBS8N102E" (|buffer| cleared). Returns the
  // string's own Ascii view when it was already current, else null: read |buffer|.
  const char* CopyToAscii(char* buffer, int32_t size, bool truncate);
  const char* GetUTF8();
  const char* GetUTF8Ex(int32_t bufferType, char* buffer, int32_t size);
  const char* CopyToUTF8(char* buffer, int32_t size);
  // The zero-terminated UTF-16 characters of the value.
  const UChar* GetUChars();
  // The ICU locale of a locale identifier (0 English (United States), 1 the machine's
  // default, ... 22 French (Canada)); "NBS8N027E" for others.
  static icu::Locale GetLocale(int32_t id);

  // Text operations (positions in UTF-16 units; start or length -1: "from 0" / "to the end").
  CNBGI18NString& AppendSubstring(const CNBGI18NString& other, int32_t start, int32_t length);
  CNBGI18NString& AssignRight(const CNBGI18NString& other, int32_t start);
  CNBGI18NString& AssignSubstring(const CNBGI18NString& other, int32_t start, int32_t length);
  CNBGI18NString& Truncate(int32_t n);
  CNBGI18NString& ReplaceAll(const CNBGI18NString& find, const CNBGI18NString& replacement);
  int32_t IndexOf(const CNBGI18NString& text, int32_t start = -1, int32_t length = -1,
                  bool caseSensitive = true);
  int32_t LastIndexOf(const CNBGI18NString& text, int32_t start = -1, int32_t length = -1,
                      bool caseSensitive = true);
  void Split(const CNBGI18NString& delimiter, std::vector<CNBGI18NString>& parts, bool keepEmpty);
  // At the last backslash: 0, or -1 (both outputs cleared) when there is none or it is first.
  int32_t SplitPath(CNBGI18NString& folder, CNBGI18NString& name);
  // Collation order: -1, 0 or 1. ignoreCase compares at primary strength (case and accents
  // ignored). |length| -1 compares the whole texts, else at most |length| units of each.
  int32_t Compare(const CNBGI18NString& other, bool ignoreCase = true, int32_t length = -1,
                  int32_t localeId = 0);
  int32_t GetCharCount();
  // strncpy of the UTF-8 view: at most |n| bytes, zero-filled when shorter.
  void CopyToUTF8N(char* buffer, int32_t n);

  // Formatting: the value is a printf-style pattern ("%s" takes a UTF-16 text, "%d", "%ld",
  // "%I64d", "%lld" an integer printed from its low 32 bits with thousands separators); it
  // becomes the formatted text. Returns the result length; "NBS8N030E" when |maxLength| >= 0
  // and the result is longer.
  int32_t SmartSprintf(int32_t maxLength, ...);
  void ConvertSprintfMarkers();
  int32_t ApplyMessageFormat(int32_t maxLength, va_list args);
  // A copy with & " ' < > replaced by their XML entities.
  CNBGI18NString EscapeXml();
  static const char* GetUTF8BOM();
  static const char* GetGenericLocaleName();

  // File helpers: the string holds a path; POSIX calls on its UTF-8 form.
  int32_t CopyFile(CNBGI18NString& destination, bool failIfExists);
  int32_t FileExists();
  FILE* FOpen(const char* mode);
  // Free megabytes of the volume holding the path (-1 on failure); the outputs get free and
  // total megabytes when given.
  int64_t GetDiskFreeSpace(int64_t* outFreeMb, int64_t* outTotalMb);
  int64_t GetFileSize();
  // "w" write (create, no truncation), "a" append, "r" read, "t" write truncated; -1 otherwise.
  int Open(const char* modeLetter);
  int32_t PathStripToRoot();
  // 0, or the errno value.
  int32_t DeleteFile();
  int32_t MoveFile(CNBGI18NString& destination);

  // Stops the layer ("NBS8N015E" when it is not started).
  static void StopI18N();

  // --- Serialised form of the vault protocol (CNBGI18NStringSerialize.cpp) ---
  //
  //   int32_t n = name.Serialize(&peer, {}, CNBGI18NString::UNICODE_HEADER);   // size pass
  //   std::vector<uint8_t> wire(n);
  //   name.Serialize(&peer, wire, CNBGI18NString::UNICODE_HEADER);             // write pass
  //   int32_t taken = other.Deserialize(&peer, received, /*plain=*/false);     // bounded
  //
  // UNICODE_HEADER (peers from 6.00 on): one 0x00 byte for the empty string, else the 27-byte
  // big-endian header record I18NSerializedStringBufferHeaderNG (first byte 0xBA) and the text
  // as UTF-16 little-endian or UTF-8 (with its zero byte). FLAT_ASCII: the operative-code-page
  // text and a zero byte; FLAT_ASCII_FIXED: that text in an area of a fixed size. Sizes of the
  // plain forms are bytes of the operative code page. The header record is a reply record of
  // the protocol value layer, so NBVaultProtocol::Init must have run.
  static constexpr int32_t UNICODE_HEADER = 1;
  static constexpr int32_t HEADER_ONLY = 2;  // accepted when reading only
  static constexpr int32_t FLAT_ASCII = 3;
  static constexpr int32_t FLAT_ASCII_FIXED = 4;

  // Sizes (no |buffer|) or writes (a |buffer| of at least the size) the serialised form for
  // |peer| (null: any version); both passes return the size in bytes. The write pass must
  // follow a size pass of the same string with the same peer version and method, the text
  // unchanged in between ("NBS8N051E", "NBS8N062E", "NBS8N052E", "NBS8N054E"). |maxSize|
  // bounds the plain forms (negative: the string's maximum size, -1 meaning none); |truncate|
  // lets them cut a text that does not fit. UNICODE_HEADER for a peer older than 6.00:
  // "NBS8N053E"; a |buffer| shorter than the size: "NBS8N102E". After a failure |buffer|
  // starts with a zero byte and a new size pass is needed.
  int32_t Serialize(const BINVERSIONINFO* peer, std::span<uint8_t> buffer, int32_t method,
                    int32_t maxSize = -1, bool truncate = false);
  // Reads one serialised string from the start of |source| and returns the bytes it took.
  // |plain|: FLAT_ASCII text (up to its zero byte); else the UNICODE_HEADER form (a first byte
  // 0 empties the string). Nothing beyond |source| is read: a text, header or length that
  // reaches past it fails with CNBGI18NDeserializationException "NBS8N102E". Header faults:
  // "NBS8N055E", "NBS8N058E", "NBS8N060E" (with "NBS8N064E" as its reason), "NBS8N056E".
  int32_t Deserialize(const BINVERSIONINFO* peer, std::span<const uint8_t> source, bool plain);
  // Copies one UNICODE_HEADER string from |source| unchanged into |target| (none: counts only)
  // after checking its header as Deserialize does; both outs get its length (1 for the empty
  // string). The string itself does not change. Returns 0. A |target| too short for it:
  // "NBS8N102E", nothing written.
  int32_t DeserializeToCharArray(const BINVERSIONINFO* peer, std::span<const uint8_t> source,
                                 std::span<uint8_t> target, uint64_t& outConsumed,
                                 uint64_t& outCopied);
  // DeserializeToCharArray without a string: the same checks, copy and failures.
  static void CopySerializedForm(const BINVERSIONINFO* peer, std::span<const uint8_t> source,
                                 std::span<uint8_t> target, uint64_t& outConsumed,
                                 uint64_t& outCopied);
  // The text that Deserialize (not plain) of |source| followed by PeekSevenBitText would give,
  // read in place without a string: "" for the empty form, else the received UTF-8 text when the
  // operative code page is UTF-8, the form is one Deserialize accepts and holds as UTF-8, and
  // every byte before the text's zero is below 0x80; |outTaken| is then what Deserialize
  // would return. Null (|outTaken| 0) in every other case, which Deserialize handles. Never
  // throws; the text lies in |source|.
  static const char* PeekSerializedSevenBitText(const BINVERSIONINFO* peer,
                                                std::span<const uint8_t> source,
                                                int32_t& outTaken);
  // The process-wide switch that sends plain text to every peer; off, and nothing sets it.
  static bool IsPlainSerializationForced() { return bPlainSerializationForced; }

  // Bytes of a path's UTF-8 form the file helpers accept (terminator included).
  static constexpr int32_t kMaxPathBytes = 4096;

 private:
  friend class CNBGI18NDestructibleString;
  friend struct SNBGI18NGlobal;

  // Frees the byte-order mark when the layer stops.
  static void ReleaseUTF8BOM();
  // Destructible strings: grows the value to |units| by hand, so that ICU never frees a
  // storage that still holds the text.
  void EnsureValueCapacity(int32_t units);
  // Drops the value's text and any alias of the UTF-16 buffer (zeroed first when destructible).
  void DetachValue();

  // Started flag and implementation type; every operation but Clear runs it first.
  static void CheckGuards();
  static void CheckImplementationType();
  void CheckBogus();
  // IndexOf (last false) and LastIndexOf (last true) share every step but the search itself.
  int32_t Search(const CNBGI18NString& text, int32_t start, int32_t length, bool caseSensitive,
                 bool last);
  void InvalidateAssistBuffers();
  // Makes the ICU value hold the newest text (takes the lock itself).
  void SyncValue(bool strict = false);
  // REQUIRES: Lock held.
  void SyncValueHeld(bool strict);
  // SyncValue and the bogus check: the common first step of operations that read the value.
  void SyncChecked();
  // REQUIRES: Lock held.
  void SyncHeld();
  void CopyFrom(const CNBGI18NString& source, bool constructing);
  template <class Buffer>
  const char* GetCharView(Buffer* buffer, int32_t bufferType, char* area, int32_t size,
                          bool truncate, bool* outWasCurrent);
  void AssignCharsEx(CNBGI18NCharAssistBuffer* buffer, int32_t bufferType, const char* text,
                     int32_t maxSize);
  // Copies this string's UTF-8 path into |out|; false when it does not fit.
  bool PathBytes(char* out, size_t out_size);

  // The serialised form's workers. REQUIRES: Lock held.
  I18NSerializedStringBufferHeaderNG& SerializedHeader();
  void SerializeFromValue(const BINVERSIONINFO* peer, std::span<uint8_t> buffer);
  void SerializeFromUTF8Buffer(const BINVERSIONINFO* peer, std::span<uint8_t> buffer);
  // |data| holds |bufferLength| bytes: UTF-16 units (encoding 3) or UTF-8 with its zero (2).
  void SerializeUnicodeHeader(const BINVERSIONINFO* peer, std::span<uint8_t> buffer,
                              int32_t encoding, int32_t stringLength, int32_t bufferLength,
                              const void* data);
  int32_t SerializePlain(std::span<uint8_t> buffer, int32_t method, int32_t maxSize, bool truncate);
  // |text| holds the received |textLength| bytes after the header.
  void TakeSerializedText(int32_t encoding, int32_t stringLength, int32_t textLength,
                          uint32_t options, const uint8_t* text);

  static bool bPlainSerializationForced;

  // Set by Serialize for the serialised form; none after construction, Clear and value copies.
  std::unique_ptr<void, void (*)(void*)> pSerializedHeader;
  std::optional<BINVERSIONINFO> pSizedForVersion;
  int32_t iMaxSize = kNoMaxSize;
};

#endif  // NIMBRAGENERIC_NIMBRAI18N_CNBGI18NSTRING_H_
