// Every record family the session's transactions name, so that a row's records are complete
// wherever the rows are expanded into code: a row whose record is not in records/ yet stays
// declared only (INBSessionTransactions.h), and its transaction answers "not available in this
// build". Include it in every source that expands the rows with a record's members.
#ifndef NIMBRASERVER_TRANSACTIONS_NBSTRANSACTIONRECORDS_H_
#define NIMBRASERVER_TRANSACTIONS_NBSTRANSACTIONRECORDS_H_

#include "records/SNBGAppSecretRecords.h"
#include "records/SNBGBackupRecords.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGFileBlockRecords.h"
#include "records/SNBGFileRecords.h"
#include "records/SNBGFileRequestRecords.h"
#include "records/SNBGFindUserRecords.h"
#include "records/SNBGGroupRecords.h"
#include "records/SNBGLdapRecords.h"
#include "records/SNBGLogRecords.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGNotificationRecords.h"
#include "records/SNBGObjectRequestRecords.h"
#include "records/SNBGProvisioningRecords.h"
#include "records/SNBGRequestRecords.h"
#include "records/SNBGRuleRecords.h"
#include "records/SNBGSafeAreaRecords.h"
#include "records/SNBGSafeRequestRecords.h"
#include "records/SNBGSafeResultRecords.h"
#include "records/SNBGSessionControlRecords.h"
#include "records/SNBGSessionRecords.h"
#include "records/SNBGUserDetailsRecords.h"
#include "records/SNBGUserRecords.h"
#include "records/SNBGVaultRecords.h"

// True when T is defined here (not only declared): a row of records that are not built yet
// answers "not available" instead of failing to compile. Every source that asks includes this
// header first, so the answer is the same in all of them.
template <typename T>
concept NBSComplete = requires { sizeof(T); };

#endif  // NIMBRASERVER_TRANSACTIONS_NBSTRANSACTIONRECORDS_H_
