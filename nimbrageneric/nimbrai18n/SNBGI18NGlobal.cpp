#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

#include <unicode/locid.h>
#include <unicode/ucnv.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/CNBGenGplLogger.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NIcuConvertersPool.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/IcuI18nLibrary.h"

namespace {

constexpr const char* kI18NThrower = "STATIC";
constexpr uint32_t kInfoMask = 128;

// Code-page ids that name a converter, ended by id 0.
struct CodepageRow {
  int32_t id;
  char name[24];
};
constexpr CodepageRow kCodepageNames[] = {
    {8859, "iso-8859-8"},
    {0, ""},
};

struct LayerState {
  std::atomic<bool> started{false};
  std::atomic<int32_t> implementationType{1};
  std::atomic<bool> operativeIsUTF8{true};
  int32_t codepageId = 0;
  std::string operativeName = "UTF-8";
  std::unique_ptr<icu::Locale> machineLocale;
  std::unique_ptr<icu::Locale> genericLocale;
  std::unique_ptr<icu::Collator> machineCollator;
  std::unique_ptr<icu::Collator> machinePrimary;
  std::unique_ptr<icu::Collator> genericCollator;
  std::unique_ptr<icu::Collator> genericPrimary;
  // The collators are made on their first use (collation loads ICU's i18n library and its
  // collation data, which most processes never need); the flags say that a locale's pair was
  // tried, so that a failure is not tried again. Under collatorLock.
  std::mutex collatorLock;
  bool machineCollatorsTried = false;
  bool genericCollatorsTried = false;
};

LayerState& State() {
  // Never destroyed: strings may be cleared and destroyed up to the end of the process.
  static LayerState* state = new LayerState();
  return *state;
}

constinit CNBGCriticalSection g_startLock;

void LogInfo(CNBGLogMessageInfo& message, int32_t line) {
  message.SetLocation("STATIC", "CNBGI18NString", line);
  CNBGenGplLogger::GetInstance()->Log(message);
}

const char* TableName(int32_t id) {
  for (const CodepageRow& row : kCodepageNames) {
    if (row.id == 0) {
      break;
    }
    if (row.id == id) {
      return row.name;
    }
  }
  return nullptr;
}

// Makes the collator of |locale| and its primary-strength clone; both null when ICU fails.
void MakeCollators(const icu::Locale& locale, std::unique_ptr<icu::Collator>& out_default,
                   std::unique_ptr<icu::Collator>& out_primary) {
  const IcuI18nLibrary* icu = IcuI18nLibrary::Get();
  if (icu == nullptr) {
    out_default.reset();
    out_primary.reset();
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  out_default.reset(icu->create_collator(locale, status));
  if (U_FAILURE(status)) {
    out_default.reset();
  }
  if (out_default) {
    out_primary.reset(out_default->clone());
    if (out_primary) {
      out_primary->setStrength(icu::Collator::PRIMARY);
    }
  }
}

void LogLocale(const char* format, const icu::Locale& locale, int32_t line) {
  CNBGLogMessageInfo message(0, kInfoMask);
  message.SetText(format, locale.getName(), locale.getLanguage(), locale.getScript(),
                  locale.getCountry(), locale.getVariant());
  LogInfo(message, line);
}

}  // namespace

SNBGI18NGlobal::SNBGI18NGlobal(const SNBGI18NGlobal& other)
    : iImplementationType(other.iImplementationType),
      iCodepageId(other.iCodepageId),
      sCodepageName(other.sCodepageName) {}

SNBGI18NGlobal& SNBGI18NGlobal::operator=(const SNBGI18NGlobal& other) {
  iImplementationType = other.iImplementationType;
  iCodepageId = other.iCodepageId;
  sCodepageName = other.sCodepageName;
  return *this;
}

void SNBGI18NGlobal::Start(const SNBGI18NGlobal& settings) {
  std::lock_guard<CNBGCriticalSection> hold(g_startLock);
  LayerState& state = State();
  if (!state.started.load()) {
    state.started.store(true);
    Initialize(settings);
  }
}

void SNBGI18NGlobal::Initialize(const SNBGI18NGlobal& settings) {
  LayerState& state = State();
  state.started.store(true);
  state.implementationType.store(settings.iImplementationType);
  state.codepageId = settings.iCodepageId;

  // The operative code page: the table's row for the id, the configured name, else UTF-8 (never
  // the environment's locale).
  const char* table_name = TableName(settings.iCodepageId);
  if (table_name != nullptr) {
    state.operativeName = table_name;
  } else if (settings.sCodepageName.Length() > 0) {
    state.operativeName = settings.sCodepageName.Cstr();
  } else {
    state.operativeName = "UTF-8";
  }
  state.operativeIsUTF8.store(ucnv_compareNames(state.operativeName.c_str(), "UTF-8") == 0);

  // The start's information lines are built only when the component's log takes them: the
  // code page's IANA name and the locales' parts cost the session server's start a tenth of a
  // millisecond for lines that the default configuration drops.
  const bool logged = CNBGenGplLogger::GetInstance()->Takes(kInfoMask);

  // The packaged ICU carries its data inside the library. No data file is looked for: one
  // taken from the current folder or PATH could be planted there.
  if (logged) {
    CNBGLogMessageInfo message(0, kInfoMask);
    message.SetTextByCode("NBS8N026I", "built into the ICU library");
    LogInfo(message, __LINE__);
  }

  // Opening the operative converter proves the name; an unknown one fails the start here.
  CNBGI18NIcuConvertersPool* pool = CNBGI18NIcuConvertersPool::GetInstance();
  CNBGI18NIcuConverter* converter = pool->GetDefaultConverter();
  if (logged) {
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getName(converter->Get(), &status);
    status = U_ZERO_ERROR;
    const char* iana =
        U_SUCCESS(status) && name != nullptr ? ucnv_getStandardName(name, "IANA", &status) : nullptr;
    CNBGLogMessageInfo message(0, kInfoMask);
    message.SetTextByCode("NBS8N010I",
                          settings.iCodepageId == 0 ? "the machine default" : "the user choice",
                          iana != nullptr && U_SUCCESS(status) ? iana : "");
    LogInfo(message, __LINE__);
  }
  pool->ReleaseConverter(converter);

  state.machineLocale = std::make_unique<icu::Locale>(CNBGI18NString::GetLocale(1));
  state.genericLocale = std::make_unique<icu::Locale>(CNBGI18NString::GetLocale(0));
  if (logged) {
    LogLocale("Machine Default Locale: Name[%s] Language[%s] Script[%s] Country[%s] Variant[%s].",
              *state.machineLocale, __LINE__);
    LogLocale("Using generic Locale: Name[%s] Language[%s] Script[%s] Country[%s] Variant[%s].",
              *state.genericLocale, __LINE__);
  }

  CNBGI18NString::GetUTF8BOM();
  if (logged) {
    CNBGLogMessageInfo message(0, kInfoMask);
    message.SetTextByCode("NBS8N013I");
    LogInfo(message, __LINE__);
  }
}

void SNBGI18NGlobal::Stop() {
  LayerState& state = State();
  if (!state.started.load()) {
    NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N015E");
  }
  state.started.store(false);
  CNBGI18NString::ReleaseUTF8BOM();
  {
    std::lock_guard<std::mutex> hold(state.collatorLock);
    state.machinePrimary.reset();
    state.machineCollator.reset();
    state.genericPrimary.reset();
    state.genericCollator.reset();
    state.machineCollatorsTried = false;
    state.genericCollatorsTried = false;
  }
  state.machineLocale.reset();
  state.genericLocale.reset();
  CNBGI18NIcuConvertersPool::DestroyInstance();
}

bool SNBGI18NGlobal::IsStarted() { return State().started.load(); }

int32_t SNBGI18NGlobal::GetImplementationType() { return State().implementationType.load(); }

int32_t SNBGI18NGlobal::GetCodepageId() { return State().codepageId; }

bool SNBGI18NGlobal::IsOperativeUTF8() { return State().operativeIsUTF8.load(); }

const icu::Collator* SNBGI18NGlobal::GetCollator(int32_t localeId, bool primary) {
  LayerState& state = State();
  if (localeId != 0 && localeId != 1) {
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(state.collatorLock);
  const bool generic = localeId == 0;
  const std::unique_ptr<icu::Locale>& locale = generic ? state.genericLocale : state.machineLocale;
  bool& tried = generic ? state.genericCollatorsTried : state.machineCollatorsTried;
  std::unique_ptr<icu::Collator>& collator = generic ? state.genericCollator : state.machineCollator;
  std::unique_ptr<icu::Collator>& primary_collator =
      generic ? state.genericPrimary : state.machinePrimary;
  if (!tried && locale) {
    tried = true;
    MakeCollators(*locale, collator, primary_collator);
  }
  return primary ? primary_collator.get() : collator.get();
}

const char* SNBGI18NGlobal::GetGenericLocaleName() {
  LayerState& state = State();
  return state.genericLocale ? state.genericLocale->getName() : "en_US";
}

void SNBGI18NGlobal::SetImplementationTypeForTest(int32_t type) {
  State().implementationType.store(type);
}

const char* GetOperativeCodepageName() { return State().operativeName.c_str(); }
