#include "nimbrageneric/nimbrai18n/CNBGI18NIcuConverter.h"

#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NIcuConvertersPool.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {
constexpr const char* kI18NThrower = "class CNBGI18NIcuConverter";
}  // namespace

CNBGI18NIcuConverter::CNBGI18NIcuConverter(int32_t kind, const char* codepage_name,
                                           bool strict_to_unicode, bool strict_from_unicode)
    : m_strictToUnicode(strict_to_unicode), m_strictFromUnicode(strict_from_unicode) {
  UErrorCode status = U_ZERO_ERROR;
  const char* name = nullptr;
  if (kind == 1) {
    name = codepage_name != nullptr ? codepage_name : GetOperativeCodepageName();
  } else if (kind == 2) {
    name = "UTF8";
  } else {
    status = U_ILLEGAL_ARGUMENT_ERROR;
  }
  if (U_SUCCESS(status)) {
    m_converter = ucnv_open(name, &status);
  }
  if (U_SUCCESS(status)) {
    // One byte: a character the target code page lacks is written as "?".
    ucnv_setSubstChars(m_converter, "?", 1, &status);
  }
  if (U_FAILURE(status)) {
    if (m_converter != nullptr) {
      ucnv_close(m_converter);
    }
    NBG_I18N_THROW(CNBGI18NIcuException, "NBS8N205E", static_cast<int32_t>(status),
                   u_errorName(status), CNBGI18NIcuConvertersPool::GetEncodingName(kind),
                   codepage_name != nullptr ? codepage_name : "");
  }
  m_isUTF8 = ucnv_getType(m_converter) == UCNV_UTF8;
  if (strict_to_unicode) {
    UConverterToUCallback old_action = nullptr;
    const void* old_context = nullptr;
    ucnv_setToUCallBack(m_converter, UCNV_TO_U_CALLBACK_STOP, nullptr, &old_action, &old_context,
                        &status);
    if (U_FAILURE(status)) {
      ucnv_close(m_converter);
      NBG_I18N_THROW(CNBGI18NIcuException, "NBS8N206E", static_cast<int32_t>(status),
                     u_errorName(status));
    }
  }
  if (strict_from_unicode) {
    UConverterFromUCallback old_action = nullptr;
    const void* old_context = nullptr;
    ucnv_setFromUCallBack(m_converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, &old_action,
                          &old_context, &status);
    if (U_FAILURE(status)) {
      ucnv_close(m_converter);
      NBG_I18N_THROW(CNBGI18NIcuException, "NBS8N207E", static_cast<int32_t>(status),
                     u_errorName(status));
    }
  }
}

CNBGI18NIcuConverter::~CNBGI18NIcuConverter() {
  if (m_converter != nullptr) {
    ucnv_close(m_converter);
  }
}
