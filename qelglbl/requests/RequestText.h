// Reading a keyword request text pair by pair. A request text is a run of pairs "number=value"
// each followed by the separator; the separator is 0x1F when the text holds a 0x1F byte
// anywhere, else 0xFD (the two separators that vaults have used).
//
//   RequestPairReader reader(text);
//   std::string_view key, value;
//   int rc;
//   while ((rc = reader.Next(key, value)) > 0) { ... }
//   if (rc < 0) { ...malformed... }
//
// The reader never looks past the text's terminating NUL. The views point into the text, which
// must stay alive and unchanged while they are used.
#ifndef QELGLBL_REQUESTTEXT_H_
#define QELGLBL_REQUESTTEXT_H_

#include <cstddef>
#include <string_view>

inline constexpr char kRequestSeparatorNew = '\x1F';
inline constexpr char kRequestSeparatorOld = '\xFD';

// The separator with which |text| is read.
char RequestSeparatorOf(std::string_view text);

class RequestPairReader {
 public:
  explicit RequestPairReader(const char* text);
  explicit RequestPairReader(std::string_view text);

  // 1 with the next pair in |out_key| and |out_value|; 0 at the end of the text; -1 when the
  // rest of the text is malformed (a pair without "=" or without its separator). After the end
  // or a failure every further call gives the same answer.
  int Next(std::string_view& out_key, std::string_view& out_value);
  // Index of the next pair (0 for the service name).
  size_t PairIndex() const { return pair_index_; }

 private:
  std::string_view text_;
  size_t position_ = 0;
  size_t pair_index_ = 0;
  char separator_;
  bool failed_ = false;
};

#endif  // QELGLBL_REQUESTTEXT_H_
