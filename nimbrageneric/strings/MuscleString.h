// MuscleString: the byte string of the framework.
//
// Zero-terminated text in the local code page with its length. Texts of up to 65 bytes live in a
// 66-byte buffer inside the object; longer texts move to a heap block owned by the string.
// Storage never shrinks and copies never share it. A string is not synchronised.
//
//   MuscleString name("Root\\Safe");
//   name += MuscleString("\\File");
//   MuscleString folder, file;
//   if (name.SplitAtLastSeparator(folder, file) == 0) { ... }
//
// Lengths, positions and limits are unsigned 32-bit; kNoLimit (-1) stands for "no limit" or "to
// the end". Searches return a signed position, -1 when nothing is found or the start lies outside
// the text. The only failure is exhausted memory while growing (reported as -1 where the
// operation returns a status). Nothing here logs or throws.
#ifndef NIMBRAGENERIC_MUSCLESTRING_H_
#define NIMBRAGENERIC_MUSCLESTRING_H_

#include <cstdint>

class MuscleString {
 public:
  // "No limit" for maximum lengths and "to the end" for range ends: the unsigned -1.
  static constexpr uint32_t kNoLimit = UINT32_MAX;
  // Size of the buffer inside every string (text plus terminating zero).
  static constexpr uint32_t kInlineSize = 66;
  // GetTypeCode: the letters C, S, T, R, the C in the most significant byte.
  static constexpr uint32_t kTypeCode = 0x43535452;

  // The bytes of |chars| up to its first zero byte or |max_len| bytes, whichever comes first.
  // A null pointer, an empty text or a |max_len| of 0 gives a string without storage.
  MuscleString(const char* chars = nullptr, uint32_t max_len = kNoLimit);
  MuscleString(const MuscleString& other);
  // The part [start, end) of |other|, clipped as AssignRange clips.
  MuscleString(const MuscleString& other, uint32_t start, uint32_t end);
  virtual ~MuscleString();

  MuscleString& operator=(const MuscleString& other);

  // Serialisable form: the text and its terminating zero, nothing else.
  virtual bool HasFixedSize() const;
  virtual uint32_t GetTypeCode() const;
  virtual uint32_t GetSerializedSize() const;
  // Writes GetSerializedSize() bytes to |out|. Returns 0, or -1 (nothing written) when |out_len|
  // is smaller than that.
  virtual int SerializeTo(uint8_t* out, uint32_t out_len) const;
  // Takes the text up to |in_len| bytes or the first zero byte. Returns 0, or -1 when memory
  // fails (text unchanged).
  virtual int DeserializeFrom(const uint8_t* in, uint32_t in_len);

  // The general path rule: not empty, no leading separator (unless |allow_leading|), no trailing
  // separator (unless |allow_trailing|), no doubled separator (one at the very start passes when
  // a leading one is allowed: a network path), and none of the other slash.
  virtual bool IsValidPath(bool allow_trailing = false, bool allow_leading = false) const;
  // The path separator: the backslash (paths inside a safe).
  virtual char GetSeparator() const;

  // Grows the storage to hold |size| bytes (terminating zero included); see the .cpp for the
  // growth rule. With |keep_text| the text survives the move. Returns 0, or -1 when memory fails
  // (string unchanged). |wipe_old| overwrites the storage that is left with zeros even when this
  // string is not a destructablestring (which always does).
  int EnsureCapacity(uint32_t size, bool keep_text, bool wipe_old = false);
  uint32_t Capacity() const { return capacity_; }

  // Returns 0, or -1 when memory fails (text unchanged).
  int AssignChars(const char* chars, uint32_t max_len = kNoLimit);
  // The bytes [start, end) of |other|; |end| is clipped to other's length. |other| may be this
  // string. Returns 0, or -1 when memory fails (text unchanged).
  int AssignRange(const MuscleString& other, uint32_t start = 0, uint32_t end = kNoLimit);

  uint32_t Length() const { return length_; }
  // The zero-terminated text; valid until the string next changes or dies.
  const char* Cstr() const;

  // Appending changes this string; on exhausted memory it stays unchanged.
  MuscleString& Append(const MuscleString& other);
  MuscleString& operator+=(const MuscleString& other) { return Append(other); }
  MuscleString& AppendChar(char c);
  MuscleString& operator+=(char c) { return AppendChar(c); }
  // Sets this string to |base|, the separator (unless |base| is empty or already ends with it),
  // then |component| unchanged. Either argument may be this string.
  void AppendPath(const MuscleString& base, const MuscleString& component);

  // The operations below build a new string (the empty one when memory fails).
  MuscleString AppendRepeated(const MuscleString& text, uint32_t count) const;
  MuscleString PrependRepeated(const MuscleString& text, uint32_t count) const;
  MuscleString Padded(uint32_t min_length, bool pad_at_end = true, char fill = ' ') const;
  MuscleString Substring(uint32_t start, uint32_t end) const;
  MuscleString Substring(uint32_t start) const;
  MuscleString Mid(uint32_t start, uint32_t count) const;
  // Without leading and trailing blank, tab, line feed and carriage return.
  MuscleString Trim() const;
  // ASCII letters lowered; every other byte unchanged (independent of the locale).
  MuscleString ToLowerCase() const;
  MuscleString WithoutTrailingSeparator() const;
  // Splits at the last separator. Returns -1 (outputs untouched) when there is none or it is the
  // first byte; otherwise 0.
  int SplitAtLastSeparator(MuscleString& out_folder, MuscleString& out_name) const;

  // Searches: byte offsets; -1 when not found or when |start| lies outside the text.
  int IndexOfChar(char c, uint32_t start = 0) const;
  // An empty |text| is found at |start|.
  int IndexOf(const MuscleString& text, uint32_t start = 0) const;
  // The last |c| at or after |start|.
  int LastIndexOfChar(char c, uint32_t start = 0) const;
  // The last occurrence that begins at or before |start| (kNoLimit: Length() - text length).
  // An empty |text| gives Length() - 1.
  int LastIndexOf(const MuscleString& text, uint32_t start = kNoLimit) const;
  int IndexOfFirstNot(char c, uint32_t start = 0) const;
  bool StartsWith(const MuscleString& text, uint32_t position = 0) const;
  bool EndsWith(const MuscleString& text) const;
  uint32_t CountChar(char c) const;
  // Non-overlapping occurrences from the left; 0 for an empty |text|.
  uint32_t CountOf(const MuscleString& text) const;
  // True when every byte occurs in |set| (true for the empty text).
  bool ConsistsOf(const MuscleString& set) const;

  // Case-sensitive, bytes compared as unsigned values.
  bool Equals(const MuscleString& other) const;
  bool operator>(const MuscleString& other) const;

  // Replaces every non-overlapping occurrence of |search| by |replacement|; text written by a
  // replacement is never searched again. Returns the count, or -1 for an empty |search| or when
  // memory fails (text unchanged).
  int ReplaceAll(const MuscleString& search, const MuscleString& replacement);
  // Returns the number of bytes replaced.
  uint32_t ReplaceChar(char c, char replacement);
  // Every run of two or more |c| becomes one; returns the number of bytes removed.
  uint32_t CollapseRuns(char c);
  // Exchanges the texts (heap blocks change owner; inline texts are copied).
  void Swap(MuscleString& other);

  bool IsDigits() const;
  // A minus sign followed only by digits (a lone minus sign counts).
  bool IsNegativeInteger() const;
  // Not empty and without a separator.
  bool IsBareName() const;

 protected:
  // Whether storage this string leaves behind is overwritten with zeros first.
  virtual bool WipesStorage() const { return false; }
  // Zeroes the inline bytes and the storage over its whole capacity; the length becomes 0.
  void WipeStorage();
  // Releases a heap block (wiping it first when asked); the inline buffer is never released.
  void ReleaseStorage(bool wipe);

 private:
  bool IsInline() const { return buffer_ == inline_; }
  // Takes |block| (of |block_size| bytes, holding |new_length| bytes and a zero) as storage.
  void AdoptBlock(char* block, uint32_t block_size, uint32_t new_length);

  char inline_[kInlineSize];
  char* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
};

MuscleString operator+(const MuscleString& a, const MuscleString& b);
MuscleString operator+(const MuscleString& a, const char* b);
MuscleString operator+(const char* a, const MuscleString& b);
MuscleString operator+(const MuscleString& a, char b);

#endif  // NIMBRAGENERIC_MUSCLESTRING_H_
