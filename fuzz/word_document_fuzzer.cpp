// Fuzzes the Word 97 and Word 95 scanners: the input becomes the streams of a Word document
// written as a compound file, which is scanned, and in repair mode cleaned, in memory.
//
// Input: a byte (bit 0 repair, bit 1 a Word 95 document, bit 2 a "Macros" storage, bit 3 the
// table stream "0Table"), a byte giving the share of the rest that is the "WordDocument" stream
// (in 256ths), then the stream bytes: the document stream, then the table stream.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "services/contentcheck/OfficeDocumentTestSupport.h"
#include "services/contentcheck/ScanOleDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint8_t mode = in.Byte();
  const size_t share = in.Byte();
  const bool repair = (mode & 0x01) != 0;
  const std::span<const uint8_t> rest = in.Rest();
  const size_t split = rest.size() * share / 256;
  const officetest::Bytes word(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(split));
  const officetest::Bytes table(rest.begin() + static_cast<std::ptrdiff_t>(split), rest.end());
  officetest::Node document =
      (mode & 0x02) != 0 ? officetest::MakeWord95Document(word)
                         : officetest::MakeWord97Document(word, table, (mode & 0x04) != 0,
                                                          (mode & 0x08) != 0 ? "0Table" : "1Table");
  std::vector<uint8_t> image = cfbwriter::Write(document);
  const size_t original = image.size();
  {
    std::shared_ptr<CompoundStorage> root;
    if (CompoundFile::OpenMemory(&image, repair, &root) != kStgOk) {
      __builtin_trap();  // the writer's files always open
    }
    (void)ScanOfficeStorage(*root, repair);
  }
  if (image.size() != original) {
    __builtin_trap();
  }
  return 0;
}
