// CNBRegExpCache: every pattern compiled once per process.
//
//   NBRegExpData* re = cache.GetCompiled("^ab");   // throws CNBRegExpCacheException
//   int found = 0;
//   NBRegExpMatch(re, "abc", &found);
//
// Keyed by the pattern text, exactly (case included); no bound and no expiry. A record handed out
// stays owned by the cache and valid until the cache is destroyed. A pattern that does not
// compile is not kept, so asking again compiles (and fails) again. The access-control attribute
// factory owns the process's cache. No lock: main thread only.
#ifndef NIMBRAGENERIC_ACCESSCONTROL_CNBREGEXPCACHE_H_
#define NIMBRAGENERIC_ACCESSCONTROL_CNBREGEXPCACHE_H_

#include <map>
#include <memory>
#include <string>

#include "nimbrageneric/accesscontrol/NBRegExp.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/strings/MuscleString.h"

class CNBRegExpCache {
 public:
  // Class name "CNBRegExpCache", reason "Invalid regexp <pattern>", code the compile's result
  // (-1, -2 or -3), extended code 0.
  class CNBRegExpCacheException : public CNBGException {
   public:
    CNBRegExpCacheException(std::string reason, int32_t code, const char* source_file,
                            int32_t line);
    CNBRegExpCacheException(const CNBRegExpCacheException&) = default;
    CNBRegExpCacheException& operator=(const CNBRegExpCacheException&) = default;
    ~CNBRegExpCacheException() override;
  };

  CNBRegExpCache() = default;
  CNBRegExpCache(const CNBRegExpCache&) = delete;
  CNBRegExpCache& operator=(const CNBRegExpCache&) = delete;
  ~CNBRegExpCache();

  // The compiled form of |pattern| (PCRE2 defaults: case-sensitive, byte mode, unanchored).
  NBRegExpData* GetCompiled(const MuscleString& pattern);
  size_t Size() const { return records_.size(); }

 private:
  struct Free {
    void operator()(NBRegExpData* data) const { NBRegExpFree(&data); }
  };
  std::map<std::string, std::unique_ptr<NBRegExpData, Free>> records_;
};

using CNBRegExpCacheException = CNBRegExpCache::CNBRegExpCacheException;

#endif  // NIMBRAGENERIC_ACCESSCONTROL_CNBREGEXPCACHE_H_
