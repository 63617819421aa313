#include "services/contentcheck/ScanVBSupportedDocument.h"

namespace {

constexpr CompoundClsid kOleLinkedClasses[] = {
    CompoundClsid::FromText("{0003000A-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{02B01C80-E03D-101A-B294-00DD010F2BF9}"),
    CompoundClsid::FromText("{00021290-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{00030026-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{00022601-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{00022602-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{00020803-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{00020801-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{11943940-36DE-11CF-953E-00C0A84029E9}"),
    CompoundClsid::FromText("{11943941-36DE-11CF-953E-00C0A84029E9}"),
    CompoundClsid::FromText("{00022603-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{E4C18D40-1CD5-101C-B325-00AA001F3168}"),
    CompoundClsid::FromText("{00020C01-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{00000300-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{0003000E-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{0003000D-0000-0000-C000-000000000046}"),
};

constexpr bool AllParsed(std::span<const CompoundClsid> ids) {
  for (const CompoundClsid& id : ids) {
    bool zero = true;
    for (uint8_t b : id.bytes) {
      zero = zero && b == 0;
    }
    if (zero) {
      return false;
    }
  }
  return true;
}
static_assert(AllParsed(kOleLinkedClasses), "every class identifier text is well formed");

}  // namespace

ScanVBSupportedDocument::ScanVBSupportedDocument(std::span<const CompoundClsid> classes)
    : m_classes(classes) {}

ScanVBSupportedDocument::~ScanVBSupportedDocument() = default;

int32_t ScanVBSupportedDocument::Scan(CompoundStorage& /*storage*/, bool /*repair*/) { return 0; }

bool ScanVBSupportedDocument::Owns(const CompoundClsid& clsid) const {
  for (const CompoundClsid& id : m_classes) {
    if (id == clsid) {
      return true;
    }
  }
  return false;
}

OleLinkedDocument::OleLinkedDocument() : ScanVBSupportedDocument(kOleLinkedClasses) {}

bool ReadStreamAt(CompoundStream& stream, uint64_t offset, void* out, uint32_t len) {
  stream.Seek(offset);
  uint32_t got = 0;
  return stream.Read(out, len, &got) == kStgOk && got == len;
}

int32_t WriteStreamAt(CompoundStream& stream, uint64_t offset, const void* data, uint32_t len) {
  stream.Seek(offset);
  const int32_t rc = stream.Write(data, len);
  return rc != kStgOk ? rc : stream.Commit();
}
