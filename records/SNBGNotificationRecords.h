// The notification records. Requests: SNBGComponentAggregativeParms, SNBGComponentDrillDownParms,
// SNBGPublishNotificationParms, SNBGRegisterMeForNotificationParms,
// SNBGUnregisterMeForNotificationParms and SNBGWaitForNotificationParms. Results: the component
// monitoring data with their lists, SNBGRegisteredUser, and the plain answers
// SNBGNotificationDetails, SNBGPublishNotificationDetails (owning its registered users),
// SNBGRegisterMeForNotificationDetails and SNBGUnregisterMeForNotificationDetails.
//
//   SNBGPublishNotificationDetails published;
//   published.RegisteredUsers.push_back(new SNBGRegisteredUser);   // deleted with the record
#ifndef RECORDS_SNBGNOTIFICATIONRECORDS_H_
#define RECORDS_SNBGNOTIFICATIONRECORDS_H_

#include "nimbrageneric/util/CNBGIP.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGNotificationRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGNOTIFICATIONRECORDS_H_
