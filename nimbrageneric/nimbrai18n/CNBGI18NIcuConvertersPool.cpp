#include "nimbrageneric/nimbrai18n/CNBGI18NIcuConvertersPool.h"

#include <atomic>

namespace {
std::atomic<CNBGI18NIcuConvertersPool*> g_pool{nullptr};
}  // namespace

CNBGI18NIcuConvertersPool* CNBGI18NIcuConvertersPool::GetInstance() {
  CNBGI18NIcuConvertersPool* pool = g_pool.load();
  if (pool == nullptr) {
    CNBGI18NIcuConvertersPool* made = new CNBGI18NIcuConvertersPool();
    if (g_pool.compare_exchange_strong(pool, made)) {
      pool = made;
    } else {
      delete made;  // another thread was first; |pool| holds its instance
    }
  }
  return pool;
}

void CNBGI18NIcuConvertersPool::DestroyInstance() { delete g_pool.exchange(nullptr); }

const char* CNBGI18NIcuConvertersPool::GetEncodingName(int32_t kind) {
  switch (kind) {
    case 1:
      return "Ascii";
    case 2:
      return "utf-8";
    case 3:
      return "utf-16";
    default:
      return "*NOT KNOWN*";
  }
}

CNBGI18NIcuConvertersPool::~CNBGI18NIcuConvertersPool() = default;

CNBGI18NIcuConverter* CNBGI18NIcuConvertersPool::GetConverter(int32_t kind,
                                                              const char* codepage_name,
                                                              bool strict_to_unicode,
                                                              bool strict_from_unicode) {
  // Converters are cheap to open (ICU shares the tables) and each belongs to one conversion.
  return new CNBGI18NIcuConverter(kind, codepage_name, strict_to_unicode, strict_from_unicode);
}

void CNBGI18NIcuConvertersPool::ReleaseConverter(CNBGI18NIcuConverter*& converter) {
  delete converter;
  converter = nullptr;
}
