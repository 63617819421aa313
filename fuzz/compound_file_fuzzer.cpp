// Fuzzes the compound-file reader: the input is opened as a compound file in memory, every
// storage is walked, every stream read to its end, and (by the first byte) the first element of
// the top storage destroyed and the change committed, after which the result is opened again.
//
// Input: a byte whose bit 0 asks for the destroy and commit, then the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "services/contentcheck/CompoundFile.h"

namespace {

constexpr int kMaxDepth = 40;

void Walk(CompoundStorage& storage, int depth) {
  std::vector<CompoundElement> elements;
  if (depth > kMaxDepth || storage.Elements(&elements) != kStgOk) {
    return;
  }
  (void)storage.ClassId();
  for (const CompoundElement& e : elements) {
    if (e.type == CompoundElementType::kStorage) {
      std::shared_ptr<CompoundStorage> child;
      if (storage.OpenStorage(e.name, &child) == kStgOk) {
        Walk(*child, depth + 1);
      }
      continue;
    }
    std::shared_ptr<CompoundStream> stream;
    if (storage.OpenStream(e.name, &stream) != kStgOk) {
      continue;
    }
    uint8_t buf[4096];
    uint32_t got = 0;
    while (stream->Read(buf, sizeof buf, &got) == kStgOk && got > 0) {
    }
    stream->Seek(stream->Size() / 2);
    (void)stream->Read(buf, 100, &got);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const bool destroy = (in.Byte() & 0x01) != 0;
  std::vector<uint8_t> image(in.Rest().begin(), in.Rest().end());
  const size_t original = image.size();
  {
    std::shared_ptr<CompoundStorage> root;
    if (CompoundFile::OpenMemory(&image, destroy, &root) != kStgOk) {
      return 0;
    }
    Walk(*root, 0);
    std::vector<CompoundElement> elements;
    if (destroy && root->Elements(&elements) == kStgOk && !elements.empty() &&
        root->DestroyElement(elements.front().name) == kStgOk) {
      (void)root->Commit();
    }
  }
  if (image.size() != original) {
    __builtin_trap();  // a repair never changes the file's size
  }
  std::shared_ptr<CompoundStorage> again;
  if (CompoundFile::OpenReadOnlyMemory(image, &again) == kStgOk) {
    Walk(*again, 0);
  }
  return 0;
}
