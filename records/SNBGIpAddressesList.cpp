#include "records/SNBGIpAddressesList.h"

#include "records/SNBGXmlDump.h"

SNBGIpAddressesList::SNBGIpAddressesList(const SNBGIpAddressesList& other) : SNBGIpAddressesList() {
  CopyFrom(other, false);
}

SNBGIpAddressesList::~SNBGIpAddressesList() { SNBGListClear(IPs); }

void SNBGIpAddressesList::CopyFrom(const SNBGIpAddressesList& other, bool append) {
  SNBGListCopy(IPs, other.IPs, append);
}

void SNBGIpAddressesList::Reset() { SNBGListClear(IPs); }

void SNBGIpAddressesList::DumpLists(MuscleString& text, uint64_t& /*out_len*/, int level,
                                    bool /*brief*/, bool sort_lists) {
  if (sort_lists && IPs.size() > 1) {
    SNBGThrowNoDefaultSort();
  }
  SNBGXmlOpenList(text, "IPs", IPs.size(), level);
  for (const CNBGIP* ip : IPs) {
    if (ip != nullptr) {
      SNBGXmlMemberIP(text, level + 1, "IP", "IP", *ip, 0);
    }
  }
  SNBGXmlCloseList(text, "IPs", IPs.size(), level);
}
