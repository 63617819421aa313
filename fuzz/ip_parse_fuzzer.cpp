// Fuzzes CNBGIP::Parse: an IPv4 address of four parts, or a host name where allowed.
//
// Properties: a numeric address has four octets of 0 to 255 and, written dotted
// (nbos_format_ipv4), parses to the same octets; a host name's parts, joined by dots, parse to
// the same parts; a text refused without host names is refused the same way by SetAddress.
//
// Input: a byte of settings (bit 0: host names allowed), then the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzInput.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/util/CNBGIP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const bool host_names = (in.Byte() & 1) != 0;
  const std::string_view rest = in.RestText();
  const std::string text(rest.substr(0, rest.find('\0')));

  CNBGIP ip(Stringic(text.c_str()), host_names);
  CNBGError::Current().Clear();
  if (!ip.IsValid()) {
    FUZZ_CHECK(ip.GetOctets().empty() && ip.GetParts().empty());
    CNBGIP set;
    set.SetAddress(text.c_str());
    CNBGError::Current().Clear();
    FUZZ_CHECK(!set.IsValid() || host_names);
    return 0;
  }
  if (!ip.IsHostName()) {
    FUZZ_CHECK(ip.GetOctets().size() == 4);
    uint8_t bytes[4];
    for (size_t i = 0; i < 4; ++i) {
      FUZZ_CHECK(ip.GetOctets()[i] >= 0 && ip.GetOctets()[i] <= 255);
      bytes[i] = static_cast<uint8_t>(ip.GetOctets()[i]);
    }
    char dotted[16];
    FUZZ_CHECK(nbos_format_ipv4(bytes, dotted, sizeof dotted) == 1);
    CNBGIP again(Stringic(dotted), false);
    FUZZ_CHECK(again.IsValid() && !again.IsHostName() && again.GetOctets() == ip.GetOctets());
    char small[7];
    FUZZ_CHECK(nbos_format_ipv4(bytes, small, sizeof small) == 0 || std::string(dotted).size() < 7);
    return 0;
  }
  FUZZ_CHECK(host_names);
  std::string joined;
  for (size_t i = 0; i < ip.GetParts().size(); ++i) {
    const Stringic& part = ip.GetParts()[i];
    joined += (i == 0 ? "" : ".") + std::string(part.Cstr(), part.Length());
  }
  if (ip.GetParts().back().Length() == 0) {
    joined += ".";  // a final dot makes no part: an empty last part needs one more
  }
  CNBGIP again(Stringic(joined.c_str()), true);
  CNBGError::Current().Clear();
  FUZZ_CHECK(again.IsValid() && again.GetParts().size() == ip.GetParts().size());
  for (size_t i = 0; i < ip.GetParts().size(); ++i) {
    FUZZ_CHECK(again.GetParts()[i].Equals(ip.GetParts()[i]));
  }
  return 0;
}
