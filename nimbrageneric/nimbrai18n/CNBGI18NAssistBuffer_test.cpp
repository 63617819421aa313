#include "nimbrageneric/nimbrai18n/CNBGI18NAssistBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nimbrageneric/nimbrai18n/CNBGI18NContainer.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"

namespace {

using i18ntest::I18NTest;
using i18ntest::ThrownCode;

using CNBGI18NAssistBufferTest = I18NTest;

TEST_F(CNBGI18NAssistBufferTest, StorageGrowsByATenthOnlyWhenNeeded) {
  struct Case {
    size_t text_bytes;
    const char* storage;  // "inline" or "owned"
    int32_t capacity;
  };
  const Case cases[] = {
      {6, "inline", 7},    // 6 bytes and the zero fit the 7 inline units
      {7, "owned", 8},     // 8 units: 8 * 1.1 cuts back to 8
      {99, "owned", 110},  // 100 units
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_bytes);
    CNBGI18NContainer container(0);
    CNBGI18NAssistBufferAscii* buffer = container.EnsureAsciiBuffer();
    std::string text(c.text_bytes, 'q');
    buffer->Attach(ConstLiteralInputExternalBuffer, text.c_str(), -2, true, -1);
    buffer->SetCharCount(-1);
    EXPECT_EQ(buffer->GetCapacity(), c.capacity);
    EXPECT_EQ(buffer->GetData() == buffer->GetInlineStorage(), std::string(c.storage) == "inline");
    EXPECT_EQ(buffer->GetLength(), static_cast<int32_t>(c.text_bytes) + 1);
    EXPECT_EQ(buffer->GetCharCount(), static_cast<int32_t>(c.text_bytes));
    EXPECT_EQ(std::string(buffer->GetData()), text);
  }
}

TEST_F(CNBGI18NAssistBufferTest, AttachRefusesTypesThatDoNotFitTheDirection) {
  struct Case {
    const char* why;
    int32_t type;
    bool with_area;
    int32_t size;
    bool input;
    const char* code;
  };
  const Case cases[] = {
      {"type 0 is no type", ExternalBufferNone, true, 4, false, "NBS8N105E"},
      {"the own storage takes no area", InternalBuffer, true, 4, false, "NBS8N106E"},
      {"a one-time output area is no input", OneTimeOutputExternalBuffer, true, 4, true,
       "NBS8N109E"},
      {"copied input is no output", OneTimeInputExternalBuffer, true, 4, false, "NBS8N110E"},
      {"read-only area is no output", ReadOnlyReusableExternalBuffer, true, 4, false, "NBS8N110E"},
      {"an in-place area needs its size", OneTimeOutputExternalBuffer, true, -1, false,
       "NBS8N107E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CNBGI18NContainer container(0);
    CNBGI18NAssistBufferAscii* buffer = container.EnsureAsciiBuffer();
    char area[8] = "abc";
    EXPECT_EQ(ThrownCode([&] {
                buffer->Attach(c.type, c.with_area ? area : nullptr, c.size, c.input, -1);
              }),
              c.code);
  }
}

TEST_F(CNBGI18NAssistBufferTest, RememberedAreaKeepsItsSize) {
  CNBGI18NContainer container(0);
  CNBGI18NAssistBufferAscii* buffer = container.EnsureAsciiBuffer();
  char area[16] = "";
  EXPECT_EQ(buffer->Attach(ReadWriteReusableExternalBuffer, area, 16, false, 0), area);
  EXPECT_EQ(buffer->Attach(ReadWriteReusableExternalBuffer, area, 16, false, 0), area);
  EXPECT_EQ(buffer->GetCapacity(), 16);
  EXPECT_EQ(ThrownCode([&] { buffer->Attach(ReadWriteReusableExternalBuffer, area, 8, false, 0); }),
            "NBS8N108E");
  buffer->Detach();
  EXPECT_EQ(buffer->GetStorage(), buffer->GetInlineStorage());
}

TEST_F(CNBGI18NAssistBufferTest, OneTimeOutputAreaTruncatesOrOverflows) {
  for (int destructible = 0; destructible <= 1; ++destructible) {
    SCOPED_TRACE(destructible);
    CNBGI18NString s(kI18NEncodingUTF8, "abcdef", destructible);
    char area[4];
    std::memset(area, 'Z', sizeof area);
    s.GetAsciiEx(OneTimeOutputExternalBuffer, area, sizeof area, true);
    EXPECT_STREQ(area, "abc");
    std::memset(area, 'Z', sizeof area);
    try {
      s.GetAsciiEx(OneTimeOutputExternalBuffer, area, sizeof area, false);
      FAIL() << "no overflow";
    } catch (const CNBGI18NAssistBufferOverflowException& e) {
      EXPECT_EQ(e.GetMessageCode(), "NBS8N102E");
      EXPECT_NE(e.GetReason().find("length [4]"), std::string::npos) << e.GetReason();
      EXPECT_NE(e.GetReason().find("length=7"), std::string::npos) << e.GetReason();
    }
    EXPECT_EQ(area[0], '\0');
    if (destructible == 1) {
      EXPECT_EQ(std::string(area, sizeof area), std::string(4, '\0'));
    }
  }
}

TEST_F(CNBGI18NAssistBufferTest, ResetZeroesEverythingOnlyWhenDestructible) {
  for (int destructible = 0; destructible <= 1; ++destructible) {
    SCOPED_TRACE(destructible);
    CNBGI18NContainer container(destructible);
    CNBGI18NAssistBufferAscii* buffer = container.EnsureAsciiBuffer();
    buffer->Attach(ConstLiteralInputExternalBuffer, "0123456789abcdef", -2, true, -1);
    const char* owned = buffer->GetOwnedStorage();
    int32_t owned_size = buffer->GetOwnedSize();
    ASSERT_NE(owned, nullptr);
    buffer->Attach(ConstLiteralInputExternalBuffer, "short", -2, true,
                   -1);  // the owned storage is reused
    buffer->Reset();
    EXPECT_FALSE(buffer->HasData());
    const char* inline_storage = buffer->GetInlineStorage();
    EXPECT_EQ(inline_storage[0], '\0');
    EXPECT_EQ(owned[0], '\0');
    int zero_units = 0;
    for (int32_t i = 0; i < owned_size; ++i) {
      zero_units += owned[i] == '\0' ? 1 : 0;
    }
    if (destructible == 1) {
      EXPECT_EQ(zero_units, owned_size);
    } else {
      EXPECT_LT(zero_units, owned_size);
    }
  }
}

TEST_F(CNBGI18NAssistBufferTest, UTF16BufferIsNeverFilledFromTheValue) {
  CNBGI18NContainer container(0);
  CNBGI18NAssistBufferUChar* utf16 = container.EnsureUCharBuffer();
  int32_t length = 0;
  EXPECT_EQ(ThrownCode([&] { utf16->ConvertTheStringIntoTheBuffer(false); }), "NBS8N104E");
  EXPECT_EQ(ThrownCode([&] { utf16->ConvertFromValue(length, true); }), "NBS8N104E");
  EXPECT_EQ(ThrownCode([&] { utf16->TakeCurrentView(false); }), "NBS8N104E");
  EXPECT_EQ(ThrownCode([&] { utf16->ConvertToUnicode(kI18NEncodingUTF16, "x", 1, false); }),
            "NBS8N023E");
  EXPECT_EQ(ThrownCode([&] { utf16->ConvertToUnicode(9, "x", 1, false); }), "NBS8N003E");
  UChar units[2] = {u'a', 0};
  EXPECT_EQ(ThrownCode([&] { utf16->Attach(OneTimeInputExternalBuffer, units, 4, true, -1); }),
            "NBS8N022E");
}

TEST_F(CNBGI18NAssistBufferTest, StrictConversionStopsAtAnInvalidSequence) {
  CNBGI18NContainer container(1);
  CNBGI18NAssistBufferUChar* utf16 = container.EnsureUCharBuffer();
  utf16->ConvertToUnicode(kI18NEncodingUTF8, "\xC3\x28", -1, false);
  ASSERT_EQ(utf16->GetCharCount(), 2);
  EXPECT_EQ(utf16->GetData()[0], 0xFFFD);
  EXPECT_EQ(utf16->GetData()[1], u'(');
  EXPECT_EQ(ThrownCode([&] { utf16->ConvertToUnicode(kI18NEncodingUTF8, "\xC3\x28", -1, true); }),
            "NBS8N202E");
  // A destructible buffer keeps nothing of the failed text.
  EXPECT_FALSE(utf16->HasData());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(utf16->GetInlineStorage()[i], 0) << i;
  }
}

TEST_F(CNBGI18NAssistBufferTest, BufferWithoutContainerRefusesContainerOperations) {
  CNBGI18NAssistBufferAscii orphan(nullptr);
  EXPECT_FALSE(orphan.IsDestructible());
  EXPECT_EQ(ThrownCode([&] { orphan.GetValue(); }), "NBS8N103E");
  EXPECT_EQ(ThrownCode([&] { orphan.ResetStatus(); }), "NBS8N103E");
}

}  // namespace
