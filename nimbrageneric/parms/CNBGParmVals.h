// The typed entries of a parameter file: string (also unknown parameters and comments), choice,
// yes/no, IP address and numeric.
//
// A section makes the entry of the kind its schema attribute names (MakeParmValue); validation
// checks the texts and rebuilds the parsed values, one per text:
//
//   auto* port = dynamic_cast<CNBGParmNumericValue*>(stream.FindParm("\\Port"));
//   int32_t number = 0;
//   if (port != nullptr && port->GetNumber(1, number) == 0) { ... }
//
// The typed reads answer 0, kNoUsableValue (-4: neither set and valid, nor defaulted) or
// kNoSuchIndex (-16: index 0 or beyond the parsed values).
#ifndef NIMBRAGENERIC_CNBGPARMVALS_H_
#define NIMBRAGENERIC_CNBGPARMVALS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "nimbrageneric/parms/CNBGParmValue.h"
#include "nimbrageneric/util/CNBGIP.h"

class CNBGParmStringValue : public CNBGParmValue {
 public:
  using CNBGParmValue::CNBGParmValue;
  ~CNBGParmStringValue() override;

  // With a string attribute: length, illegal characters, blanks, commas, in that order.
  int Validate() override;
};

class CNBGParmChoiceValue : public CNBGParmValue {
 public:
  using CNBGParmValue::CNBGParmValue;
  ~CNBGParmChoiceValue() override;

  // Every text must be one of the attribute's choices (code 33).
  int Validate() override;
};

class CNBGParmYesNoValue : public CNBGParmChoiceValue {
 public:
  using CNBGParmChoiceValue::CNBGParmChoiceValue;
  ~CNBGParmYesNoValue() override;

  int SetDefault() override;
  // "Yes" or "No" without case (code 33 otherwise); a parsed bit per text.
  int Validate() override;
  void Clear() override;

  int GetYesNo(int32_t index, bool& out_flag) const;

  // The texts written for the two values.
  static const Stringic& YesText();
  static const Stringic& NoText();

 private:
  std::vector<bool> m_bits;
};

class CNBGParmIPValue : public CNBGParmValue {
 public:
  using CNBGParmValue::CNBGParmValue;
  ~CNBGParmIPValue() override;

  // Each text parsed as a CNBGIP with the attribute's host-name permission (code 30).
  int Validate() override;
  void Clear() override;

  int GetIP(int32_t index, CNBGIP& out_ip) const;

 private:
  std::vector<std::unique_ptr<CNBGIP>> m_ips;
};

class CNBGParmNumericValue : public CNBGParmValue {
 public:
  using CNBGParmValue::CNBGParmValue;
  ~CNBGParmNumericValue() override;

  int SetDefault() override;
  // Digits only (an empty text is 0; with a signed attribute a leading minus sign), codes 31
  // and 54; then the range (code 32). Digits beyond 32 bits read as 2147483647.
  int Validate() override;
  void Clear() override;

  int GetNumber(int32_t index, int32_t& out_number) const;

 private:
  std::vector<int32_t> m_numbers;
};

// The entry for |name| of the kind |attribute| names: a CNBGParmStringValue when it is null.
std::unique_ptr<CNBGParmValue> MakeParmValue(CNBGParmsStream* stream, const Stringic& name,
                                             const CNBGParmAttribute* attribute);

#endif  // NIMBRAGENERIC_CNBGPARMVALS_H_
