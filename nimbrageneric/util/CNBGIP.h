// CNBGIP: an IPv4 address of four parts 0-255 or, where the caller allows it, a host name,
// checked and split from its text. No wildcards or masks.
//
//   CNBGIP ip(Stringic("10.1.2.3"), /*host_names_allowed=*/false);   // parses at once
//   if (!ip.IsValid()) { ...the error is in CNBGError::Current()... }
//   ip.GetOctets();  // {10, 1, 2, 3}
//
// Parse failures are recorded in the thread's CNBGError ("NBSIP001E" for a forbidden character,
// "NBSIP002E" for a text that is not an address) and returned as that message's number; nothing
// is thrown. After a failure the object keeps its text, is not valid and has no octets or parts.
#ifndef NIMBRAGENERIC_CNBGIP_H_
#define NIMBRAGENERIC_CNBGIP_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nimbrageneric/strings/Stringic.h"

class CNBGIP {
 public:
  // Empty text, all flags false, no octets or parts.
  CNBGIP();
  // As the default one, with the host-name flag (IsHostName) set from |host_name|.
  explicit CNBGIP(bool host_name);
  // Stores both and parses at once (an empty text fails with "NBSIP002E").
  CNBGIP(const Stringic& address, bool host_names_allowed);
  // A text alone would silently pick CNBGIP(bool): say whether host names are allowed.
  explicit CNBGIP(const char* address) = delete;
  CNBGIP(const CNBGIP& other);
  virtual ~CNBGIP();

  CNBGIP& operator=(const CNBGIP& other) { return Assign(other); }
  // Copies the text, the three flags, the octets and the parts.
  CNBGIP& Assign(const CNBGIP& other);

  // Empties octets and parts, clears all three flags (host names are no longer allowed), stores
  // |address| and parses it unless it is null or empty. Returns the object.
  CNBGIP& SetAddress(const char* address);
  // 0 on success, else the (negative) number of the message recorded.
  int Parse();
  // Empty text, all flags false, empty lists.
  void Clear();

  // Texts equal without case, the three flags equal, the octets equal, the parts equal without
  // case.
  bool Equals(const CNBGIP& other) const;
  bool IsValid() const { return valid_; }
  bool IsHostName() const { return host_name_; }
  Stringic GetAddress() const { return address_; }
  const std::vector<int32_t>& GetOctets() const { return octets_; }
  const std::vector<Stringic>& GetParts() const { return parts_; }

 private:
  // Records |code| with the text, empties the lists and returns the message number.
  int Fail(const char* code);

  Stringic address_;
  bool host_names_allowed_ = false;
  bool valid_ = false;
  bool host_name_ = false;
  std::vector<int32_t> octets_;
  std::vector<Stringic> parts_;
};

// Writes "%d.%d.%d.%d" of the four bytes of |bytes| into |out| (|out_size| bytes, 16 always
// suffice). Returns 1, or 0 when |out| is too small (then it holds the empty text when
// |out_size| > 0).
int nbos_format_ipv4(const uint8_t bytes[4], char* out, size_t out_size);

#endif  // NIMBRAGENERIC_CNBGIP_H_
