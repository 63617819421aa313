#include "nimbrageneric/parms/CNBGParmVals.h"

#include <climits>

#include "nimbrageneric/parms/CNBGParmAttrs.h"
#include "nimbrageneric/parms/CNBGParmsException.h"

namespace {

// The choices of every yes/no parameter, quoted in code 33.
const char kYesNoChoices[] = "Yes,No";

}  // namespace

std::unique_ptr<CNBGParmValue> MakeParmValue(CNBGParmsStream* stream, const Stringic& name,
                                             const CNBGParmAttribute* attribute) {
  if (attribute == nullptr) {
    return std::make_unique<CNBGParmStringValue>(stream, name, nullptr);
  }
  switch (attribute->GetKind()) {
    case kParmKindString:
      return std::make_unique<CNBGParmStringValue>(stream, name, attribute);
    case kParmKindIP:
      return std::make_unique<CNBGParmIPValue>(stream, name, attribute);
    case kParmKindChoice:
      return std::make_unique<CNBGParmChoiceValue>(stream, name, attribute);
    case kParmKindYesNo:
      return std::make_unique<CNBGParmYesNoValue>(stream, name, attribute);
    case kParmKindNumeric:
      return std::make_unique<CNBGParmNumericValue>(stream, name, attribute);
  }
  return std::make_unique<CNBGParmStringValue>(stream, name, nullptr);
}

// --- string ---

CNBGParmStringValue::~CNBGParmStringValue() = default;

int CNBGParmStringValue::Validate() {
  ValidateCommon();
  const auto* attr = dynamic_cast<const CNBGParmStringAttr*>(GetAttribute());
  if (attr != nullptr) {
    uint32_t position = 0;
    for (const Stringic& text : GetTexts()) {
      ++position;
      const int32_t max_length = attr->GetMaxLength();
      if (max_length != 0 && text.Length() > static_cast<uint32_t>(max_length)) {
        RaiseValueError(kParmsErrTooLong, position, max_length);
      }
      const Stringic& illegal = attr->GetIllegalChars();
      for (uint32_t i = 0; i < illegal.Length(); ++i) {
        if (text.IndexOfChar(illegal.Cstr()[i]) >= 0) {
          RaiseValueError(kParmsErrIllegalChars, position);
        }
      }
      if (!attr->AreBlanksAllowed() && text.IndexOfChar(' ') >= 0) {
        RaiseValueError(kParmsErrBlanks, position);
      }
      if (!attr->AreCommasAllowed() && text.IndexOfChar(',') >= 0) {
        RaiseValueError(kParmsErrCommas, position);
      }
    }
  }
  SetValid(true);
  return 0;
}

// --- choice ---

CNBGParmChoiceValue::~CNBGParmChoiceValue() = default;

int CNBGParmChoiceValue::Validate() {
  ValidateCommon();
  const auto* attr = dynamic_cast<const CNBGParmChoiceAttr*>(GetAttribute());
  if (attr != nullptr) {
    uint32_t position = 0;
    for (const Stringic& text : GetTexts()) {
      ++position;
      if (!attr->IsChoice(text)) {
        RaiseValueError(kParmsErrNotAChoice, position, attr->GetChoicesText());
      }
    }
  }
  SetValid(true);
  return 0;
}

// --- yes/no ---

CNBGParmYesNoValue::~CNBGParmYesNoValue() = default;

const Stringic& CNBGParmYesNoValue::YesText() {
  static const Stringic* yes = new Stringic("Yes");
  return *yes;
}

const Stringic& CNBGParmYesNoValue::NoText() {
  static const Stringic* no = new Stringic("No");
  return *no;
}

int CNBGParmYesNoValue::SetDefault() {
  const auto* attr = dynamic_cast<const CNBGParmYesNoAttr*>(GetAttribute());
  if (attr == nullptr || !attr->HasDefault()) {
    Clear();
    return 0;
  }
  CNBGParmValue::SetDefault();
  bool flag = false;
  attr->GetDefault(flag);
  m_bits.assign(1, flag);
  return 0;
}

int CNBGParmYesNoValue::Validate() {
  ValidateCommon();
  std::vector<bool> bits;
  uint32_t position = 0;
  for (const Stringic& text : GetTexts()) {
    ++position;
    const bool yes = YesText().EqualsNoCase(text);
    if (!yes && !NoText().EqualsNoCase(text)) {
      RaiseValueError(kParmsErrNotAChoice, position, MuscleString(kYesNoChoices));
    }
    bits.push_back(yes);
  }
  m_bits.swap(bits);
  SetValid(true);
  return 0;
}

void CNBGParmYesNoValue::Clear() {
  CNBGParmValue::Clear();
  m_bits.clear();
}

int CNBGParmYesNoValue::GetYesNo(int32_t index, bool& out_flag) const {
  if (!HasUsableValue()) {
    return kNoUsableValue;
  }
  if (index < 1 || static_cast<uint32_t>(index) > m_bits.size()) {
    return kNoSuchIndex;
  }
  out_flag = m_bits[index - 1];
  return 0;
}

// --- IP address ---

CNBGParmIPValue::~CNBGParmIPValue() = default;

int CNBGParmIPValue::Validate() {
  ValidateCommon();
  const auto* attr = dynamic_cast<const CNBGParmIPAttr*>(GetAttribute());
  const bool host_names = attr != nullptr && attr->AreHostNamesAllowed();
  std::vector<std::unique_ptr<CNBGIP>> ips;
  uint32_t position = 0;
  for (const Stringic& text : GetTexts()) {
    ++position;
    // The parse records its own NBSIP message in the thread's error object.
    auto ip = std::make_unique<CNBGIP>(text, host_names);
    if (!ip->IsValid()) {
      RaiseValueError(kParmsErrBadIP, position);
    }
    ips.push_back(std::move(ip));
  }
  m_ips.swap(ips);
  SetValid(true);
  return 0;
}

void CNBGParmIPValue::Clear() {
  CNBGParmValue::Clear();
  m_ips.clear();
}

int CNBGParmIPValue::GetIP(int32_t index, CNBGIP& out_ip) const {
  if (!HasUsableValue()) {
    return kNoUsableValue;
  }
  if (index < 1 || static_cast<uint32_t>(index) > m_ips.size()) {
    return kNoSuchIndex;
  }
  out_ip.Assign(*m_ips[index - 1]);
  return 0;
}

// --- numeric ---

CNBGParmNumericValue::~CNBGParmNumericValue() = default;

int CNBGParmNumericValue::SetDefault() {
  const auto* attr = dynamic_cast<const CNBGParmNumericAttr*>(GetAttribute());
  if (attr == nullptr || !attr->HasDefault()) {
    Clear();
    return 0;
  }
  CNBGParmValue::SetDefault();
  int32_t number = 0;
  attr->GetDefault(number);
  m_numbers.assign(1, number);
  return 0;
}

int CNBGParmNumericValue::Validate() {
  ValidateCommon();
  const auto* attr = dynamic_cast<const CNBGParmNumericAttr*>(GetAttribute());
  const bool is_signed = attr != nullptr && attr->IsSigned();
  std::vector<int32_t> numbers;
  uint32_t position = 0;
  for (const Stringic& text : GetTexts()) {
    ++position;
    const char* p = text.Cstr();
    const bool negative = is_signed && p[0] == '-';
    if (negative) {
      ++p;
    }
    // Digits beyond the 32-bit range saturate rather than wrap, so that the range check below
    // still refuses them.
    int64_t magnitude = 0;
    for (; *p != '\0'; ++p) {
      if (*p < '0' || *p > '9') {
        RaiseValueError(is_signed ? kParmsErrNotSignedNumeric : kParmsErrNotNumeric, position);
      }
      if (magnitude <= INT32_MAX) {
        magnitude = magnitude * 10 + (*p - '0');
      }
    }
    int32_t number = 0;
    if (negative) {
      number = magnitude > static_cast<int64_t>(INT32_MAX) + 1 ? INT32_MIN
                                                               : static_cast<int32_t>(-magnitude);
    } else {
      number = magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
    }
    if (attr != nullptr && (number < attr->GetMinimum() || number > attr->GetMaximum())) {
      RaiseValueError(kParmsErrOutOfRange, position, attr->GetMinimum(), attr->GetMaximum());
    }
    numbers.push_back(number);
  }
  m_numbers.swap(numbers);
  SetValid(true);
  return 0;
}

void CNBGParmNumericValue::Clear() {
  CNBGParmValue::Clear();
  m_numbers.clear();
}

int CNBGParmNumericValue::GetNumber(int32_t index, int32_t& out_number) const {
  if (!HasUsableValue()) {
    return kNoUsableValue;
  }
  if (index < 1 || static_cast<uint32_t>(index) > m_numbers.size()) {
    return kNoSuchIndex;
  }
  out_number = m_numbers[index - 1];
  return 0;
}
