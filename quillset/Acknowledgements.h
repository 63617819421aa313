// The notices of the outside libraries that quillset is built with, shown by "/ACKS".
//
//   size_t length = 0;
//   nbos_build_acknowledgements(0xFFFF, nullptr, &length);   // the size the text needs
//   std::vector<char> text(length, '\0');
//   nbos_build_acknowledgements(0xFFFF, text.data(), &length);
#ifndef QUILLSET_ACKNOWLEDGEMENTS_H_
#define QUILLSET_ACKNOWLEDGEMENTS_H_

#include <cstddef>

inline constexpr unsigned kAckCryptoGroup = 1;  // cryptography
inline constexpr unsigned kAckTextGroup = 2;    // text, compression and data formats

// For each group whose bit is in |group_mask|, its title and notice lines, then the closing
// notice. Returns 0 and sets |*inout_length| to the length of that text plus its zero. With a
// null |buffer| only the length is computed; otherwise the text is appended to the zero-
// terminated text in |buffer|, never writing more than the |*inout_length| bytes passed in.
// -1 when |inout_length| is null.
int nbos_build_acknowledgements(unsigned group_mask, char* buffer, size_t* inout_length);

#endif  // QUILLSET_ACKNOWLEDGEMENTS_H_
