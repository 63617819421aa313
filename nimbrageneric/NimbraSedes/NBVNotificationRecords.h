// The reply records of the notification and monitoring services, declared from the table
// NBVNotificationRecords.def:
//
//   PublishNotificationOutputNG (79)           RegisterMeForNotificationOutputNG (80)
//   UnregisterMeForNotificationOutputNG (81, "UnregisterMeForNotificationOutp")
//   RegisteredUsersListOutputNG (82)           NotificationDetailsOutputNG (89)
//   ComponentAggregativeOutputNG (109)         ComponentDrillDownOutputNG (110)
//
//   NotificationDetailsOutputNG notification;
//   notification.Deserialize(&vault_version, received);   // bounded by |received|
//   notification.m_PublisherClientIPAddress.GetTextStorage();   // "10.0.0.7"
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVNOTIFICATIONRECORDS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVNOTIFICATIONRECORDS_H_

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVNotificationRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableClasses.h"
#undef NBV_RECORD_TABLE

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVNOTIFICATIONRECORDS_H_
