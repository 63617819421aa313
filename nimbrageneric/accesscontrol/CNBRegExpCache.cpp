#include "nimbrageneric/accesscontrol/CNBRegExpCache.h"

#include <utility>

CNBRegExpCache::CNBRegExpCacheException::CNBRegExpCacheException(std::string reason,
                                                                  int32_t code,
                                                                  const char* source_file,
                                                                  int32_t line)
    : CNBGException("CNBRegExpCacheException", "CNBRegExpCache", std::move(reason), code, 0,
                    source_file, line) {}

CNBRegExpCache::CNBRegExpCacheException::~CNBRegExpCacheException() = default;

CNBRegExpCache::~CNBRegExpCache() = default;

NBRegExpData* CNBRegExpCache::GetCompiled(const MuscleString& pattern) {
  const std::string key(pattern.Cstr(), pattern.Length());
  const auto found = records_.find(key);
  if (found != records_.end()) {
    return found->second.get();
  }
  NBRegExpData* compiled = nullptr;
  const int result = NBRegExpCompile(pattern.Cstr(), 0, &compiled);
  std::unique_ptr<NBRegExpData, Free> record(compiled);
  if (result != 0) {
    throw CNBRegExpCacheException("Invalid regexp " + key, result, __FILE_NAME__, __LINE__);
  }
  NBRegExpData* kept = record.get();
  records_.emplace(key, std::move(record));
  return kept;
}
