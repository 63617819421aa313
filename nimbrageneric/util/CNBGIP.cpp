#include "nimbrageneric/util/CNBGIP.h"

#include <cstdio>
#include <cstring>

#include "nimbrageneric/core/CNBGError.h"

namespace {

constexpr const char* kClassName = "class CNBGIP";
// Characters that neither an IPv4 address nor a host name may hold (blank and comma included).
constexpr char kForbidden[] = " ,~!@#$%^&*()+=[]{}/\\`'|;:<>?";
constexpr int kOctetMax = 255;

}  // namespace

CNBGIP::CNBGIP() = default;

CNBGIP::CNBGIP(bool host_name) : host_name_(host_name) {}

CNBGIP::CNBGIP(const Stringic& address, bool host_names_allowed)
    : address_(address), host_names_allowed_(host_names_allowed) {
  Parse();
}

CNBGIP::CNBGIP(const CNBGIP& other) { Assign(other); }

CNBGIP::~CNBGIP() { Clear(); }

CNBGIP& CNBGIP::Assign(const CNBGIP& other) {
  if (&other != this) {
    address_ = other.address_;
    host_names_allowed_ = other.host_names_allowed_;
    valid_ = other.valid_;
    host_name_ = other.host_name_;
    octets_ = other.octets_;
    parts_ = other.parts_;
  }
  return *this;
}

CNBGIP& CNBGIP::SetAddress(const char* address) {
  octets_.clear();
  parts_.clear();
  host_names_allowed_ = false;
  valid_ = false;
  host_name_ = false;
  address_.AssignChars(address);
  if (address != nullptr && address[0] != '\0') {
    Parse();
  }
  return *this;
}

void CNBGIP::Clear() {
  address_.AssignChars(nullptr);
  host_names_allowed_ = false;
  valid_ = false;
  host_name_ = false;
  octets_.clear();
  parts_.clear();
}

int CNBGIP::Fail(const char* code) {
  octets_.clear();
  parts_.clear();
  valid_ = false;
  return NBG_RECORD(kClassName, code, address_.Cstr());
}

int CNBGIP::Parse() {
  host_name_ = false;
  valid_ = false;
  octets_.clear();
  parts_.clear();
  const char* text = address_.Cstr();
  if (strpbrk(text, kForbidden) != nullptr) {
    return Fail("NBSIP001E");
  }
  // Parts run between dots; consecutive dots give an empty part, a final dot none after it.
  const uint32_t length = address_.Length();
  uint32_t begin = 0;
  while (begin < length) {
    const int dot = address_.IndexOfChar('.', begin);
    const uint32_t end = dot < 0 ? length : static_cast<uint32_t>(dot);
    const Stringic part(address_.Substring(begin, end));
    if (!part.IsDigits()) {
      if (!host_names_allowed_) {
        return Fail("NBSIP002E");
      }
      host_name_ = true;
    }
    parts_.push_back(part);
    begin = end + 1;
  }
  if (host_name_) {
    valid_ = true;
    return 0;
  }
  if (parts_.size() != 4) {
    return Fail("NBSIP002E");
  }
  for (const Stringic& part : parts_) {
    // Digits only; leading zeros are allowed, and a long run must not overflow the reading.
    int value = 0;
    for (uint32_t i = 0; i < part.Length() && value <= kOctetMax; ++i) {
      value = value * 10 + (part.Cstr()[i] - '0');
    }
    if (value > kOctetMax) {
      if (!host_names_allowed_) {
        return Fail("NBSIP002E");
      }
      octets_.clear();
      host_name_ = true;
      valid_ = true;
      return 0;
    }
    octets_.push_back(value);
  }
  valid_ = true;
  return 0;
}

bool CNBGIP::Equals(const CNBGIP& other) const {
  if (!address_.EqualsNoCase(other.address_) || host_names_allowed_ != other.host_names_allowed_ ||
      valid_ != other.valid_ || host_name_ != other.host_name_ || octets_ != other.octets_ ||
      parts_.size() != other.parts_.size()) {
    return false;
  }
  for (size_t i = 0; i < parts_.size(); ++i) {
    if (!parts_[i].EqualsNoCase(other.parts_[i])) {
      return false;
    }
  }
  return true;
}

int nbos_format_ipv4(const uint8_t bytes[4], char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) {
    return 0;
  }
  const int written =
      snprintf(out, out_size, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
  if (written < 0 || static_cast<size_t>(written) >= out_size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}
