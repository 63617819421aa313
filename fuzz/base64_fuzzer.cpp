// Fuzzes the Base64 and hexadecimal decoders: tscrypto_base64_decode and _decode_raw into rooms
// of every size, the crypto services' Base64Decode, DecodeBase64 and HexDecode, and
// CNBGDestructableBuffer::FromHex.
//
// Properties: every decoder agrees with the others on what is Base64 and what it decodes to; a
// text that decodes, encoded again (tscrypto_base64_encode, Base64Encode), decodes to the same
// bytes; a room smaller than the size the measuring call gives is refused, never overrun.
//
// Input: a 32-bit room choice, then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/tscrypto_encoding.h"
#include "fuzz/FuzzCredSetup.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"

namespace {

CNBGCryptoSvcs* g_svcs = nullptr;

// The bytes of |text|, or false.
bool Decode(const std::string& text, std::string* out) {
  const int needed = tscrypto_base64_decode(text.data(), text.size(), nullptr, 0);
  FUZZ_CHECK(needed >= 0);
  std::vector<unsigned char> buffer(static_cast<size_t>(needed));
  const int n = tscrypto_base64_decode(text.data(), text.size(), buffer.data(), buffer.size());
  std::vector<unsigned char> raw(buffer.size());
  FUZZ_CHECK(tscrypto_base64_decode_raw(text.data(), text.size(), raw.data(), raw.size()) == n);
  if (n < 0) {
    return false;
  }
  FUZZ_CHECK(static_cast<size_t>(n) <= buffer.size());
  FUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + n, raw.begin()));
  out->assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  return true;
}

std::string Encode(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const int needed = tscrypto_base64_encode(p, bytes.size(), nullptr, 0);
  std::string text(static_cast<size_t>(needed), '\0');
  const int n = tscrypto_base64_encode(p, bytes.size(), text.data(), text.size());
  FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) < text.size());
  text.resize(static_cast<size_t>(n));
  return text;
}

void CheckBase64(const std::string& text, uint32_t choice) {
  std::string decoded;
  const bool ok = Decode(text, &decoded);

  // A room of the input's choosing: too small is refused with -2, never written past.
  const int needed = tscrypto_base64_decode(text.data(), text.size(), nullptr, 0);
  const size_t room = choice % (static_cast<size_t>(needed) + 1);
  std::vector<unsigned char> small(room + 1);  // never a null pointer: that one measures
  const int rc = tscrypto_base64_decode(text.data(), text.size(), small.data(), room);
  if (room < static_cast<size_t>(needed)) {
    FUZZ_CHECK(rc == -2);
  }

  SNBGBase64DecodeParms parms;
  parms.Base64Data = destructablestring(text.c_str());
  SNBGBase64DecodeResult result;
  const bool services_ok = !text.empty() && text.find('\0') == std::string::npos &&
                           g_svcs->Base64Decode(parms, result) == 0;
  CNBGError::Current().Clear();
  if (text.find('\0') == std::string::npos && !text.empty()) {
    // The services count a text of no bytes (white space only) as a failure.
    FUZZ_CHECK(services_ok == (ok && !decoded.empty()));
    if (services_ok) {
      FUZZ_CHECK(fuzzcred::BufferText(result.DecodedBuffer) == decoded);
    }
  }
  std::vector<unsigned char> svc_out;
  try {
    g_svcs->DecodeBase64(svc_out, text);
    FUZZ_CHECK(ok && std::string(svc_out.begin(), svc_out.end()) == decoded);
  } catch (const CNBGExceptionAssertion&) {
    FUZZ_CHECK(!ok || decoded.empty());
  }
  CNBGError::Current().Clear();
  if (!ok) {
    return;
  }
  std::string again;
  FUZZ_CHECK(Decode(Encode(decoded), &again) && again == decoded);
  if (!decoded.empty()) {
    SNBGBase64EncodeParms encode;
    encode.DataToEncode.Assign(decoded.data(), static_cast<uint32_t>(decoded.size()));
    SNBGBase64EncodeResult encoded;
    FUZZ_CHECK(g_svcs->Base64Encode(encode, encoded) == 0);
    FUZZ_CHECK(Decode(encoded.Base64EncodedData.Cstr(), &again) && again == decoded);
  }
}

void CheckHex(const std::string& text, uint32_t choice) {
  const std::string hex = text.substr(0, text.find('\0'));
  std::vector<unsigned char> out(choice % (hex.size() / 2 + 2));
  int len = static_cast<int>(out.size());
  const int rc = g_svcs->HexDecode(hex.c_str(), static_cast<int>(hex.size()) + 1, out.data(), &len);
  CNBGError::Current().Clear();
  if (rc != 0) {
    return;
  }
  FUZZ_CHECK(len >= 0 && static_cast<size_t>(len) <= out.size());
  std::vector<char> encoded(static_cast<size_t>(len) * 2 + 1);
  int encoded_len = static_cast<int>(encoded.size());
  FUZZ_CHECK(g_svcs->HexEncode(out.data(), len, encoded.data(), &encoded_len) == 0);
  std::vector<unsigned char> back(static_cast<size_t>(len) + 1);
  int back_len = static_cast<int>(back.size());
  FUZZ_CHECK(g_svcs->HexDecode(encoded.data(), len * 2 + 1, back.data(), &back_len) == 0);
  FUZZ_CHECK(back_len == len && std::equal(out.begin(), out.begin() + len, back.begin()));

  CNBGDestructableBuffer buffer;
  try {
    (void)buffer.FromHex(MuscleString(hex.c_str()), choice % (hex.size() + 1));
  } catch (const CNBGExceptionAssertion&) {
  }
  CNBGError::Current().Clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzcred::Start();
  g_svcs = CNBGCryptoSvcs::GetInstance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint32_t choice = in.Le32();
  const std::string text(in.RestText());
  CheckBase64(text, choice);
  CheckHex(text, choice);
  return 0;
}
