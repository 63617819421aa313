#include "dorix/ExecutorTextServices.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "nimbrageneric/nimbrai18n/CNBGI18NIcuConvertersPool.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "platform/nbos_text.h"

namespace {

void SetMessage(char* msg, size_t msg_size, const char* text) {
  if (msg != nullptr && msg_size > 0) {
    std::snprintf(msg, msg_size, "%s", text);
  }
}

// The reasons in the order they are tested; at most the first two that are set are written.
struct InvalidReason {
  uint32_t bit;
  const char* text;
};
constexpr InvalidReason kInvalidReasons[] = {
    {0x1, "Expired"},
    {0x2, "Confirmation has been used"},
    {0x40, "Access period has passed"},
    {0x10, "Object is deleted"},
    {0x4, "Missing supervisors"},
    {0x8, "Confirmation setting changed"},
    {0x20, "Incompatible version"},
};
constexpr int kMaxReasonsWritten = 2;

// The UTF-16 text |wide| of |units| code units (its zero included) in the code page configured
// for the Unicode layer, strictly: a character the code page lacks is a failure, not a "?".
// The length with the zero, or -1.
int FromUnicodeToCodepage(const char16_t* wide, int units, char* dest, size_t dest_size) {
  CNBGI18NIcuConvertersPool* pool = CNBGI18NIcuConvertersPool::GetInstance();
  CNBGI18NIcuConverter* converter = nullptr;
  int result = -1;
  try {
    converter = pool->GetConverter(1, nullptr, false, true);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_fromUChars(converter->Get(), nullptr, 0, wide, units - 1, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) {
      result = length + 1;
      if (dest != nullptr || dest_size != 0) {
        status = U_ZERO_ERROR;
        if (dest == nullptr || dest_size < static_cast<size_t>(length) + 1) {
          result = -1;
        } else {
          ucnv_fromUChars(converter->Get(), dest, length + 1, wide, units - 1, &status);
          result = U_SUCCESS(status) ? length + 1 : -1;
        }
      }
    }
  } catch (...) {
    result = -1;  // the converter did not open: reported as a failed conversion
  }
  pool->ReleaseConverter(converter);
  return result;
}

}  // namespace

int utf8_to_ansi_buffer(const char* utf8, char* dest, size_t dest_size, char* msg,
                        size_t msg_size) {
  // Through UTF-16 first: that pass is what tells text that is not UTF-8.
  const int units = nbos_mb_to_wide(utf8, -1, nullptr, 0);
  if (units <= 0) {
    SetMessage(msg, msg_size, "Error converting UTF8 buffer to unicode buffer");
    return -1;
  }
  std::vector<char16_t> wide;
  try {
    wide.resize(static_cast<size_t>(units));
  } catch (const std::bad_alloc&) {
    SetMessage(msg, msg_size, "Error allocating memory for unicode buffer\n");
    return -1;
  }
  if (nbos_mb_to_wide(utf8, -1, wide.data(), units) != units) {
    SetMessage(msg, msg_size, "Error converting UTF8 buffer to unicode buffer");
    return -1;
  }
  if (SNBGI18NGlobal::IsStarted() && !SNBGI18NGlobal::IsOperativeUTF8()) {
    const int converted = FromUnicodeToCodepage(wide.data(), units, dest, dest_size);
    if (converted < 0) {
      SetMessage(msg, msg_size, "Error converting unicode buffer to Ascii buffer");
    }
    return converted;
  }
  // The local code page is UTF-8, so the text comes back as it was given.
  const int needed = nbos_wide_to_mb(wide.data(), units, nullptr, 0);
  if (needed <= 0) {
    SetMessage(msg, msg_size, "Error converting unicode buffer to Ascii buffer");
    return -1;
  }
  if (dest == nullptr && dest_size == 0) {
    return needed;
  }
  if (dest == nullptr || dest_size < static_cast<size_t>(needed) ||
      nbos_wide_to_mb(wide.data(), units, dest, needed) != needed) {
    SetMessage(msg, msg_size, "Error converting unicode buffer to Ascii buffer");
    return -1;
  }
  return needed;
}

void request_invalid_reason_text(uint32_t reason_bits, int object_kind, const char* object_name1,
                                 const char* object_name2, int wording, char* dest) {
  // Only the formatter's form (no object, no names, wording 1) is used; every form writes the
  // same reason texts.
  (void)object_kind;
  (void)object_name1;
  (void)object_name2;
  (void)wording;
  if (dest == nullptr) {
    return;
  }
  std::string text;
  int written = 0;
  for (const InvalidReason& reason : kInvalidReasons) {
    if ((reason_bits & reason.bit) != 0 && written < kMaxReasonsWritten) {
      text += (written == 0 ? "" : " , ");
      text += reason.text;
      ++written;
    }
  }
  if (written == 0) {
    text = "Unknown reason. Contact your Vault administrator";
  }
  std::snprintf(dest, kInvalidReasonTextSize, "%s", text.c_str());
}

void file_category_type_text(int category_type, char* dest, const char* default_text) {
  if (dest == nullptr) {
    return;
  }
  const char* text = default_text == nullptr ? "" : default_text;
  switch (category_type) {
    case 2:
      text = "TEXT";
      break;
    case 3:
      text = "LIST";
      break;
    case 4:
      text = "NUMERIC";
      break;
    default:
      break;
  }
  std::strcpy(dest, text);
}
