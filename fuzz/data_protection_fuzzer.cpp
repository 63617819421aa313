// Fuzzes the opening of data-protection blobs (nbos_unprotect_data) at user and machine scope,
// with and without entropy, under the keys of the scratch folder.
//
// Properties: a blob of nbos_protect_data opens to its data; the same blob with any one byte
// changed, cut or lengthened, or opened with other entropy or at the other scope, does not.
//
// Input: a byte of settings (bit 0: machine scope; bit 1: the rest is data to protect, change
// and open, else a blob to open), a byte of entropy length n, a 32-bit choice (the byte to
// change), n bytes of entropy, then the data or blob.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCredSetup.h"
#include "platform/DataProtection.h"

namespace {

// The data of |blob|, or false.
bool Open(const std::string& blob, const std::string& entropy, int machine, std::string* out) {
  unsigned char* data = nullptr;
  uint32_t len = 0;
  if (nbos_unprotect_data(blob.data(), static_cast<uint32_t>(blob.size()),
                          entropy.empty() ? nullptr : entropy.data(),
                          static_cast<uint32_t>(entropy.size()), machine, &data, &len) != 1) {
    FUZZ_CHECK(data == nullptr);
    return false;
  }
  out->assign(reinterpret_cast<const char*>(data), len);
  nbos_local_free(data);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzcred::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint8_t settings = in.Byte();
  const int machine = settings & 1;
  const size_t entropy_len = in.Byte();
  const uint32_t choice = in.Le32();
  const std::span<const uint8_t> entropy_bytes = in.Take(entropy_len);
  const std::string entropy(entropy_bytes.begin(), entropy_bytes.end());
  const std::string rest(in.RestText());
  std::string opened;

  if ((settings & 2) == 0) {
    if (Open(rest, entropy, machine, &opened)) {
      // Only a blob made under this machine's keys opens; it must not open elsewhere either.
      FUZZ_CHECK(!Open(rest, entropy + "x", machine, &opened));
      FUZZ_CHECK(!Open(rest, entropy, 1 - machine, &opened));
    }
    return 0;
  }
  unsigned char* blob_bytes = nullptr;
  uint32_t blob_len = 0;
  FUZZ_CHECK(nbos_protect_data(rest.data(), static_cast<uint32_t>(rest.size()),
                               entropy.empty() ? nullptr : entropy.data(),
                               static_cast<uint32_t>(entropy.size()), machine, &blob_bytes,
                               &blob_len) == 1);
  std::string blob(reinterpret_cast<const char*>(blob_bytes), blob_len);
  nbos_local_free(blob_bytes);
  FUZZ_CHECK(blob.size() == kNbosProtectHeaderLen + rest.size());
  FUZZ_CHECK(Open(blob, entropy, machine, &opened) && opened == rest);
  FUZZ_CHECK(!Open(blob, entropy + "x", machine, &opened));
  FUZZ_CHECK(!Open(blob, entropy, 1 - machine, &opened));

  std::string changed = blob;
  const size_t at = choice % changed.size();
  changed[at] = static_cast<char>(changed[at] ^ (1 + (choice >> 24) % 255));
  FUZZ_CHECK(!Open(changed, entropy, machine, &opened));
  FUZZ_CHECK(!Open(blob.substr(0, at), entropy, machine, &opened));
  FUZZ_CHECK(!Open(blob + std::string(1, '\0'), entropy, machine, &opened));
  return 0;
}
