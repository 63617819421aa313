// SNBGIpAddressesList: the addresses of one vault, in the vault's order. The list owns its
// elements: Reset and the destructor delete them.
//
//   SNBGIpAddressesList addresses;
//   addresses.IPs.push_back(new CNBGIP(Stringic("10.0.0.1"), true));
//   MuscleString text;
//   uint64_t len = 0;
//   addresses.DumpXml(text, len, 0, 0, true, false);   // "IpAddressesList", one "IP" line each
//
// A sorted dump of two or more addresses throws (SNBGThrowNoDefaultSort): addresses have no
// default order. Written by hand because the record rows list records, not addresses.
#ifndef RECORDS_SNBGIPADDRESSESLIST_H_
#define RECORDS_SNBGIPADDRESSESLIST_H_

#include <cstdint>
#include <vector>

#include "nimbrageneric/util/CNBGIP.h"
#include "records/SNBGRecord.h"

struct SNBGIpAddressesList final : public SNBGRecord<SNBGIpAddressesList, SNBGKind::kResult> {
  static constexpr const char* kDumpName = "IpAddressesList";

  SNBGIpAddressesList() = default;
  // Deep copy.
  SNBGIpAddressesList(const SNBGIpAddressesList& other);
  ~SNBGIpAddressesList() override;
  SNBGIpAddressesList& operator=(const SNBGIpAddressesList& other) {
    CopyFrom(other, false);
    return *this;
  }
  // New copies of |other|'s addresses, after the present ones when |append|, else in their place.
  void CopyFrom(const SNBGIpAddressesList& other, bool append = false);
  // The same element pointers in the same order.
  bool IsEqualTo(const SNBGIpAddressesList& other) const { return IPs == other.IPs; }
  void Reset() override;

  // The dump's parts (records/SNBGRecord.h).
  bool HasPlainMembersForDump() const { return false; }
  void DumpFieldLines(MuscleString&, uint64_t&, int, bool) {}
  void DumpLists(MuscleString& text, uint64_t& out_len, int level, bool brief, bool sort_lists);

  std::vector<CNBGIP*> IPs;
};

#endif  // RECORDS_SNBGIPADDRESSESLIST_H_
