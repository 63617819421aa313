// Fuzzes the reading of a keyword request text pair by pair: the client's reader over the text
// up to its NUL and over an explicit length, and the emulator's service request on top of it.
//
// Input: a version selector, then the request text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "emulator/frame/ServiceRequest.h"
#include "fuzz/FuzzInput.h"
#include "qelglbl/requests/RequestText.h"

namespace {

// Reads every pair; each view must lie inside |text|.
void ReadAll(RequestPairReader& reader, std::string_view text) {
  std::string_view key;
  std::string_view value;
  int rc = 0;
  while ((rc = reader.Next(key, value)) > 0) {
    if (key.data() < text.data() || key.data() + key.size() > text.data() + text.size() ||
        value.data() < text.data() || value.data() + value.size() > text.data() + text.size()) {
      __builtin_trap();
    }
  }
  // After the end or a failure the answer stays the same.
  if (reader.Next(key, value) != rc) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzinput::StartLayers(NBVaultProtocol::kServerMode);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const BINVERSIONINFO version = fuzzinput::VersionOf(in.Byte());
  const std::string text(reinterpret_cast<const char*>(in.Rest().data()), in.Rest().size());

  RequestPairReader by_length{std::string_view(text)};
  ReadAll(by_length, text);
  RequestPairReader by_nul(text.c_str());
  ReadAll(by_nul, std::string_view(text.c_str()));

  ServiceRequest request;
  if (request.Parse(text, version)) {
    (void)request.Value("SafeName");
    (void)request.Value("UserName");
  }
  return 0;
}
