#include "nimbrageneric/nimbrai18n/IcuI18nLibrary.h"

#include <dlfcn.h>
#include <unicode/umsg.h>
#include <unicode/uvernum.h>

#include <cstring>
#include <string>

namespace {

#define NB_ICU_TEXT_OF(x) #x
#define NB_ICU_TEXT(x) NB_ICU_TEXT_OF(x)

// The library's file name, with the major version the program was built against.
constexpr const char kLibraryName[] = "libicui18n.so." NB_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);

// The C entry point's name carries ICU's version suffix: the header's renaming macro gives it.
constexpr const char kFormatMessageName[] = NB_ICU_TEXT(u_vformatMessageWithError);

// The mangled name of icu::Collator::createInstance(const icu::Locale&, UErrorCode&) in ICU's
// versioned namespace.
std::string CreateCollatorName() {
  const std::string space = NB_ICU_TEXT(U_ICU_NAMESPACE);
  return "_ZN" + std::to_string(space.size()) + space +
         "8Collator14createInstanceERKNS_6LocaleER10UErrorCode";
}

#undef NB_ICU_TEXT
#undef NB_ICU_TEXT_OF

// Converts a looked-up symbol to the function pointer type of |target|.
template <typename Fn>
bool Bind(void* symbol, Fn& target) {
  if (symbol == nullptr) {
    return false;
  }
  static_assert(sizeof(Fn) == sizeof(void*));
  std::memcpy(&target, &symbol, sizeof symbol);
  return true;
}

const IcuI18nLibrary* Load() {
  // Kept for the life of the process, as a linked library would be.
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return nullptr;
  }
  static IcuI18nLibrary library;
  if (!Bind(dlsym(handle, CreateCollatorName().c_str()), library.create_collator) ||
      !Bind(dlsym(handle, kFormatMessageName), library.format_message)) {
    dlclose(handle);
    return nullptr;
  }
  return &library;
}

}  // namespace

const IcuI18nLibrary* IcuI18nLibrary::Get() {
  static const IcuI18nLibrary* const library = Load();
  return library;
}
