#include "crypto/tscrypto_password.h"

#include <openssl/crypto.h>

#include <cstring>

#include "crypto/tscrypto_errors.h"

namespace {

constexpr char kAlphabet[] =
    "abcdefghijklmnopqrstuvwxyz"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "0123456789"
    "/*!$%()=?{[]}\\+#-.,<'_:;>~|@";
constexpr int kAlphabetSize = 90;
static_assert(sizeof(kAlphabet) - 1 == kAlphabetSize, "the alphabet has 90 characters");

// Character classes, as tscrypto_password_char_class numbers them; also the kinds 1-4.
constexpr int kClassDigit = 1;
constexpr int kClassUpper = 2;
constexpr int kClassLower = 3;
constexpr int kClassSpecial = 4;
// Kinds beyond the classes.
constexpr int kKindAny = 0;
constexpr int kKindNonDigit = 5;

constexpr int kPoolSize = 100;    // random bytes fetched at a time
constexpr int kMaxDraws = 10000;  // bound of every retry loop
constexpr int kMaxAttempts = 5;
constexpr size_t kForbiddenCap = 180;  // the forbidden text, terminator included
constexpr int kExclusionSize = 257;    // reference character + up to 256 used characters

struct Generator {
  tscrypto_rng* rng;
  unsigned char pool[kPoolSize];
  int pool_pos;  // kPoolSize: empty
  char alphabet[kAlphabetSize];
  int count;
  int class_count[5];
  int class_offset[5];
  char non_digit[kAlphabetSize];
  int non_digit_count;
  // The reference character, then the characters used so far (lower case, zero-ended).
  char exclusion[kExclusionSize];

  ~Generator() {
    OPENSSL_cleanse(pool, sizeof(pool));
    OPENSSL_cleanse(exclusion, sizeof(exclusion));
  }
};

int RandomBelow(Generator& g, int n, int* out) {
  if (n <= 0 || n > 256) {
    return TSCRYPTO_E_NO_CANDIDATE;
  }
  // Bytes at or above the largest multiple of n are rejected, so every result is equally
  // likely.
  const int limit = (256 / n) * n;
  for (int rejected = 0; rejected < kMaxDraws; ++rejected) {
    if (g.pool_pos >= kPoolSize) {
      int rc = tscrypto_rng_generate(g.rng, kPoolSize, g.pool);
      if (rc != TSCRYPTO_OK) {
        return rc;
      }
      g.pool_pos = 0;
    }
    int byte = g.pool[g.pool_pos++];
    if (byte < limit) {
      *out = byte % n;
      return TSCRYPTO_OK;
    }
  }
  return TSCRYPTO_E_NO_CANDIDATE;
}

int PickPosition(Generator& g, bool* taken, int first, int last, int* out) {
  if (last < first) {
    return TSCRYPTO_E_NO_CANDIDATE;
  }
  for (int draw = 0; draw <= kMaxDraws; ++draw) {
    int r = 0;
    int rc = RandomBelow(g, last - first + 1, &r);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    if (!taken[first + r]) {
      taken[first + r] = true;
      *out = first + r;
      return TSCRYPTO_OK;
    }
  }
  return TSCRYPTO_E_NO_CANDIDATE;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `exclusion` holds lower-case characters up to its first zero entry.
int PickChar(Generator& g, int kind, const char* exclusion, int exclusion_size, char* out) {
  const char* run = g.alphabet;
  int run_len = g.count;
  if (kind == kKindNonDigit) {
    run = g.non_digit;
    run_len = g.non_digit_count;
  } else if (kind != kKindAny) {
    run = g.alphabet + g.class_offset[kind];
    run_len = g.class_count[kind];
  }
  int start = 0;
  int rc = RandomBelow(g, run_len, &start);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  for (int step = 0; step < run_len; ++step) {
    char candidate = run[(start + step) % run_len];
    char lower = Lower(candidate);
    bool excluded = false;
    for (int i = 0; i < exclusion_size && exclusion[i] != '\0'; ++i) {
      if (exclusion[i] == lower) {
        excluded = true;
        break;
      }
    }
    if (!excluded) {
      *out = candidate;
      return TSCRYPTO_OK;
    }
  }
  return TSCRYPTO_E_NO_CANDIDATE;
}

// Appends `text` to the forbidden text when at least `room` bytes are left; false otherwise.
bool AppendForbidden(char* forbidden, size_t* len, const char* text, size_t room) {
  if (kForbiddenCap - *len < room) {
    return false;
  }
  size_t n = std::strlen(text);
  std::memcpy(forbidden + *len, text, n);
  *len += n;
  forbidden[*len] = '\0';
  return true;
}

void BuildAlphabet(Generator& g, const char* forbidden) {
  bool removed[kAlphabetSize] = {};
  for (const char* f = forbidden; *f != '\0'; ++f) {
    for (int i = 0; i < kAlphabetSize; ++i) {
      if (!removed[i] && kAlphabet[i] == *f) {
        removed[i] = true;
        break;
      }
    }
  }
  g.count = 0;
  g.non_digit_count = 0;
  std::memset(g.class_count, 0, sizeof(g.class_count));
  std::memset(g.class_offset, 0, sizeof(g.class_offset));
  int previous_class = -1;
  for (int i = 0; i < kAlphabetSize; ++i) {
    int cls = tscrypto_password_char_class(i);
    if (cls != previous_class) {
      g.class_offset[cls] = g.count;
      previous_class = cls;
    }
    if (removed[i]) {
      continue;
    }
    g.alphabet[g.count++] = kAlphabet[i];
    g.class_count[cls]++;
    if (cls != kClassDigit) {
      g.non_digit[g.non_digit_count++] = kAlphabet[i];
    }
  }
}

// One attempt: TSCRYPTO_E_NO_CANDIDATE ends it without a password; other failures end the
// call.
int Attempt(Generator& g, const tscrypto_password_policy& p, int last_digit, char* out) {
  const int length = p.length;
  const bool digits_at_ends = (p.flags & TSCRYPTO_PWFLAG_DIGIT_AT_ENDS) != 0;
  int kinds[kTscryptoPasswordMaxLength] = {};
  bool taken[kTscryptoPasswordMaxLength] = {};
  char* exclusion = g.exclusion;
  std::memset(exclusion, 0, kExclusionSize);
  char* used = exclusion + 1;
  int used_count = 0;

  if (!digits_at_ends) {
    kinds[0] = kKindNonDigit;
    kinds[length - 1] = kKindNonDigit;
  }
  struct Requirement {
    int count;
    int kind;
    int first;
    int last;
  };
  const Requirement requirements[] = {
      {p.min_digits, kClassDigit, digits_at_ends ? 0 : 1, last_digit},
      {p.min_upper, kClassUpper, 0, p.effective_length - 1},
      {p.min_lower, kClassLower, 0, p.effective_length - 1},
      {p.min_special, kClassSpecial, 0, p.effective_length - 1},
  };
  for (const Requirement& r : requirements) {
    for (int n = 0; n < r.count; ++n) {
      int pos = 0;
      int rc = PickPosition(g, taken, r.first, r.last, &pos);
      if (rc != TSCRYPTO_OK) {
        return rc;
      }
      kinds[pos] = r.kind;
    }
  }

  const bool use_reference =
      (p.flags & TSCRYPTO_PWFLAG_DIFFER_FROM_REFERENCE) != 0 && p.reference != nullptr;
  const size_t reference_len = use_reference ? std::strlen(p.reference) : 0;
  for (int i = 0; i < length; ++i) {
    const char* list = used;
    int list_size = kExclusionSize - 1;
    if (use_reference && static_cast<size_t>(i) < reference_len) {
      exclusion[0] = Lower(p.reference[i]);
      list = exclusion;
      list_size = kExclusionSize;
    }
    int redraws = 0;
    do {
      if (redraws++ > kMaxDraws) {
        return TSCRYPTO_E_NO_CANDIDATE;
      }
      int rc = PickChar(g, kinds[i], list, list_size, &out[i]);
      if (rc != TSCRYPTO_OK) {
        return rc;
      }
    } while (tscrypto_password_has_repeat(out, static_cast<size_t>(i) + 1));
    if ((p.flags & TSCRYPTO_PWFLAG_NO_REUSE) != 0 && used_count < kExclusionSize - 1) {
      used[used_count++] = Lower(out[i]);
    }
  }
  out[length] = '\0';
  return TSCRYPTO_OK;
}

}  // namespace

int tscrypto_password_char_class(int alphabet_index) {
  if (alphabet_index >= 62) {
    return kClassSpecial;
  }
  if (alphabet_index >= 52) {
    return kClassDigit;
  }
  if (alphabet_index < 26) {
    return kClassLower;
  }
  return kClassUpper;
}

bool tscrypto_password_has_repeat(const char* text, size_t n) {
  for (size_t i = 0; i + 1 < n; ++i) {
    if (text[i] == text[i + 1]) {
      return true;
    }
    for (size_t j = i + 1; j + 1 < n; ++j) {
      if (text[i] == text[j] && text[i + 1] == text[j + 1]) {
        return true;
      }
    }
  }
  return false;
}

int tscrypto_generate_password(tscrypto_rng* rng, const tscrypto_password_policy* policy,
                               size_t out_size, char* out) {
  if (rng == nullptr || policy == nullptr || out == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const tscrypto_password_policy& p = *policy;
  const int length = p.length;
  const int effective = p.effective_length;
  if (p.min_lower + p.min_upper + p.min_digits + p.min_special > effective) {
    return TSCRYPTO_E_PWPOLICY_UNMET;
  }
  if (effective > length) {
    return TSCRYPTO_E_PWPOLICY_EFFECTIVE_LENGTH;
  }
  // The position arrays hold 170 entries; a length outside 1-170 would run past them.
  if (length < 1 || length > kTscryptoPasswordMaxLength ||
      out_size < static_cast<size_t>(length) + 1) {
    return TSCRYPTO_E_PWPOLICY_BUFFER;
  }
  const bool digits_at_ends = (p.flags & TSCRYPTO_PWFLAG_DIGIT_AT_ENDS) != 0;
  int last_digit = length - 1;
  if (!digits_at_ends && p.min_digits != 0) {
    last_digit = (effective == length) ? effective - 2 : effective - 1;
    if (last_digit < p.min_digits) {
      return TSCRYPTO_E_PWPOLICY_DIGITS;
    }
  }

  char forbidden[kForbiddenCap] = {};
  size_t forbidden_len = 0;
  if (p.forbidden != nullptr) {
    forbidden_len = std::strlen(p.forbidden);
    if (forbidden_len > kForbiddenCap - 1) {
      return TSCRYPTO_E_PWPOLICY_UNMET;
    }
    std::memcpy(forbidden, p.forbidden, forbidden_len);
  }
  struct BannedClass {
    int min;
    const char* chars;
    size_t room;
  };
  const BannedClass banned[] = {
      {p.min_lower, "abcdefghijklmnopqrstuvwxyz", 27},
      {p.min_upper, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 27},
      {p.min_digits, "0123456789", 11},
      {p.min_special, kTscryptoPasswordSpecial, 29},
  };
  for (const BannedClass& b : banned) {
    if (b.min == -1 && !AppendForbidden(forbidden, &forbidden_len, b.chars, b.room)) {
      return TSCRYPTO_E_PWPOLICY_UNMET;
    }
  }

  Generator g{};
  g.rng = rng;
  g.pool_pos = kPoolSize;
  BuildAlphabet(g, forbidden);

  const int min_sum = p.min_digits + p.min_upper + p.min_lower + p.min_special;
  if (p.min_digits >= 2 * g.class_count[kClassDigit] ||
      p.min_upper >= 2 * g.class_count[kClassUpper] ||
      p.min_lower >= 2 * g.class_count[kClassLower] ||
      p.min_special >= 2 * g.class_count[kClassSpecial] || length - min_sum >= 2 * g.count ||
      (!digits_at_ends && g.non_digit_count < 2)) {
    return TSCRYPTO_E_PWPOLICY_UNMET;
  }

  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    int rc = Attempt(g, p, last_digit, out);
    if (rc != TSCRYPTO_E_NO_CANDIDATE) {
      return rc;
    }
  }
  return TSCRYPTO_E_PWPOLICY_UNMET;
}
