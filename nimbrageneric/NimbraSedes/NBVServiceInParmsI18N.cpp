#include "keywords/KeywordRegistry.h"
#include "nimbrageneric/NimbraSedes/NBVServiceInParms.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocolExceptions.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

// The Unicode adders of the request builder. They live above the Unicode strings (in
// nimbrasedes), the rest of the class below them (in nimbrasedesbase), so that the records
// that own a builder do not pull the Unicode layer in.

bool NBVServiceInParms::UsesLocalCodePage(const BINVERSIONINFO& min_version) const {
  return server_version_ != nullptr && BinVersionIsOlder(*server_version_, min_version);
}

const char* NBVServiceInParms::Narrow(int32_t keyword, CNBGI18NString& value, bool local,
                                      const char* reason) {
  const char* text = nullptr;
  bool failed = false;
  try {
    text = local ? value.GetAscii() : value.GetUTF8();
    failed = text == nullptr && value.GetLength() > 0;
  } catch (const CNBGI18NBaseException&) {
    failed = true;
  }
  if (failed) {
    char number[kKeywordTextSize];
    KeywordText(keyword, number);
    char name[kKeywordNameSlotSize] = "";
    KeywordNumberTextToName(number, name, sizeof(name));
    NBVThrow<NBVaultInputSendException>(kClassName, kSourceFile, __LINE__, "GXRPT114E", name,
                                        reason);
  }
  return text;
}

void NBVServiceInParms::AddI18NParm(int32_t keyword, CNBGI18NString* value,
                                    const BINVERSIONINFO& min_version) {
  AddKeyword(keyword);
  if (value != nullptr) {
    Append(Narrow(keyword, *value, UsesLocalCodePage(min_version), "CNBGI18NString failure"));
  }
  EndParm();
}

void NBVServiceInParms::AddDestructibleStringParm(int32_t keyword,
                                                  CNBGI18NDestructibleString* value,
                                                  const BINVERSIONINFO& min_version) {
  AddKeyword(keyword);
  if (value != nullptr) {
    const destructablestring& mirror = value->GetByteMirror();
    if (mirror.Length() > 0) {
      Append(mirror.Cstr(), static_cast<size_t>(mirror.Length()));
    } else {
      Append(Narrow(keyword, value->GetInner(), UsesLocalCodePage(min_version),
                    "CNBGI18NDestructibleString failure"));
    }
  }
  EndParm();
}

void NBVServiceInParms::AddI18NPairParm(int32_t keyword, CNBGI18NString* first,
                                        CNBGI18NString* second, const BINVERSIONINFO& min_version) {
  AddKeyword(keyword);
  if (first != nullptr && second != nullptr) {
    const bool local = UsesLocalCodePage(min_version);
    Append(Narrow(keyword, *first, local, "CNBGI18NString failure"));
    Append(&NBVServiceInParms::kPairSeparator, 1);
    Append(Narrow(keyword, *second, local, "CNBGI18NString failure"));
  }
  EndParm();
}
