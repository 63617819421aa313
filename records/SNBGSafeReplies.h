// The reply records that the safe result readers take, each with the list of its main fields in
// registration order (the readers check their rows against it at compile time; see
// records/SNBGRecordReader.h). They add nothing else to the reply record classes of the protocol
// layer; NBVReplyOrderMatchesRegistration checks the lists against the registration in the tests.
#ifndef RECORDS_SNBGSAFEREPLIES_H_
#define RECORDS_SNBGSAFEREPLIES_H_

#include <tuple>

#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"

struct SNBGSafesListReply : public SafesListOutputNG {
  using R = SafesListOutputNG;
  static constexpr auto MainFields() {
    return std::make_tuple(&R::m_SafeName, &R::m_AccessLevel, &R::m_Opened, &R::m_OpenDate,
                           &R::m_LastUsed, &R::m_FileWasAccessed, &R::m_CurrSafeSize,
                           &R::m_SafeOptions, &R::m_DisplayAccessFlagsMask, &R::m_SecondsUntilOpen,
                           &R::m_bNewNotes, &R::m_bOwnerIsGroup, &R::m_Expdt, &R::m_OwnerOptions,
                           &R::m_MaxSafeSize, &R::m_i18nLocation, &R::m_i64SafeObjectId,
                           &R::m_i64LocationId, &R::m_xtLastUpdated, &R::m_Flags);
  }
};

struct SNBGSafeDetailsReply : public SafeDetailsOutputNG {
  using R = SafeDetailsOutputNG;
  static constexpr auto MainFields() {
    return std::make_tuple(
        &R::m_SafeDesc, &R::m_SafeDelay, &R::m_SafeLogRetPd, &R::m_SafeKeyType, &R::m_SafeKeyFile,
        &R::m_Flags, &R::m_MaxSafeSize, &R::m_FromHour, &R::m_ToHour, &R::m_DailyVersions,
        &R::m_MonthlyVersions, &R::m_YearlyVersions, &R::m_WSSecurityLevel,
        &R::m_ReAuthenticateDuringOpen, &R::m_Options, &R::m_DefaultDisplayAccessFlagsMask,
        &R::m_i18nQuotaOwner, &R::m_SafeObjectsRetPd, &R::m_CurrSafeSize, &R::m_i18nSafePath,
        &R::m_ConfirmSupervisorsCount, &R::m_i18nLocation, &R::m_lRequestRetentionPeriod,
        &R::m_i64MaxFileSize, &R::m_i18nAllowedFileTypes, &R::m_i18nCreatedBy, &R::m_CreationDate,
        &R::m_iConfirmedVersionsRetentionCount);
  }
};

#endif  // RECORDS_SNBGSAFEREPLIES_H_
