// Names, serial-number texts and the "\U" escapes of request texts.
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TSPKI/tspki_cert.h"
#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_encoding.h"

namespace {

template <typename... Args>
void Message(char* msg, size_t msg_size, const char* format, Args... args) {
  if (msg != nullptr && msg_size > 0) {
    std::snprintf(msg, msg_size, format, args...);
  }
}

struct Entry {
  std::string type;
  std::string value;
};

// Appends one UTF-8 encoded code unit; false for a surrogate half, which is no character.
bool AppendUtf8(std::string& out, unsigned int unit) {
  if (unit >= 0xD800 && unit <= 0xDFFF) {
    return false;
  }
  if (unit < 0x80) {
    out += static_cast<char>(unit);
  } else if (unit < 0x800) {
    out += static_cast<char>(0xC0 | (unit >> 6));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  }
  return true;
}

// Reads a hexadecimal number from two characters, stopping at the first that is no digit.
unsigned int HexPair(const char* p) {
  unsigned int value = 0;
  for (int i = 0; i < 2; ++i) {
    const char c = p[i];
    unsigned int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned int>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned int>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned int>(c - 'A' + 10);
    } else {
      break;
    }
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

int TSPKI_NameNew(X509_NAME** out_name) {
  if (out_name == nullptr) {
    return TSPKI_E_INVALID;
  }
  *out_name = X509_NAME_new();
  return *out_name != nullptr ? TSPKI_OK : TSPKI_E_OPENSSL;
}

int TSPKI_NameFree(X509_NAME** name) {
  if (name == nullptr) {
    return TSPKI_E_INVALID;
  }
  X509_NAME_free(*name);
  *name = nullptr;
  return TSPKI_OK;
}

int TSPKI_NameFromText(const char* text, X509_NAME* name, char* msg, size_t msg_size) {
  if (text == nullptr || name == nullptr || msg == nullptr) {
    return TSPKI_E_INVALID;
  }
  if (msg_size > 0) {
    msg[0] = '\0';
  }
  // Split first: a malformed text adds nothing to the name.
  std::vector<Entry> entries;
  const char* p = text;
  while (*p != '\0') {
    Entry entry;
    while (*p != '\0' && *p != '=') {
      if (*p == '\\') {
        ++p;
        if (*p == '\0') {
          break;
        }
      }
      entry.type += *p++;
    }
    if (*p != '=' || p[1] == '\0') {
      Message(msg, msg_size, "Error while parsing type of entry number %d\n",
              static_cast<int>(entries.size()));
      return TSPKI_E_SUBJECT_TEXT;
    }
    ++p;
    while (*p != '\0' && *p != ',') {
      if (*p == '\\') {
        ++p;
        if (*p == '\0') {
          Message(msg, msg_size, "%s",
                  "Incorrect subject string. Escape character found in the end of the string.");
          return TSPKI_E_SUBJECT_TEXT;
        }
      }
      entry.value += *p++;
    }
    if (*p == ',') {
      ++p;
    }
    entries.push_back(std::move(entry));
  }
  for (const Entry& entry : entries) {
    const int nid = OBJ_txt2nid(entry.type.c_str());
    if (nid == NID_undef) {
      ERR_clear_error();
      Message(msg, msg_size, "Subject attribute %s has no known name id, skipped\n",
              entry.type.c_str());
      continue;
    }
    if (entry.value.empty()) {
      Message(msg, msg_size, "No value provided for subject attribute %s, skipped\n",
              entry.type.c_str());
      continue;
    }
    // Position 0: each entry becomes a new first RDN, which undoes the reversed order of the
    // printed text. The local code page is UTF-8, so the values are UTF-8.
    if (X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(entry.value.c_str()), -1,
                                   0, -1) != 1) {
      ERR_clear_error();
      Message(msg, msg_size, "Unable to add subject entry %s to subjet name\n", entry.type.c_str());
      return TSPKI_E_OPENSSL;
    }
  }
  return TSPKI_OK;
}

int TSPKI_NameToDer(X509_NAME* name, unsigned char* out, int* in_out_len, char* msg) {
  (void)msg;
  if (name == nullptr || in_out_len == nullptr) {
    return TSPKI_E_INVALID;
  }
  const int len = i2d_X509_NAME(name, nullptr);
  if (len <= 0) {
    ERR_clear_error();
    return TSPKI_E_OPENSSL;
  }
  if (out != nullptr) {
    if (*in_out_len < len) {
      *in_out_len = len;
      return TSPKI_E_BUFFER_SMALL;
    }
    unsigned char* cursor = out;
    if (i2d_X509_NAME(name, &cursor) != len) {
      ERR_clear_error();
      return TSPKI_E_OPENSSL;
    }
  }
  *in_out_len = len;
  return TSPKI_OK;
}

int TSPKI_HexToBytes(const char* text, int text_len, unsigned char* out, int* out_len, int flags,
                     char* msg, size_t msg_size) {
  if (text == nullptr || out_len == nullptr || msg == nullptr || text_len <= 0 ||
      text_len % 2 != 0) {
    return TSPKI_E_INVALID;
  }
  *out_len = text_len / 2;
  if (out == nullptr) {
    return TSPKI_OK;
  }
  if ((flags & 1) == 0) {
    tscrypto_hex_decode(text, out, static_cast<size_t>(*out_len));
    return TSPKI_OK;
  }
  char* reversed = static_cast<char*>(std::malloc(static_cast<size_t>(text_len)));
  if (reversed == nullptr) {
    Message(msg, msg_size, "%s", "Failed to allocate memory for temporary reversed string.");
    return TSPKI_E_MEMORY;
  }
  // The two-character groups last first: "A0FF" becomes "FFA0".
  for (int i = 0; i < text_len; i += 2) {
    reversed[i] = text[text_len - 2 - i];
    reversed[i + 1] = text[text_len - 1 - i];
  }
  tscrypto_hex_decode(reversed, out, static_cast<size_t>(*out_len));
  OPENSSL_cleanse(reversed, static_cast<size_t>(text_len));
  std::free(reversed);
  return TSPKI_OK;
}

int TSPKI_DecodeUnicodeEscapes(const char* text, char* out, size_t capacity, int* out_found) {
  if (out != nullptr && capacity > 0) {
    out[0] = '\0';
  }
  if (out_found != nullptr) {
    *out_found = 0;
  }
  if (text == nullptr || *text == '\0') {
    return 1;
  }
  std::string produced;
  std::string pending;
  bool overflow = false;
  auto append = [&](const std::string& part) {
    if (out != nullptr && produced.size() + part.size() >= capacity) {
      overflow = true;
    }
    produced += part;
  };
  for (const char* p = text; *p != '\0' && !overflow; ++p) {
    const char c = *p;
    if (pending.size() >= 2 && pending[0] == '\\' && pending[1] == 'U') {
      pending += c;
      if (pending.size() == 6) {
        const unsigned int unit = HexPair(&pending[2]) << 8 | HexPair(&pending[4]);
        pending.clear();
        if (unit != 0) {
          std::string utf8;
          if (!AppendUtf8(utf8, unit)) {
            return -1;
          }
          append(utf8);
        }
        if (out_found != nullptr) {
          *out_found = 1;
        }
      }
    } else if (c == '\\') {
      append(pending);
      pending = "\\";
    } else if (c == 'U' && pending == "\\") {
      pending = "\\U";
    } else {
      pending += c;
      append(pending);
      pending.clear();
    }
  }
  if (overflow) {
    if (out != nullptr && capacity > 0) {
      out[0] = '\0';
    }
    return -1;
  }
  if (out != nullptr) {
    std::memcpy(out, produced.data(), produced.size());
    out[produced.size()] = '\0';
  }
  return static_cast<int>(produced.size()) + 1;
}
