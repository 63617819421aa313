// SNBGLogonOutputRows: the reply record LogonOutputNG with the list of its main fields that the
// row readers check their rows against (records/SNBGRecordReader.h). The reply record classes
// of the protocol layer do not list their fields yet; the list is pinned at run time against
// the reply record's own registration order (NBVReplyOrderMatchesRegistration, in the tests).
//
//   SNBGLogonOutputRows reply;
//   bool same = NBVReplyOrderMatchesRegistration(reply);   // true
#ifndef RECORDS_SNBGLOGONREPLYROWS_H_
#define RECORDS_SNBGLOGONREPLYROWS_H_

#include <tuple>

#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"

struct SNBGLogonOutputRows : LogonOutputNG {
  static constexpr auto MainFields() {
    using R = LogonOutputNG;
    return std::make_tuple(
        &R::m_WSSecurityLevel, &R::m_AreaDesc, &R::m_NeedClear, &R::m_NeedPicturesDistribution,
        &R::m_PasswordCanExpire, &R::m_PasswordExpirationDate, &R::m_OldSessionDiscType,
        &R::m_LastLogonDate, &R::m_PwdExpirationSeconds, &R::m_ViolationsCount,
        &R::m_LogonLegalDisclaimer, &R::m_LastUnsuccessfulLogonDate, &R::m_LastUnsuccessfulLogonIP,
        &R::m_NumberOfUnsucssfulLogons, &R::m_LastSuccessfulLogonIP, &R::m_ServerId);
  }
};

#endif  // RECORDS_SNBGLOGONREPLYROWS_H_
