// Word95Document: Word 6 and 95 documents: the file information block and the command table of the
// "WordDocument" stream.
#ifndef SERVICES_CONTENTCHECK_WORD95DOCUMENT_H_
#define SERVICES_CONTENTCHECK_WORD95DOCUMENT_H_

#include "services/contentcheck/ScanVBSupportedDocument.h"

class Word95Document : public ScanVBSupportedDocument {
 public:
  Word95Document();
  int32_t Scan(CompoundStorage& storage, bool repair) override;
};

#endif  // SERVICES_CONTENTCHECK_WORD95DOCUMENT_H_
