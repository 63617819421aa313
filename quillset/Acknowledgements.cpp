#include "quillset/Acknowledgements.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct NoticeGroup {
  unsigned bit;
  const char* title;
  const char* lines;
};

constexpr NoticeGroup kGroups[] = {
    {kAckCryptoGroup, "Cryptography:\n",
     "  OpenSSL - Copyright (c) The OpenSSL Project Authors. Licensed under the Apache License "
     "2.0.\n"},
    {kAckTextGroup, "Text, compression and data formats:\n",
     "  ICU - Copyright (c) Unicode, Inc. and others. Licensed under the Unicode License.\n"
     "  Xerces-C++ - Copyright (c) The Apache Software Foundation. Licensed under the Apache "
     "License 2.0.\n"
     "  zlib - Copyright (c) Jean-loup Gailly and Mark Adler. Licensed under the zlib License.\n"
     "  PCRE2 - Copyright (c) University of Cambridge. Licensed under the BSD License.\n"
     "  libmagic (file) - Copyright (c) Ian F. Darwin and others. Licensed under a BSD-style "
     "license.\n"},
};

constexpr char kClosing[] =
    "This product includes software developed by the projects above; their licences apply to "
    "their parts of it.";

}  // namespace

int nbos_build_acknowledgements(unsigned group_mask, char* buffer, size_t* inout_length) {
  if (inout_length == nullptr) {
    return -1;
  }
  std::string text;
  for (const NoticeGroup& group : kGroups) {
    if ((group_mask & group.bit) != 0) {
      text += group.title;
      text += group.lines;
    }
  }
  text += kClosing;
  const size_t room = *inout_length;
  *inout_length = text.size() + 1;
  if (buffer != nullptr && room > 0) {
    const size_t used = strnlen(buffer, room);
    if (used < room) {
      const size_t n = std::min(text.size(), room - used - 1);
      std::memcpy(buffer + used, text.data(), n);
      buffer[used + n] = '\0';
    }
  }
  return 0;
}
