// Fuzzes the opening of the sealed hexadecimal texts that credential files keep: the crypto
// services' DecryptBuffer (the version-2 files' path, under the key of the file's materials or
// the constant key) and the sealing library's unseal under the constant key, into rooms of
// every size.
//
// Properties: a text that opens seals again to a text that opens to the same bytes; a sealed
// text with one hexadecimal digit changed does not open (the digest inside the seal catches it).
//
// Input: a byte of settings (bit 0: one material text, "dorix", instead of the constant key;
// bit 1: the rest is plain data to seal, change and open, else a text to open), a 32-bit choice
// (the room of the direct unseal, the digit to change), then the data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/tscrypto_alg.h"
#include "fuzz/FuzzCredSetup.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/crypto/tscrypto_secretseal.h"

namespace {

CNBGCryptoSvcs* g_svcs = nullptr;

struct Materials {
  explicit Materials(bool with_text) : slots(kTscryptoMaterialSlotSize, '\0') {
    if (with_text) {
      slots.replace(0, 5, "dorix");
      count = 1;
    }
  }
  std::string slots;
  int count = 0;
};

// The plain bytes of |hex|, or false.
bool Open(const std::string& hex, const Materials& m, std::string* out_plain) {
  CNBGDestructableBuffer plain;
  const int rc = g_svcs->DecryptBuffer(hex.data(), static_cast<int>(hex.size()),
                                       m.count > 0 ? m.slots.data() : nullptr, m.count, plain,
                                       /*add_zero=*/false);
  CNBGError::Current().Clear();
  if (rc != 0) {
    return false;
  }
  *out_plain = fuzzcred::BufferText(plain);
  return true;
}

std::string Seal(const std::string& plain, const Materials& m) {
  CNBGDestructableBuffer sealed;
  const int rc = g_svcs->EncryptBuffer(reinterpret_cast<const unsigned char*>(plain.data()),
                                       static_cast<int>(plain.size()),
                                       m.count > 0 ? m.slots.data() : nullptr, m.count, sealed);
  FUZZ_CHECK(rc == 0);
  std::string hex = fuzzcred::BufferText(sealed);
  hex.resize(hex.find('\0') == std::string::npos ? hex.size() : hex.find('\0'));
  return hex;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzcred::Start();
  g_svcs = CNBGCryptoSvcs::GetInstance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint8_t settings = in.Byte();
  const uint32_t choice = in.Le32();
  const std::string rest(in.RestText());
  const Materials materials((settings & 1) != 0);

  if ((settings & 2) != 0) {
    if (rest.empty()) {
      return 0;
    }
    std::string hex = Seal(rest, materials);
    std::string plain;
    FUZZ_CHECK(Open(hex, materials, &plain) && plain == rest);
    FUZZ_CHECK(fuzzcred::ChangeHexDigit(hex, 0, hex.size(), choice, choice >> 16));
    FUZZ_CHECK(!Open(hex, materials, &plain));
    return 0;
  }

  // The direct unseal into a room of the input's choosing: nothing beyond it is written.
  const size_t room = choice % 4096;
  std::vector<unsigned char> out(room);
  size_t out_len = 0;
  const int rc = tscrypto_unseal_hex_with_const_key(rest.data(), rest.size(), room,
                                                    TSCRYPTO_SYM_AES256, out.data(), &out_len);
  if (rc == 0) {
    FUZZ_CHECK(out_len <= room);
  }
  std::string plain;
  if (Open(rest, materials, &plain) && !plain.empty()) {
    std::string again;
    FUZZ_CHECK(Open(Seal(plain, materials), materials, &again) && again == plain);
  }
  return 0;
}
