// ScanVBSupportedDocument: the Office document scanners. Each one owns the document classes of
// its table and scans a storage of one of them for macros and dangerous parts, cleaning it in
// repair mode. The scanners hold no state of a scan, so one set serves every scan.
//
//   Word97Document word;
//   if (word.Owns(storage.ClassId())) { int32_t rc = word.Scan(storage, /*repair=*/false); }
#ifndef SERVICES_CONTENTCHECK_SCANVBSUPPORTEDDOCUMENT_H_
#define SERVICES_CONTENTCHECK_SCANVBSUPPORTEDDOCUMENT_H_

#include <cstdint>
#include <span>

#include "services/contentcheck/CompoundFile.h"

class ScanVBSupportedDocument {
 public:
  virtual ~ScanVBSupportedDocument();
  ScanVBSupportedDocument(const ScanVBSupportedDocument&) = delete;
  ScanVBSupportedDocument& operator=(const ScanVBSupportedDocument&) = delete;

  // Scans |storage| (a storage of a class this scanner owns); 0, kScanContainsMacros or a
  // refusal. With |repair| the storage was opened for writing and the scan cleans it; the caller
  // commits it. The base scan accepts.
  virtual int32_t Scan(CompoundStorage& storage, bool repair);
  // Whether |clsid| is in this scanner's table.
  virtual bool Owns(const CompoundClsid& clsid) const;
  bool IsEnabled() const { return m_enabled; }

 protected:
  explicit ScanVBSupportedDocument(std::span<const CompoundClsid> classes);

 private:
  bool m_enabled = true;
  std::span<const CompoundClsid> m_classes;
};

// Embedded objects of the classes of its table, accepted as they are.
class OleLinkedDocument : public ScanVBSupportedDocument {
 public:
  OleLinkedDocument();
};

// Reads exactly |len| bytes at |offset| of |stream|; false when fewer are there.
bool ReadStreamAt(CompoundStream& stream, uint64_t offset, void* out, uint32_t len);
// Writes |len| bytes at |offset| inside |stream|; 0 or the stream's code.
int32_t WriteStreamAt(CompoundStream& stream, uint64_t offset, const void* data, uint32_t len);

#endif  // SERVICES_CONTENTCHECK_SCANVBSUPPORTEDDOCUMENT_H_
