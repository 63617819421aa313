// Fuzzes the Excel scanner: the input becomes the workbook stream of an Excel document written
// as a compound file, which is scanned, and in repair mode cleaned, in memory; the same bytes are
// also walked as one formula's parsed expression.
//
// Input: a byte (bit 0 repair, bit 1 a VBA project storage, bit 2 the older form "Book" with
// "_VBA_PROJECT", bit 3 the older token layout for the expression walk), then the stream.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "services/contentcheck/ExcelDocument.h"
#include "services/contentcheck/OfficeDocumentTestSupport.h"
#include "services/contentcheck/ScanOleDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint8_t mode = in.Byte();
  const bool repair = (mode & 0x01) != 0;
  const bool older = (mode & 0x04) != 0;
  const officetest::Bytes book(in.Rest().begin(), in.Rest().end());
  (void)WalkFormulaTokens(book, (mode & 0x08) == 0);
  std::vector<uint8_t> image = cfbwriter::Write(officetest::MakeExcelDocument(
      book, (mode & 0x02) != 0, older ? "Book" : "Workbook",
      older ? "_VBA_PROJECT" : "_VBA_PROJECT_CUR"));
  const size_t original = image.size();
  {
    std::shared_ptr<CompoundStorage> root;
    if (CompoundFile::OpenMemory(&image, repair, &root) != kStgOk) {
      __builtin_trap();
    }
    (void)ScanOfficeStorage(*root, repair);
  }
  if (image.size() != original) {
    __builtin_trap();
  }
  return 0;
}
