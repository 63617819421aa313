// Test support of the Office scanners: Word 97, Word 95 and Excel documents written as compound
// files from the published layouts of their file information blocks and workbook records (only
// the fields the scanners read are filled), for the tests, the fuzzers and their seeds.
#ifndef SERVICES_CONTENTCHECK_OFFICEDOCUMENTTESTSUPPORT_H_
#define SERVICES_CONTENTCHECK_OFFICEDOCUMENTTESTSUPPORT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "services/contentcheck/CompoundFile.h"
#include "services/contentcheck/CompoundFileWriter.h"

namespace officetest {

using Bytes = std::vector<uint8_t>;
using cfbwriter::Node;

inline constexpr CompoundClsid kWord97 =
    CompoundClsid::FromText("{00020906-0000-0000-C000-000000000046}");
inline constexpr CompoundClsid kWord95 =
    CompoundClsid::FromText("{00020900-0000-0000-C000-000000000046}");
inline constexpr CompoundClsid kExcel =
    CompoundClsid::FromText("{00020820-0000-0000-C000-000000000046}");
inline constexpr CompoundClsid kPaintbrush =
    CompoundClsid::FromText("{0003000A-0000-0000-C000-000000000046}");
inline constexpr CompoundClsid kUnknown =
    CompoundClsid::FromText("{12345678-1234-1234-1234-123456789ABC}");

inline void Put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) {
    b.resize(at + 2);
  }
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) {
    b.resize(at + 4);
  }
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
inline uint16_t Get16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}

// A Word 97 "WordDocument" stream: identifier, table-stream flag, command table position and
// length.
inline Bytes Word97Fib(uint32_t commands_at, uint32_t commands_len, bool one_table = true,
                       size_t size = 1024) {
  Bytes fib(size, 0);
  Put16(fib, 0, 0xA5EC);
  Put16(fib, 2, 0x00C1);  // nFib of Word 97
  Put16(fib, 0x0A, one_table ? 0x0200 : 0);
  Put32(fib, 0x15A, commands_at);
  Put32(fib, 0x15E, commands_len);
  return fib;
}

// A table stream of |size| bytes holding |commands| at |at|.
inline Bytes TableWith(size_t at, const Bytes& commands, size_t size = 600) {
  Bytes table(size, 0x11);
  for (size_t i = 0; i < commands.size() && at + i < table.size(); ++i) {
    table[at + i] = commands[i];
  }
  return table;
}

inline Node MacrosStorage() {
  return Node::Storage("Macros", {},
                       {Node::Stream("PROJECT", Bytes(200, 'p')),
                        Node::Storage("VBA", {}, {Node::Stream("dir", Bytes(300, 'd'))})});
}

inline Node MakeWord97Document(const Bytes& fib, const Bytes& table, bool macros,
                           const char* table_name = "1Table") {
  std::vector<Node> children = {Node::Stream("WordDocument", fib), Node::Stream(table_name, table)};
  if (macros) {
    children.push_back(MacrosStorage());
  }
  return Node::Storage("Root Entry", kWord97, children);
}

// A Word 95 "WordDocument" stream with its command table inside it.
inline Bytes Word95Fib(uint32_t commands_at, uint32_t commands_len, const Bytes& commands,
                       size_t size = 1024) {
  Bytes fib(size, 0);
  Put16(fib, 0, 0xA5DC);
  Put32(fib, 0x118, commands_at);
  Put32(fib, 0x11C, commands_len);
  for (size_t i = 0; i < commands.size() && commands_at + i < fib.size(); ++i) {
    fib[commands_at + i] = commands[i];
  }
  return fib;
}

inline Node MakeWord95Document(const Bytes& fib) {
  return Node::Storage("Root Entry", kWord95, {Node::Stream("WordDocument", fib)});
}

// Workbook records: a 16-bit type, a 16-bit length and the data.
class Biff {
 public:
  // Appends a record; returns its offset in the stream.
  size_t Add(uint16_t type, const Bytes& data) {
    const size_t at = bytes_.size();
    Put16(bytes_, at, type);
    Put16(bytes_, at + 2, static_cast<uint16_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return at;
  }
  size_t Bof(uint16_t version, uint16_t kind) {
    Bytes data(16, 0);
    Put16(data, 0, version);
    Put16(data, 2, kind);
    return Add(0x0809, data);
  }
  size_t Eof() { return Add(0x000A, {}); }
  // A sheet entry whose stream position is patched later with SetSheetPosition.
  size_t BoundSheet(uint8_t sheet_type, const std::string& name) {
    Bytes data(8, 0);
    data[5] = sheet_type;  // 0 worksheet, 1 macro sheet, 2 chart, 6 module
    data[6] = static_cast<uint8_t>(name.size());
    data.insert(data.end(), name.begin(), name.end());
    return Add(0x0085, data);
  }
  void SetSheetPosition(size_t bound_sheet, uint32_t position) {
    Put32(bytes_, bound_sheet + 4, position);
  }
  // A cell formula with the parsed expression |tokens|.
  size_t Formula(const Bytes& tokens) {
    Bytes data(20, 0);
    Put16(data, 20, static_cast<uint16_t>(tokens.size()));
    data.insert(data.end(), tokens.begin(), tokens.end());
    return Add(0x0006, data);
  }
  size_t Name(const std::string& name, const Bytes& tokens, bool newer = true) {
    Bytes data(14, 0);
    data[3] = static_cast<uint8_t>(name.size());
    Put16(data, 4, static_cast<uint16_t>(tokens.size()));
    if (newer) {
      data.push_back(0);  // one byte a character
    }
    data.insert(data.end(), name.begin(), name.end());
    data.insert(data.end(), tokens.begin(), tokens.end());
    return Add(0x0018, data);
  }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
};

// SUM(A1:A2) in the newer format: an area, then a variable-argument call of function 4.
inline Bytes SumTokens() {
  return {0x25, 0, 0, 1, 0, 0, 0, 0, 0, 0x22, 1, 4, 0};
}

// A workbook of the newer format: globals with one worksheet and one sheet of |sheet_type|,
// and |extra| records in the globals.
inline Bytes Workbook(uint8_t second_sheet_type = 0,
                      const std::vector<std::pair<uint16_t, Bytes>>& extra = {}) {
  Biff b;
  b.Bof(0x0600, 0x0005);
  const size_t first = b.BoundSheet(0, "Sheet1");
  const size_t second = b.BoundSheet(second_sheet_type, "Macro1");
  for (const auto& [type, data] : extra) {
    b.Add(type, data);
  }
  b.Eof();
  b.SetSheetPosition(first, static_cast<uint32_t>(b.bytes().size()));
  b.Bof(0x0600, 0x0010);
  b.Formula(SumTokens());
  b.Eof();
  b.SetSheetPosition(second, static_cast<uint32_t>(b.bytes().size()));
  b.Bof(0x0600, second_sheet_type == 1 ? 0x0040 : 0x0010);
  b.Eof();
  return b.bytes();
}

inline Node MakeExcelDocument(const Bytes& workbook, bool project, const char* book = "Workbook",
                          const char* project_name = "_VBA_PROJECT_CUR") {
  std::vector<Node> children = {Node::Stream(book, workbook)};
  if (project) {
    children.push_back(Node::Storage(project_name, {},
                                     {Node::Stream("PROJECT", Bytes(100, 'p')),
                                      Node::Storage("VBA", {}, {Node::Stream("dir", Bytes(50, 1))})}));
  }
  return Node::Storage("Root Entry", kExcel, children);
}

}  // namespace officetest

#endif  // SERVICES_CONTENTCHECK_OFFICEDOCUMENTTESTSUPPORT_H_
