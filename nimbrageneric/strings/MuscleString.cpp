#include "nimbrageneric/strings/MuscleString.h"

#include <string.h>

#include <algorithm>
#include <new>

namespace {

constexpr char kEmptyText[] = "";

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Storage sizes are 32-bit: a sum that does not fit is treated like exhausted memory.
bool FitsSize(uint64_t size) { return size <= MuscleString::kNoLimit; }

}  // namespace

MuscleString::MuscleString(const char* chars, uint32_t max_len) { AssignChars(chars, max_len); }

MuscleString::MuscleString(const MuscleString& other) { AssignRange(other, 0, kNoLimit); }

MuscleString::MuscleString(const MuscleString& other, uint32_t start, uint32_t end) {
  AssignRange(other, start, end);
}

MuscleString::~MuscleString() { ReleaseStorage(false); }

MuscleString& MuscleString::operator=(const MuscleString& other) {
  AssignRange(other, 0, kNoLimit);
  return *this;
}

bool MuscleString::HasFixedSize() const { return false; }

uint32_t MuscleString::GetTypeCode() const { return kTypeCode; }

uint32_t MuscleString::GetSerializedSize() const { return length_ + 1; }

int MuscleString::SerializeTo(uint8_t* out, uint32_t out_len) const {
  if (out == nullptr || out_len < GetSerializedSize()) {
    return -1;
  }
  memcpy(out, Cstr(), length_ + 1);
  return 0;
}

int MuscleString::DeserializeFrom(const uint8_t* in, uint32_t in_len) {
  return AssignChars(reinterpret_cast<const char*>(in), in_len);
}

bool MuscleString::IsValidPath(bool allow_trailing, bool allow_leading) const {
  if (length_ == 0) {
    return false;
  }
  const char sep = GetSeparator();
  const char* text = Cstr();
  if (!allow_leading && text[0] == sep) {
    return false;
  }
  if (!allow_trailing && text[length_ - 1] == sep) {
    return false;
  }
  // With a leading separator allowed, "\\server" (a network path) must pass.
  for (uint32_t i = allow_leading ? 1 : 0; i + 1 < length_; ++i) {
    if (text[i] == sep && text[i + 1] == sep) {
      return false;
    }
  }
  const char other_slash = sep == '\\' ? '/' : '\\';
  return IndexOfChar(other_slash) < 0;
}

char MuscleString::GetSeparator() const { return '\\'; }

// Growth: a size that fits changes nothing; from no storage a size of up to 66 takes the inline
// buffer; otherwise a heap block of twice the size once a buffer exists (so repeated appends
// rarely reallocate), of exactly the size when none exists yet.
int MuscleString::EnsureCapacity(uint32_t size, bool keep_text, bool wipe_old) {
  if (size <= capacity_) {
    return 0;
  }
  if (buffer_ == nullptr && size <= kInlineSize) {
    buffer_ = inline_;
    capacity_ = kInlineSize;
    inline_[0] = '\0';
    length_ = 0;
    return 0;
  }
  uint32_t new_capacity = size;
  if (buffer_ != nullptr && size <= kNoLimit / 2) {
    new_capacity = size * 2;
  }
  char* block = new (std::nothrow) char[new_capacity];
  if (block == nullptr) {
    return -1;
  }
  uint32_t new_length = 0;
  if (keep_text && buffer_ != nullptr) {
    memcpy(block, buffer_, length_ + 1);
    new_length = length_;
  } else {
    block[0] = '\0';
  }
  ReleaseStorage(wipe_old || WipesStorage());
  AdoptBlock(block, new_capacity, new_length);
  return 0;
}

void MuscleString::AdoptBlock(char* block, uint32_t block_size, uint32_t new_length) {
  buffer_ = block;
  capacity_ = block_size;
  length_ = new_length;
}

void MuscleString::ReleaseStorage(bool wipe) {
  if (wipe) {
    if (buffer_ != nullptr && !IsInline()) {
      explicit_bzero(buffer_, capacity_);
    }
    // The inline bytes may still hold an earlier, shorter text.
    explicit_bzero(inline_, sizeof(inline_));
  }
  if (buffer_ != nullptr && !IsInline()) {
    delete[] buffer_;
  }
  buffer_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

void MuscleString::WipeStorage() {
  if (buffer_ != nullptr && !IsInline()) {
    explicit_bzero(buffer_, capacity_);
  }
  explicit_bzero(inline_, sizeof(inline_));
  length_ = 0;
}

int MuscleString::AssignChars(const char* chars, uint32_t max_len) {
  size_t len = chars == nullptr ? 0 : strnlen(chars, max_len);
  if (!FitsSize(static_cast<uint64_t>(len) + 1)) {
    return -1;
  }
  if (len == 0) {
    if (buffer_ != nullptr) {
      buffer_[0] = '\0';
    }
    length_ = 0;
    return 0;
  }
  const uint32_t n = static_cast<uint32_t>(len);
  // |chars| may point into this string's own storage: then it already fits and nothing moves.
  if (EnsureCapacity(n + 1, false) != 0) {
    return -1;
  }
  memmove(buffer_, chars, n);
  buffer_[n] = '\0';
  length_ = n;
  return 0;
}

int MuscleString::AssignRange(const MuscleString& other, uint32_t start, uint32_t end) {
  end = std::min(end, other.length_);
  if (start >= end) {
    if (buffer_ != nullptr) {
      buffer_[0] = '\0';
    }
    length_ = 0;
    return 0;
  }
  const uint32_t n = end - start;
  // When |other| is this string the range fits the current storage, so nothing is released
  // before the (overlapping) copy.
  if (EnsureCapacity(n + 1, false) != 0) {
    return -1;
  }
  memmove(buffer_, other.buffer_ + start, n);
  buffer_[n] = '\0';
  length_ = n;
  return 0;
}

const char* MuscleString::Cstr() const { return buffer_ == nullptr ? kEmptyText : buffer_; }

MuscleString& MuscleString::Append(const MuscleString& other) {
  if (other.length_ == 0) {
    return *this;
  }
  const uint32_t added = other.length_;
  if (!FitsSize(static_cast<uint64_t>(length_) + added + 1) ||
      EnsureCapacity(length_ + added + 1, true) != 0) {
    return *this;
  }
  // After growing, this string's own text has moved: read it from the new storage.
  const char* source = &other == this ? buffer_ : other.buffer_;
  memmove(buffer_ + length_, source, added);
  length_ += added;
  buffer_[length_] = '\0';
  return *this;
}

MuscleString& MuscleString::AppendChar(char c) {
  if (!FitsSize(static_cast<uint64_t>(length_) + 2) || EnsureCapacity(length_ + 2, true) != 0) {
    return *this;
  }
  buffer_[length_++] = c;
  buffer_[length_] = '\0';
  return *this;
}

void MuscleString::AppendPath(const MuscleString& base, const MuscleString& component) {
  if (&component == this) {
    const MuscleString saved(component);
    AppendPath(base, saved);
    return;
  }
  if (&base != this && AssignRange(base, 0, kNoLimit) != 0) {
    return;
  }
  const char sep = GetSeparator();
  if (length_ > 0 && buffer_[length_ - 1] != sep) {
    AppendChar(sep);
  }
  Append(component);
}

MuscleString MuscleString::AppendRepeated(const MuscleString& text, uint32_t count) const {
  MuscleString result;
  const uint64_t total = length_ + static_cast<uint64_t>(count) * text.length_;
  if (!FitsSize(total + 1) || result.EnsureCapacity(static_cast<uint32_t>(total + 1), false) != 0) {
    return MuscleString();
  }
  result.Append(*this);
  for (uint32_t i = 0; i < count && text.length_ > 0; ++i) {
    result.Append(text);
  }
  return result;
}

MuscleString MuscleString::PrependRepeated(const MuscleString& text, uint32_t count) const {
  MuscleString result;
  const uint64_t total = length_ + static_cast<uint64_t>(count) * text.length_;
  if (!FitsSize(total + 1) || result.EnsureCapacity(static_cast<uint32_t>(total + 1), false) != 0) {
    return MuscleString();
  }
  for (uint32_t i = 0; i < count && text.length_ > 0; ++i) {
    result.Append(text);
  }
  result.Append(*this);
  return result;
}

MuscleString MuscleString::Padded(uint32_t min_length, bool pad_at_end, char fill) const {
  if (length_ >= min_length) {
    return *this;
  }
  const char fill_text[2] = {fill, '\0'};
  const MuscleString pad(fill_text);
  const uint32_t count = min_length - length_;
  return pad_at_end ? AppendRepeated(pad, count) : PrependRepeated(pad, count);
}

MuscleString MuscleString::Substring(uint32_t start, uint32_t end) const {
  return MuscleString(*this, start, end);
}

MuscleString MuscleString::Substring(uint32_t start) const {
  return MuscleString(*this, start, kNoLimit);
}

MuscleString MuscleString::Mid(uint32_t start, uint32_t count) const {
  const uint64_t end = static_cast<uint64_t>(start) + count;
  return MuscleString(*this, start, FitsSize(end) ? static_cast<uint32_t>(end) : kNoLimit);
}

MuscleString MuscleString::Trim() const {
  uint32_t begin = 0;
  uint32_t end = length_;
  while (begin < end && IsTrimmed(buffer_[begin])) {
    ++begin;
  }
  while (end > begin && IsTrimmed(buffer_[end - 1])) {
    --end;
  }
  return MuscleString(*this, begin, end);
}

MuscleString MuscleString::ToLowerCase() const {
  MuscleString result(*this);
  for (uint32_t i = 0; i < result.length_; ++i) {
    char& c = result.buffer_[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return result;
}

MuscleString MuscleString::WithoutTrailingSeparator() const {
  if (length_ > 0 && buffer_[length_ - 1] == GetSeparator()) {
    return MuscleString(*this, 0, length_ - 1);
  }
  return *this;
}

int MuscleString::SplitAtLastSeparator(MuscleString& out_folder, MuscleString& out_name) const {
  const int last = LastIndexOfChar(GetSeparator(), 0);
  if (last <= 0) {
    return -1;
  }
  const uint32_t at = static_cast<uint32_t>(last);
  // Either output may be this string: take the name before the folder overwrites the text.
  const MuscleString name(*this, at + 1, kNoLimit);
  out_folder.AssignRange(*this, 0, at);
  out_name = name;
  return 0;
}

int MuscleString::IndexOfChar(char c, uint32_t start) const {
  if (start >= length_) {
    return -1;
  }
  const void* found = memchr(buffer_ + start, c, length_ - start);
  return found == nullptr ? -1 : static_cast<int>(static_cast<const char*>(found) - buffer_);
}

int MuscleString::IndexOf(const MuscleString& text, uint32_t start) const {
  if (start >= length_) {
    return -1;
  }
  if (text.length_ == 0) {
    return static_cast<int>(start);
  }
  for (uint32_t i = start; i + text.length_ <= length_; ++i) {
    if (memcmp(buffer_ + i, text.buffer_, text.length_) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int MuscleString::LastIndexOfChar(char c, uint32_t start) const {
  if (start >= length_) {
    return -1;
  }
  for (uint32_t i = length_; i > start; --i) {
    if (buffer_[i - 1] == c) {
      return static_cast<int>(i - 1);
    }
  }
  return -1;
}

int MuscleString::LastIndexOf(const MuscleString& text, uint32_t start) const {
  if (text.length_ > length_) {
    return -1;
  }
  if (text.length_ == 0) {
    return static_cast<int>(length_) - 1;
  }
  if (start == kNoLimit) {
    start = length_ - text.length_;
  }
  if (start >= length_) {
    return -1;
  }
  // An occurrence that begins at |start| must still fit in the text.
  start = std::min(start, length_ - text.length_);
  for (uint32_t i = start + 1; i > 0; --i) {
    if (memcmp(buffer_ + i - 1, text.buffer_, text.length_) == 0) {
      return static_cast<int>(i - 1);
    }
  }
  return -1;
}

int MuscleString::IndexOfFirstNot(char c, uint32_t start) const {
  for (uint32_t i = start; i < length_; ++i) {
    if (buffer_[i] != c) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool MuscleString::StartsWith(const MuscleString& text, uint32_t position) const {
  if (position > length_ || text.length_ > length_ - position) {
    return false;
  }
  return text.length_ == 0 || memcmp(buffer_ + position, text.buffer_, text.length_) == 0;
}

bool MuscleString::EndsWith(const MuscleString& text) const {
  if (text.length_ > length_) {
    return false;
  }
  return StartsWith(text, length_ - text.length_);
}

uint32_t MuscleString::CountChar(char c) const {
  uint32_t count = 0;
  for (uint32_t i = 0; i < length_; ++i) {
    count += buffer_[i] == c ? 1 : 0;
  }
  return count;
}

uint32_t MuscleString::CountOf(const MuscleString& text) const {
  if (text.length_ == 0) {
    return 0;
  }
  uint32_t count = 0;
  for (int at = IndexOf(text, 0); at >= 0;
       at = IndexOf(text, static_cast<uint32_t>(at) + text.length_)) {
    ++count;
  }
  return count;
}

bool MuscleString::ConsistsOf(const MuscleString& set) const {
  for (uint32_t i = 0; i < length_; ++i) {
    if (set.IndexOfChar(buffer_[i]) < 0) {
      return false;
    }
  }
  return true;
}

bool MuscleString::Equals(const MuscleString& other) const {
  if (&other == this) {
    return true;
  }
  return length_ == other.length_ && (length_ == 0 || memcmp(buffer_, other.buffer_, length_) == 0);
}

bool MuscleString::operator>(const MuscleString& other) const {
  if (&other == this) {
    return false;
  }
  // memcmp compares as unsigned bytes; on a common prefix the longer text sorts after.
  const uint32_t common = std::min(length_, other.length_);
  const int diff = common == 0 ? 0 : memcmp(buffer_, other.buffer_, common);
  return diff > 0 || (diff == 0 && length_ > other.length_);
}

int MuscleString::ReplaceAll(const MuscleString& search, const MuscleString& replacement) {
  if (search.length_ == 0) {
    return -1;
  }
  if (search.Equals(replacement)) {
    return static_cast<int>(CountOf(search));
  }
  // Both texts may be this string itself, which the edit below overwrites.
  if (&search == this || &replacement == this) {
    const MuscleString s(search);
    const MuscleString r(replacement);
    return ReplaceAll(s, r);
  }
  const uint32_t s_len = search.length_;
  const uint32_t r_len = replacement.length_;

  if (r_len > s_len) {
    const uint32_t count = CountOf(search);
    if (count == 0) {
      return 0;
    }
    const uint64_t needed = length_ + static_cast<uint64_t>(r_len - s_len) * count + 1;
    if (!FitsSize(needed)) {
      return -1;
    }
    // A result that still fits the inline buffer is built on the stack and copied back, so
    // short texts stay off the heap; a heap block never shrinks.
    char stack_block[kInlineSize];
    const bool use_inline = IsInline() && needed <= kInlineSize;
    const uint32_t block_size =
        use_inline ? kInlineSize : std::max(static_cast<uint32_t>(needed), capacity_);
    char* block = use_inline ? stack_block : new (std::nothrow) char[block_size];
    if (block == nullptr) {
      return -1;
    }
    uint32_t from = 0;
    uint32_t out = 0;
    for (int at = IndexOf(search, 0); at >= 0; at = IndexOf(search, from)) {
      const uint32_t pos = static_cast<uint32_t>(at);
      memcpy(block + out, buffer_ + from, pos - from);
      out += pos - from;
      memcpy(block + out, replacement.buffer_, r_len);
      out += r_len;
      from = pos + s_len;
    }
    memcpy(block + out, buffer_ + from, length_ - from);
    out += length_ - from;
    block[out] = '\0';
    if (use_inline) {
      memcpy(inline_, stack_block, out + 1);
      length_ = out;
      if (WipesStorage()) {
        explicit_bzero(stack_block, sizeof(stack_block));
      }
    } else {
      ReleaseStorage(WipesStorage());
      AdoptBlock(block, block_size, out);
    }
    return static_cast<int>(count);
  }

  // Shrinking or equal lengths: edit in place, moving each stretch left by the shrinkage so far.
  int count = 0;
  uint32_t out = 0;
  uint32_t from = 0;
  for (int at = IndexOf(search, 0); at >= 0; at = IndexOf(search, from)) {
    const uint32_t pos = static_cast<uint32_t>(at);
    if (out != from) {
      memmove(buffer_ + out, buffer_ + from, pos - from);
    }
    out += pos - from;
    memcpy(buffer_ + out, replacement.buffer_ == nullptr ? kEmptyText : replacement.buffer_, r_len);
    out += r_len;
    from = pos + s_len;
    ++count;
  }
  if (count == 0) {
    return 0;
  }
  memmove(buffer_ + out, buffer_ + from, length_ - from + 1);
  length_ = out + (length_ - from);
  return count;
}

uint32_t MuscleString::ReplaceChar(char c, char replacement) {
  if (c == replacement || buffer_ == nullptr) {
    return 0;
  }
  uint32_t count = 0;
  for (uint32_t i = 0; i < length_; ++i) {
    if (buffer_[i] == c) {
      buffer_[i] = replacement;
      ++count;
    }
  }
  return count;
}

uint32_t MuscleString::CollapseRuns(char c) {
  if (buffer_ == nullptr) {
    return 0;
  }
  uint32_t out = 0;
  for (uint32_t i = 0; i < length_; ++i) {
    if (buffer_[i] == c && out > 0 && buffer_[out - 1] == c) {
      continue;
    }
    buffer_[out++] = buffer_[i];
  }
  const uint32_t removed = length_ - out;
  length_ = out;
  buffer_[length_] = '\0';
  return removed;
}

void MuscleString::Swap(MuscleString& other) {
  if (&other == this) {
    return;
  }
  if (IsInline() && other.IsInline()) {
    const uint32_t span = std::max(length_, other.length_) + 1;
    for (uint32_t i = 0; i < span; ++i) {
      std::swap(inline_[i], other.inline_[i]);
    }
  } else if (IsInline()) {
    // The other's block (or its lack of one) comes here; this inline text goes there.
    memcpy(other.inline_, inline_, length_ + 1);
    buffer_ = other.buffer_;
    capacity_ = other.capacity_;
    other.buffer_ = other.inline_;
    other.capacity_ = kInlineSize;
  } else if (other.IsInline()) {
    memcpy(inline_, other.inline_, other.length_ + 1);
    other.buffer_ = buffer_;
    other.capacity_ = capacity_;
    buffer_ = inline_;
    capacity_ = kInlineSize;
  } else {
    std::swap(buffer_, other.buffer_);
    std::swap(capacity_, other.capacity_);
  }
  std::swap(length_, other.length_);
}

bool MuscleString::IsDigits() const {
  for (uint32_t i = 0; i < length_; ++i) {
    if (!IsDigit(buffer_[i])) {
      return false;
    }
  }
  return true;
}

bool MuscleString::IsNegativeInteger() const {
  if (length_ == 0 || buffer_[0] != '-') {
    return false;
  }
  for (uint32_t i = 1; i < length_; ++i) {
    if (!IsDigit(buffer_[i])) {
      return false;
    }
  }
  return true;
}

bool MuscleString::IsBareName() const { return length_ > 0 && IndexOfChar(GetSeparator()) < 0; }

MuscleString operator+(const MuscleString& a, const MuscleString& b) {
  MuscleString result(a);
  result.Append(b);
  return result;
}

MuscleString operator+(const MuscleString& a, const char* b) { return a + MuscleString(b); }

MuscleString operator+(const char* a, const MuscleString& b) { return MuscleString(a) + b; }

MuscleString operator+(const MuscleString& a, char b) {
  MuscleString result(a);
  result.AppendChar(b);
  return result;
}
