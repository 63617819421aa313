#include "services/contentcheck/ScanOleDocument.h"

#include <memory>
#include <mutex>
#include <vector>

#include "services/contentcheck/ExcelDocument.h"
#include "services/contentcheck/ScanResults.h"
#include "services/contentcheck/Word95Document.h"
#include "services/contentcheck/Word97Document.h"

namespace {

using ScannerList = std::vector<std::unique_ptr<ScanVBSupportedDocument>>;

std::mutex g_scannersLock;
std::shared_ptr<const ScannerList> g_scanners;  // GUARDED_BY(g_scannersLock)

// The scanner list, created on first use. A scan keeps its own reference, so a release while it
// runs does not pull the scanners from under it.
std::shared_ptr<const ScannerList> Scanners() {
  std::lock_guard<std::mutex> lock(g_scannersLock);
  if (g_scanners == nullptr) {
    auto list = std::make_shared<ScannerList>();
    list->push_back(std::make_unique<Word97Document>());
    list->push_back(std::make_unique<Word95Document>());
    list->push_back(std::make_unique<ExcelDocument>());
    list->push_back(std::make_unique<OleLinkedDocument>());
    g_scanners = std::move(list);
  }
  return g_scanners;
}

int32_t WalkStorage(CompoundStorage& storage, int depth, bool repair, const ScannerList& scanners) {
  std::vector<CompoundElement> elements;
  int32_t rc = storage.Elements(&elements);
  if (rc != kStgOk) {
    return rc;
  }
  int32_t children = 0;
  bool macros = false;
  for (const CompoundElement& element : elements) {
    if (element.type != CompoundElementType::kStorage) {
      continue;
    }
    if (depth + 1 > kMaxStorageDepth) {
      return kScanTooManyEmbedded;
    }
    std::shared_ptr<CompoundStorage> child;
    if ((rc = storage.OpenStorage(element.name, &child)) != kStgOk) {
      return rc;
    }
    rc = WalkStorage(*child, depth + 1, repair, scanners);
    if (rc < 0) {
      return rc;  // the child's changes go with it
    }
    if (rc == kScanContainsMacros) {
      macros = true;
    }
    if (rc != 0) {
      children = rc;
    }
  }
  const CompoundClsid clsid = storage.ClassId();
  if (clsid.IsNull()) {
    return children;
  }
  for (const auto& scanner : scanners) {
    if (!scanner->IsEnabled() || !scanner->Owns(clsid)) {
      continue;
    }
    rc = scanner->Scan(storage, repair);
    if (rc < 0) {
      return rc;
    }
    if (rc == kScanContainsMacros) {
      macros = true;
    }
    if (repair && macros) {
      const int32_t commit = storage.Commit();
      if (commit != kStgOk) {
        return commit;
      }
    }
    return children != 0 ? children : rc;
  }
  return depth == 0 ? kScanTypeNotAllowed : kScanInvalidEmbedded;
}

}  // namespace

int32_t ScanOfficeStorage(CompoundStorage& root, bool repair) {
  const std::shared_ptr<const ScannerList> scanners = Scanners();
  int32_t rc = WalkStorage(root, 0, repair, *scanners);
  if (rc < 0) {
    root.Revert();
  }
  // A structure found broken during the walk refuses the document as one of no valid format.
  return rc == kStgDocfileCorrupt ? kScanNotStructuredStorage : rc;
}

int32_t ScanOleDocument(const char* path, int repair) {
  std::shared_ptr<CompoundStorage> root;
  const int32_t rc = CompoundFile::Open(path, repair != 0, &root);
  if (rc == kStgNotCompoundFile || rc == kStgDocfileCorrupt) {
    return kScanNotStructuredStorage;
  }
  if (rc != kStgOk) {
    return rc;
  }
  return ScanOfficeStorage(*root, repair != 0);
}

void ReleaseOfficeScanners() {
  std::lock_guard<std::mutex> lock(g_scannersLock);
  g_scanners.reset();
}
