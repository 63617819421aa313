#include "records/SNBGBase.h"

#include "nimbrageneric/NimbraSedes/NBVServiceInParms.h"

SNBGBase::~SNBGBase() {
  delete service_in_parms_;
  service_in_parms_ = nullptr;
}

int SNBGBase::DumpXml(MuscleString& /*text*/, uint64_t& /*out_len*/, int /*level*/,
                      int /*item_number*/, bool /*brief*/, bool /*sort_lists*/) {
  return -1;
}

void SNBGBase::AdoptServiceInParms(NBVServiceInParms* block) {
  delete service_in_parms_;
  service_in_parms_ = block;
}
