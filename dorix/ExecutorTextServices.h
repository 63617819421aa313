// ExecutorTextServices: text helpers of the command executors that the value formatters call.
//
//   char out[64]; char msg[128];
//   int n = utf8_to_ansi_buffer(text, nullptr, 0, msg, sizeof msg);  // bytes needed, or -1
//   request_invalid_reason_text(0x3, 0, nullptr, nullptr, 1, dest);  // dest: 260 zero bytes
//   file_category_type_text(3, dest, "UNKNOWN");                     // "LIST"
#ifndef DORIX_EXECUTORTEXTSERVICES_H_
#define DORIX_EXECUTORTEXTSERVICES_H_

#include <cstddef>
#include <cstdint>

// Size of the destination that request_invalid_reason_text writes into.
inline constexpr size_t kInvalidReasonTextSize = 260;

// Converts the zero-terminated UTF-8 |utf8| through UTF-16 into the local code page: UTF-8,
// unless the running Unicode layer has another configured (a character that code page lacks
// then fails the conversion). Returns the converted length in bytes with
// its terminating zero; with |dest| null and |dest_size| 0 only that length. -1 on failure, with
// the reason in |msg| (|msg_size| bytes, may be null): "Error converting UTF8 buffer to unicode
// buffer" for text that is not UTF-8, "Error converting unicode buffer to Ascii buffer" when the
// conversion fails or |dest| is too small, "Error allocating memory for unicode buffer\n".
int utf8_to_ansi_buffer(const char* utf8, char* dest, size_t dest_size, char* msg, size_t msg_size);

// Writes into |dest| (kInvalidReasonTextSize bytes) the texts of the first two reasons set in
// |reason_bits|, tested in the order 0x1, 0x2, 0x40, 0x10, 0x4, 0x8, 0x20 and joined by " , ",
// or "Unknown reason. Contact your Vault administrator" when none is set. |object_kind|, the two
// names and |wording| are taken for the callers' sake: only the formatter's form (kind 0, no
// names, wording 1) is known, and every form writes those texts.
void request_invalid_reason_text(uint32_t reason_bits, int object_kind, const char* object_name1,
                                 const char* object_name2, int wording, char* dest);

// Copies "TEXT" for type 2, "LIST" for 3, "NUMERIC" for 4, otherwise |default_text|, into
// |dest| (which must hold the text); nothing when |dest| is null.
void file_category_type_text(int category_type, char* dest, const char* default_text);

#endif  // DORIX_EXECUTORTEXTSERVICES_H_
