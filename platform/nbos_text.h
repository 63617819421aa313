// Bounded text helpers of the nbos_ layer: copying and formatting, hex, the
// key=value item lists of the vault protocol, list escaping, IPv4 text and
// code-page conversion. Sizes are buffer sizes in bytes including the
// terminating zero; nothing here logs or throws.
//
//   char key[NBOS_KV_MAX + 1], value[NBOS_KV_MAX + 1];
//   for (const char* pos = nullptr;;) {
//     pos = nbos_next_key_value(text, key, sizeof key, value, sizeof value, pos);
//     if (pos == NBOS_KV_FAILED) { /* malformed */ }
//     if (pos == nullptr) { break; }  // that was the last item
//   }
#ifndef PLATFORM_NBOS_TEXT_H_
#define PLATFORM_NBOS_TEXT_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Keys and values copied out of item lists are cut to this many bytes.
inline constexpr size_t NBOS_KV_MAX = 2560;
// Item delimiters of vault protocol texts: the unit separator when the text
// holds one anywhere, else 0xFD.
inline constexpr char NBOS_KV_UNIT_SEPARATOR = '\x1F';
inline constexpr char NBOS_KV_LEGACY_SEPARATOR = '\xFD';
// The reply text begins this many bytes into a reply buffer.
inline constexpr size_t NBOS_REPLY_HEADER_LEN = 16;

// Failure value of nbos_next_key_value: a pointer with all bits set.
inline const char* const NBOS_KV_FAILED = reinterpret_cast<const char*>(~uintptr_t{0});

// Copies at most size - 1 bytes of src, zero-fills the rest of the first
// size - 1 bytes and always writes a zero at dst[size - 1]. size must be >= 1.
// Returns dst.
char* nbos_strncpy(char* dst, const char* src, size_t size);

// Appends src when dst's length is below size, never writing past size - 1
// and always terminating there; otherwise does nothing. Returns dst.
char* nbos_strncat(char* dst, const char* src, size_t size);

// Formats at most size - 1 characters and always terminates. Returns the
// number of characters written, or -1 when size is 0 (nothing written) or the
// text was cut.
int nbos_snprintf(char* buf, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Formats at most size - 1 characters (size first) and always terminates
// (size > 0). Returns 0.
int nbos_sized_sprintf(size_t size, char* buf, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int nbos_sized_vsprintf(size_t size, char* buf, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Writes two upper-case hex digits per byte (high half first) to dst, which
// must hold 2 * count bytes; writes no terminating zero.
void nbos_bin_to_hex(const unsigned char* src, char* dst, size_t count);

// Copies key and value of the item with that index (0 = first) of text, items
// separated by the delimiter string. Key and value are cut to NBOS_KV_MAX
// bytes; a (cut) key or value that does not fit its buffer fails. Returns
// value, or null for a null text, a missing item, an item without "=" or with
// an empty key, or a key/value that does not fit.
char* nbos_get_key_value(const char* text, int index, char* key, size_t key_size, char* value,
                         size_t value_size, const char* delimiter);

// nbos_get_key_value on the text that begins NBOS_REPLY_HEADER_LEN bytes into
// a reply buffer of reply_len bytes (the text ends at its zero byte or at the
// end of the buffer), with the protocol delimiter chosen from that text.
// Null for a null or short buffer.
char* nbos_get_reply_key_value(const char* reply, size_t reply_len, int index, char* key,
                               size_t key_size, char* value, size_t value_size);

// Reads the item at pos (null: the first item) of a protocol text in which
// every item, the last included, ends with the delimiter. key and value may be
// null; when given, the key and value must fit their buffers. Returns the
// position of the next item, null after the last, or NBOS_KV_FAILED.
const char* nbos_next_key_value(const char* whole, char* key, size_t key_size, char* value,
                                size_t value_size, const char* pos);

// Puts a backslash before every backslash and comma. With out null, stores
// the size needed (escaped length + 1) in *size. With out given, *size is the
// size of out; writes the escaped text and leaves *size unchanged. Returns 0,
// or -1 with a text in err (err_size bytes) for a null text or size, or an
// out buffer smaller than needed.
int nbos_escape_list_value(const char* text, char* out, size_t* size, char* err, size_t err_size);

// Returns 1 and rewrites text in place as "%d.%d.%d.%d" when it is a dotted
// IPv4 address (blanks allowed around parts, leading zeros dropped); returns 0
// and leaves text unchanged otherwise.
int nbos_normalize_ipv4(char* text);

// Returns 0 when the name's extension (compared without case) marks contents
// that are compressed already (.zip .cab .jar .chm .jpg .jpeg .gif .png .gz),
// 1 otherwise, also without extension.
int nbos_is_uncompressed_file(const char* name);

// The local code page is UTF-8, so these validate and copy.
// nbos_ansi_to_utf8: returns the bytes written (terminating zero not counted);
// -1 for empty or invalid text, -3 when it does not fit. With dst null and
// dst_size 0 returns the bytes needed without the zero.
int nbos_ansi_to_utf8(const char* src, char* dst, size_t dst_size);
// nbos_utf8_to_ansi: returns the bytes written including the zero; -5 for
// text that is not valid UTF-8, -4 when dst is too small.
int nbos_utf8_to_ansi(const char* src, char* dst, size_t dst_size);

// UTF-8 <-> UTF-16 conversion. src_len -1 takes src up to and including its
// zero. With dst_count 0 returns the units/bytes needed; otherwise the number
// written, or 0 on invalid input or when dst is too small.
int nbos_mb_to_wide(const char* src, int src_len, char16_t* dst, int dst_count);
int nbos_wide_to_mb(const char16_t* src, int src_len, char* dst, int dst_count);

// Decimal parse of a 64-bit integer (strtoll rules, 0 for no number).
int64_t nbos_atoi64(const char* text);

#endif  // PLATFORM_NBOS_TEXT_H_
