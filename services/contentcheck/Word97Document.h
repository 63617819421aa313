// Word97Document: Word 97 and later documents: the file information block of the "WordDocument" stream, the
// command table (menu and key customisations, which macros come with) in the table stream, and
// the "Macros" storage.
#ifndef SERVICES_CONTENTCHECK_WORD97DOCUMENT_H_
#define SERVICES_CONTENTCHECK_WORD97DOCUMENT_H_

#include "services/contentcheck/ScanVBSupportedDocument.h"

class Word97Document : public ScanVBSupportedDocument {
 public:
  Word97Document();
  int32_t Scan(CompoundStorage& storage, bool repair) override;
};

#endif  // SERVICES_CONTENTCHECK_WORD97DOCUMENT_H_
