#include "services/contentcheck/ExcelDocument.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "services/contentcheck/ScanResults.h"

namespace {

constexpr CompoundClsid kExcelClasses[] = {
    CompoundClsid::FromText("{00020820-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{00020810-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{00020821-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{00020811-0000-0000-C000-000000000046}"),
};

// The record types the scan reads. A record is a 16-bit type, a 16-bit length and its data.
constexpr uint16_t kFormula = 0x0006;
constexpr uint16_t kName = 0x0018;
constexpr uint16_t kObj = 0x005D;
constexpr uint16_t kBoundSheet = 0x0085;
constexpr uint16_t kObProj = 0x00D3;       // the workbook has a VBA project
constexpr uint16_t kExternalData = 0x00DC;
constexpr uint16_t kArray = 0x0221;
constexpr uint16_t kBof = 0x0809;
constexpr uint16_t kNewerVersion = 0x0600;

// Where the parsed expression's length (16-bit, the tokens after it) is in each record.
constexpr size_t kFormulaExpressionAt = 20;
constexpr size_t kArrayExpressionAt = 12;

// Sheet types in a BOUNDSHEET record's options: a macro sheet, a VBA module.
constexpr uint32_t kSheetTypeBits = 0x0700;
constexpr uint32_t kMacroSheet = 0x0100;
constexpr uint32_t kModuleSheet = 0x0600;
// The type field of a sheet's BOF record, and its worksheet value.
constexpr uint64_t kBofSheetTypeAt = 6;
constexpr uint8_t kWorksheet[2] = {0x10, 0x00};

// OBJ sub-records: the macro of an object, the formulas of scroll bars and check boxes, and the
// picture formula that names an embedded control; a list box's data runs to the record's end.
constexpr uint16_t kSubEnd = 0x00;
constexpr uint16_t kSubMacro = 0x04;
constexpr uint16_t kSubPictureFormula = 0x09;
constexpr uint16_t kSubScrollFormula = 0x0E;
constexpr uint16_t kSubListData = 0x13;
constexpr uint16_t kSubCheckFormula = 0x14;
constexpr std::string_view kCalendarControl = "MSCAL.Calendar";

// Functions a worksheet must not call: CALL, REGISTER.ID, and an external (add-in) function.
constexpr uint16_t kFunctionCall = 150;
constexpr uint16_t kFunctionRegisterId = 267;
constexpr uint16_t kFunctionExternal = 255;

// Token sizes, the token byte included, of the published layouts; 0 = no known size. The base
// tokens 0x00-0x1F, then the classed tokens 0x20-0x3F (0x40-0x7F are the same tokens in their
// value and array classes). tStr (0x17) and tAttr (0x19) are sized from their own fields.
struct TokenSizes {
  uint8_t base[32];
  uint8_t classed[32];
};
constexpr uint8_t kStr = 0x17;
constexpr uint8_t kAttr = 0x19;
constexpr uint8_t kAttrChoose = 0x04;
constexpr uint8_t kFunc = 0x21;
constexpr uint8_t kFuncVar = 0x22;
constexpr TokenSizes kOlderTokens = {
    {0, 5, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 2, 2, 3, 9},
    {8, 3, 4, 15, 4, 7, 7, 7, 7, 3, 4, 7, 4, 7, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 25, 18, 21, 18, 21,
     0, 0}};
constexpr TokenSizes kNewerTokens = {
    {0, 5, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 2, 2, 3, 9},
    {8, 3, 4, 5, 5, 9, 7, 7, 7, 3, 5, 9, 5, 9, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 11, 7, 11,
     0, 0}};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

bool HasCalendarControl(std::span<const uint8_t> data) {
  const auto lower = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return std::search(data.begin(), data.end(), kCalendarControl.begin(), kCalendarControl.end(),
                     [&](uint8_t a, char b) {
                       return lower(a) == lower(static_cast<uint8_t>(b));
                     }) != data.end();
}

// The sub-records of a drawing object (newer format).
int32_t ScanObject(std::span<const uint8_t> data) {
  size_t at = 0;
  while (data.size() - at >= 4) {
    const uint16_t type = Le16(&data[at]);
    const uint16_t length = Le16(&data[at + 2]);
    if (type == kSubEnd) {
      break;
    }
    if (length > data.size() - at - 4) {
      if (type == kSubListData) {
        break;  // a list box's data runs to the end whatever its length field says
      }
      return kScanBadArguments;
    }
    const std::span<const uint8_t> sub = data.subspan(at + 4, length);
    if (type == kSubMacro || type == kSubScrollFormula || type == kSubCheckFormula) {
      return kScanExcelObjectMacros;
    }
    if (type == kSubPictureFormula && HasCalendarControl(sub)) {
      return kScanExcelObjectMacros;
    }
    at += 4 + length;
  }
  return 0;
}

// The parsed expression whose 16-bit length is at |at| of |data|: 0 with the tokens, or
// kScanBadArguments when it does not lie inside the record.
int32_t ExpressionAt(std::span<const uint8_t> data, size_t at, std::span<const uint8_t>* out) {
  if (at > data.size() || data.size() - at < 2) {
    return kScanBadArguments;
  }
  const uint16_t length = Le16(&data[at]);
  if (length > data.size() - at - 2) {
    return kScanBadArguments;
  }
  *out = data.subspan(at + 2, length);
  return 0;
}

// A NAME record's expression: after the options (2), the key (1), the name length (1), the
// expression length (2), four 16-bit and 8-bit fields (8) and the name, which in the newer format
// starts with a flag byte whose bit 0 says two bytes a character.
int32_t NameExpression(std::span<const uint8_t> data, bool newer, std::span<const uint8_t>* out) {
  constexpr size_t kNameLengthAt = 3;
  constexpr size_t kExpressionLengthAt = 4;
  constexpr size_t kNameAt = 14;
  if (data.size() < kNameAt) {
    return kScanBadArguments;
  }
  uint64_t name_bytes = data[kNameLengthAt];
  uint64_t at = kNameAt;
  if (newer) {
    if (data.size() <= kNameAt) {
      return kScanBadArguments;
    }
    if ((data[kNameAt] & 0x01) != 0) {
      name_bytes *= 2;
    }
    at += 1;
  }
  at += name_bytes;
  const uint16_t length = Le16(&data[kExpressionLengthAt]);
  if (at > data.size() || length > data.size() - at) {
    return kScanBadArguments;
  }
  *out = data.subspan(at, length);
  return 0;
}

struct FormState {
  bool has_project = false;
  bool contains_macros = false;
  bool newer = true;
  bool version_known = false;
  std::vector<uint32_t> macro_sheets;  // stream positions of sheets to make worksheets
};

// The records of one workbook stream.
int32_t WalkRecords(CompoundStream& book, bool repair, FormState& state) {
  const uint64_t size = book.Size();
  std::vector<uint8_t> data;
  for (uint64_t at = 0; size - at >= 4;) {
    uint8_t header[4];
    if (!ReadStreamAt(book, at, header, sizeof header)) {
      return kScanBadArguments;
    }
    const uint16_t type = Le16(header);
    uint32_t length = Le16(header + 2);
    if (length == 0x7FFF) {
      length = 32766;
    }
    if (length > size - at - 4) {
      return kScanBadArguments;  // the record runs past the stream
    }
    data.resize(length);
    if (length > 0 && !ReadStreamAt(book, at + 4, data.data(), length)) {
      return kScanBadArguments;
    }
    const std::span<const uint8_t> record(data);
    std::span<const uint8_t> tokens;
    int32_t rc = 0;
    switch (type) {
      case kBof:
        if (!state.version_known) {
          if (record.size() < 2) {
            return kScanBadArguments;
          }
          state.newer = Le16(record.data()) >= kNewerVersion;
          state.version_known = true;
        }
        break;
      case kFormula:
      case kArray:
      case kName:
        rc = type == kName ? NameExpression(record, state.newer, &tokens)
                           : ExpressionAt(record,
                                          type == kFormula ? kFormulaExpressionAt
                                                           : kArrayExpressionAt,
                                          &tokens);
        if (rc == 0) {
          rc = WalkFormulaTokens(tokens, state.newer);
        }
        break;
      case kObj:
        // The older format's objects are no list of sub-records.
        if (state.newer) {
          rc = ScanObject(record);
        }
        break;
      case kBoundSheet: {
        if (record.size() < 8) {
          return kScanBadArguments;
        }
        uint32_t options = Le32(record.data() + 4);
        const uint32_t sheet_type = options & kSheetTypeBits;
        if ((sheet_type & kMacroSheet) != 0 || sheet_type == kModuleSheet) {
          state.contains_macros = true;
          if (repair) {
            state.macro_sheets.push_back(Le32(record.data()));
            options &= ~kSheetTypeBits;
            uint8_t bytes[4];
            for (int i = 0; i < 4; ++i) {
              bytes[i] = static_cast<uint8_t>(options >> (8 * i));
            }
            rc = WriteStreamAt(book, at + 4 + 4, bytes, 4);
          }
        }
        break;
      }
      case kObProj:
        if (!state.has_project) {
          return kScanInvalidMacroFormat;
        }
        if (repair) {
          const uint8_t none[2] = {0, 0};
          rc = WriteStreamAt(book, at, none, 2);
        }
        break;
      case kExternalData:
        return kScanExcelExternalData;
      default:
        break;
    }
    if (rc != 0) {
      return rc;
    }
    at += 4 + length;
  }
  // Each macro sheet's own BOF record says worksheet from now on.
  for (uint32_t position : state.macro_sheets) {
    uint8_t bof[2];
    if (position > size || size - position < kBofSheetTypeAt + 2 ||
        !ReadStreamAt(book, position, bof, 2) || Le16(bof) != kBof) {
      return kScanBadArguments;
    }
    const int32_t rc = WriteStreamAt(book, position + kBofSheetTypeAt, kWorksheet, 2);
    if (rc != 0) {
      return rc;
    }
  }
  return 0;
}

}  // namespace

int32_t WalkFormulaTokens(std::span<const uint8_t> tokens, bool newer) {
  const TokenSizes& sizes = newer ? kNewerTokens : kOlderTokens;
  for (size_t at = 0; at < tokens.size();) {
    const uint8_t token = tokens[at];
    const size_t left = tokens.size() - at;
    uint64_t size = 0;
    if (token < 0x20) {
      size = sizes.base[token];
      if (token == kStr) {
        // The length (1 byte), in the newer format a flag byte (bit 0: two bytes a character).
        const size_t fixed = newer ? 3 : 2;
        if (left < fixed) {
          return kScanBadArguments;
        }
        const uint64_t chars = tokens[at + 1];
        size = fixed + (newer && (tokens[at + 2] & 0x01) != 0 ? 2 * chars : chars);
      } else if (token == kAttr) {
        // Options (1), a 16-bit value; a choice is followed by value + 1 16-bit offsets.
        if (left < 4) {
          return kScanBadArguments;
        }
        size = 4;
        if ((tokens[at + 1] & kAttrChoose) != 0) {
          size += 2 * (uint64_t{Le16(&tokens[at + 2])} + 1);
        }
      }
    } else if (token < 0x80) {
      const uint8_t base = static_cast<uint8_t>((token & 0x1F) | 0x20);
      size = sizes.classed[base - 0x20];
      if (size != 0 && size <= left && (base == kFunc || base == kFuncVar)) {
        // tFunc: the function number after the token; tFuncVar: the argument count, then the
        // number, whose top bit marks a command.
        const uint16_t function =
            base == kFunc ? Le16(&tokens[at + 1]) : Le16(&tokens[at + 2]) & 0x7FFF;
        if (function == kFunctionCall || function == kFunctionRegisterId) {
          return kScanExcelCallRegister;
        }
        if (function == kFunctionExternal) {
          return kScanExcelExternalFunction;
        }
      }
    }
    if (size == 0 || size > left) {
      return kScanBadArguments;
    }
    at += size;
  }
  return 0;
}

ExcelDocument::ExcelDocument() : ScanVBSupportedDocument(kExcelClasses) {}

int32_t ExcelDocument::Scan(CompoundStorage& storage, bool repair) {
  struct Form {
    const char16_t* project;
    const char16_t* book;
  };
  constexpr Form kForms[] = {{u"_VBA_PROJECT_CUR", u"Workbook"}, {u"_VBA_PROJECT", u"Book"}};
  bool any_book = false;
  bool contains_macros = false;
  for (const Form& form : kForms) {
    FormState state;
    int32_t rc = 0;
    if (repair) {
      rc = storage.DestroyElement(form.project);
      if (rc != kStgOk && rc != kStgFileNotFound) {
        return rc;
      }
    } else {
      std::shared_ptr<CompoundStorage> project;
      rc = storage.OpenStorage(form.project, &project);
    }
    state.has_project = rc == kStgOk;
    contains_macros = contains_macros || state.has_project;
    std::shared_ptr<CompoundStream> book;
    rc = storage.OpenStream(form.book, &book);
    if (rc == kStgFileNotFound) {
      continue;
    }
    if (rc != kStgOk) {
      return rc;
    }
    any_book = true;
    if ((rc = WalkRecords(*book, repair, state)) != 0) {
      return rc;
    }
    contains_macros = contains_macros || state.contains_macros;
  }
  if (!any_book) {
    return kScanInvalidMacroFormat;
  }
  return contains_macros ? kScanContainsMacros : 0;
}
