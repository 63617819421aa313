#include "records/SNBGXmlDump.h"

#include <cinttypes>
#include <cstring>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "platform/nbos_text.h"
#include "records/SNBGEnumNames.h"

namespace {

// A TAB, "<!--", 92 equal signs, "-->" and a line feed: 101 characters.
constexpr char kSeparatorLine[] =
    "\t<!--========================================================================================"
    "===="
    "-->\n";
static_assert(sizeof(kSeparatorLine) - 1 == 101, "the separator line is 101 characters long");

// Every number the dump writes fits in this buffer.
constexpr size_t kNumberRoom = 23;

void Append(MuscleString& text, const char* chars) { text.Append(MuscleString(chars)); }

void Indent(MuscleString& text, int level) {
  for (int i = 0; i < 2 * level; ++i) {
    text.AppendChar('\t');
  }
}

void AppendEscaped(MuscleString& text, CNBGI18NString& value) {
  CNBGI18NString escaped = value.EscapeXml();
  Append(text, escaped.GetUTF8());
}

bool SameType(const char* type, const char* name) { return std::strcmp(type, name) == 0; }

// The name table that a dump type names, or null.
const SNBGEnumNames* NameTableOf(const char* type) {
  if (SameType(type, "ProxyType")) {
    return &SNBGProxyTypeNames::Table();
  }
  if (SameType(type, "ExternalAuthenticationTypes")) {
    return &SNBGExternalAuthTypeNames::Table();
  }
  if (SameType(type, "SecretFileTypes")) {
    return &SNBGCredFileTypeNames::Table();
  }
  return nullptr;
}

}  // namespace

void SNBGThrowNoDefaultSort() {
  throw CNBGExceptionAssertion(MuscleString(kSnbgNoDefaultSortText), 0, 0,
                               MuscleString("SNBGXmlDump"), CNBGWinFSFileName("SNBGXmlDump"),
                               __LINE__);
}

void SNBGXmlOpenItem(MuscleString& text, const char* record_name, int level, int item_number) {
  if (level == 0) {
    Append(text, kSeparatorLine);
    Append(text, "\t<Output Name=\"");
    Append(text, record_name);
    Append(text, "\">\n");
    return;
  }
  Indent(text, level);
  Append(text, "\t<Item Name=\"");
  Append(text, record_name);
  if (item_number != 0) {
    char number[kNumberRoom];
    nbos_sized_sprintf(sizeof(number), number, "%d", item_number);
    Append(text, "\" ItemNumber=\"");
    Append(text, number);
  }
  Append(text, "\">\n");
}

uint32_t SNBGXmlCloseItem(MuscleString& text, int level) {
  if (level == 0) {
    Append(text, "\t</Output>\n");
    Append(text, kSeparatorLine);
  } else {
    Indent(text, level);
    Append(text, "\t</Item>\n");
  }
  return text.Length();
}

void SNBGXmlOpenList(MuscleString& text, const char* list_name, uint64_t count, int level) {
  Indent(text, level);
  Append(text, "\t\t<List>\n");
  if (count == 0) {
    Indent(text, level);
    Append(text, "\t\t\t<!-- No ");
    Append(text, list_name);
    Append(text, " items. -->\n");
  }
}

void SNBGXmlCloseList(MuscleString& text, const char* list_name, uint64_t count, int level) {
  char number[kNumberRoom];
  nbos_sized_sprintf(sizeof(number), number, "%d", static_cast<int>(count));
  Indent(text, level);
  Append(text, "\t\t</List> <!-- End of ");
  Append(text, list_name);
  Append(text, " list. Total: ");
  Append(text, number);
  Append(text, " -->\n");
}

void SNBGXmlOpenFields(MuscleString& text, int level) {
  Indent(text, level);
  Append(text, "\t\t<Fields>\n");
}

void SNBGXmlCloseFields(MuscleString& text, int level) {
  Indent(text, level);
  Append(text, "\t\t</Fields>\n");
}

namespace {

void FieldHead(MuscleString& text, int level, const char* name, const char* type) {
  Indent(text, level);
  Append(text, "\t\t\t<Field Name=\"");
  Append(text, name);
  Append(text, "\" Type=\"");
  Append(text, type);
  Append(text, "\">");
}

void FieldTail(MuscleString& text) { Append(text, "</Field>\n"); }

}  // namespace

void SNBGXmlFieldLine(MuscleString& text, int level, const char* name, const char* type,
                      const char* value) {
  FieldHead(text, level, name, type);
  Append(text, value);
  FieldTail(text);
}

bool SNBGXmlLeftOutInBrief(unsigned flags, const char* type) {
  return (flags & kSnbgBriefOut) != 0 || SameType(type, "time_t") || SameType(type, "TimeNG") ||
         SameType(type, "XTSTIME");
}

void SNBGXmlMemberNumber(MuscleString& text, int level, const char* name, const char* type,
                         int64_t value, int width, unsigned options) {
  if (const SNBGEnumNames* table = NameTableOf(type); table != nullptr) {
    const int32_t code = static_cast<int32_t>(value);
    const char* word = table->NameByCode(&code);
    SNBGXmlFieldLine(text, level, name, type, word != nullptr ? word : "");
    return;
  }
  char number[kNumberRoom];
  const bool full64 = SameType(type, "int64") || SameType(type, "XTSTIME") ||
                      (SameType(type, "time_t") && (options & kSnbgTimeTFull64) != 0) ||
                      (width == 8 && !SameType(type, "time_t"));
  if (full64) {
    nbos_sized_sprintf(sizeof(number), number, "%" PRId64, value);
  } else if (width >= 4) {
    nbos_sized_sprintf(sizeof(number), number, "%d", static_cast<int32_t>(value));
  } else {
    nbos_sized_sprintf(sizeof(number), number, "%hd", static_cast<int16_t>(value));
  }
  SNBGXmlFieldLine(text, level, name, type, number);
}

void SNBGXmlMemberText(MuscleString& text, int level, const char* name, const char* type,
                       const MuscleString& value, unsigned flags) {
  if ((flags & kSnbgSecret) != 0) {
    SNBGXmlMemberMasked(text, level, name, type);
    return;
  }
  CNBGI18NString unicode(1, value.Cstr());  // the narrow text is local-code-page text
  FieldHead(text, level, name, type);
  AppendEscaped(text, unicode);
  FieldTail(text);
}

void SNBGXmlMemberText(MuscleString& text, int level, const char* name, const char* type,
                       CNBGI18NString& value, unsigned flags) {
  if ((flags & kSnbgSecret) != 0) {
    SNBGXmlMemberMasked(text, level, name, type);
    return;
  }
  FieldHead(text, level, name, type);
  AppendEscaped(text, value);
  FieldTail(text);
}

void SNBGXmlMemberIP(MuscleString& text, int level, const char* name, const char* type,
                     const CNBGIP& value, unsigned flags) {
  SNBGXmlMemberText(text, level, name, type, value.GetAddress(), flags);
}

void SNBGXmlMemberMasked(MuscleString& text, int level, const char* name, const char* type) {
  SNBGXmlFieldLine(text, level, name, type, "...");
}
