// ExcelDocument: Excel workbooks of the two forms (a "Workbook" stream with the
// "_VBA_PROJECT_CUR" storage, an older "Book" stream with "_VBA_PROJECT"): the VBA project, the
// workbook's records (the formulas of cells, names and arrays, drawing objects, sheets and the
// project and external-data records), cleaned in repair mode.
#ifndef SERVICES_CONTENTCHECK_EXCELDOCUMENT_H_
#define SERVICES_CONTENTCHECK_EXCELDOCUMENT_H_

#include <cstdint>
#include <span>

#include "services/contentcheck/ScanVBSupportedDocument.h"

class ExcelDocument : public ScanVBSupportedDocument {
 public:
  ExcelDocument();
  int32_t Scan(CompoundStorage& storage, bool repair) override;
};

// Walks the parsed expression |tokens| of a formula, each token sized by the layout of the
// older (|newer| false) or newer workbook format: kScanExcelCallRegister for a call of CALL or
// REGISTER.ID, kScanExcelExternalFunction for a call of an external function, kScanBadArguments
// for a token of no known size or one that runs past the expression; else 0.
int32_t WalkFormulaTokens(std::span<const uint8_t> tokens, bool newer);

#endif  // SERVICES_CONTENTCHECK_EXCELDOCUMENT_H_
