#include "records/SNBGSafeAreaRecords.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGRecordReader.h"
#include "records/SNBGReplyMainFields.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVSafeRecords.def"
#include "records/SNBGReplyMainFields.inc"

namespace {

using records_test::Bytes;
using records_test::CheckCase;
using records_test::Dump;
using records_test::FieldLines;
using records_test::FlatOf;
using records_test::Str;

constexpr BINVERSIONINFO kPeer12 = {12, 1, 0, 0};
constexpr BINVERSIONINFO kPeer5 = {5, 0, 0, 0};  // narrow texts, before 7.00

class SafeAreaRecordsTest : public records_test::ReplyReadersTest {
 protected:
  void SetUp() override {
    ReplyReadersTest::SetUp();
    CNBGError::Current().Clear();
  }
};

void FillEvent(SafeEventOutputNG& reply, int64_t id) {
  reply.m_i64EventInstanceId.SetValue(id);
  reply.m_iEventTypeId.SetValue(12);
  reply.m_iEventVersion.SetValue(2);
  reply.m_EventCreationDate.SetValue(int64_t{1500000});
  reply.m_i18nIssuerUserName.Value().AssignUTF8("alice");
  reply.m_i18nIssuerBehalfAgentName.Value().AssignUTF8("agent");
  reply.m_szIssuerClientId.SetElement("PIM", 0);
  const uint16_t parts[4] = {12, 2, 0, 5};
  for (uint32_t i = 0; i < 4; ++i) {
    reply.m_IssuerClientVersion.SetElement(&parts[i], i);
  }
  reply.m_szIssuerIP.SetElement("10.1.2.3", 0);
  reply.m_szSafeName.SetElement("Payroll", 0);
  reply.m_szEventData.Value().AssignUTF8("opened <twice>");
}

TEST_F(SafeAreaRecordsTest, ReplyListsFollowTheRegistration) {
  SNBGReplyMainFields<OwnersListOutputNG> owners;
  SNBGReplyMainFields<SafeEventOutputNG> events;
  SNBGReplyMainFields<LocationsOutputNG> locations;
  SNBGReplyMainFields<StationsListOutputNG> stations;
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(owners));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(events));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(locations));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(stations));
}

TEST_F(SafeAreaRecordsTest, ReadersOfEachResult) {
  for (const BINVERSIONINFO* peer : {&kPeer12, &kPeer5}) {
    SCOPED_TRACE(peer->major);
    OwnersListOutputNG owner_reply;
    owner_reply.m_SafeName.Value().AssignUTF8("Payroll");
    owner_reply.m_UserName.Value().AssignUTF8("Auditors");
    owner_reply.m_AccessLevel.SetValue(0x7FF);
    owner_reply.m_OpenDate.SetValue(-1);
    owner_reply.m_Options.SetValue(0x8);
    owner_reply.m_i64UserObjectId.SetValue(int64_t{77});
    owner_reply.m_ActiveFrom.SetValue(1700000000);
    const Bytes flat = FlatOf(owner_reply, *peer);
    std::span<const uint8_t> cursor(flat);
    SNBGSafeOwner owner;
    ASSERT_EQ(owner.ReadFromOutput(peer, cursor), 0);
    EXPECT_TRUE(cursor.empty());
    EXPECT_STREQ(owner.i18nUserName.GetUTF8(), "Auditors");
    EXPECT_EQ(owner.AccessLevel, 0x7FF);
    EXPECT_EQ(owner.OpenDate, -1);
    EXPECT_EQ(owner.Options, 0x8);
    EXPECT_EQ(owner.i64UserObjectId, 77);
    EXPECT_EQ(owner.ActiveFrom, peer == &kPeer12 ? 1700000000 : 0) << "from 7.00 only";
  }

  SafeEventOutputNG event_reply;
  FillEvent(event_reply, 41);
  const Bytes event_flat = FlatOf(event_reply, kPeer12);
  std::span<const uint8_t> event_cursor(event_flat);
  SNBGSafeEvent event;
  event.ReadFromOutput(&kPeer12, event_cursor);
  EXPECT_TRUE(event_cursor.empty());
  EXPECT_EQ(event.i64EventInstanceId, 41);
  EXPECT_EQ(event.EventCreationDate, 1500000) << "microseconds, as sent";
  EXPECT_EQ(Str(event.IssuerClientId), "PIM");
  EXPECT_EQ(event._IssuerClientVersion, (SNBGVersionParts{12, 2, 0, 5}));
  EXPECT_EQ(event.IssuerClientVersion.ElementsArray, SNBGVersionParts{})
      << "the version record is the events-list operation's to fill";
  EXPECT_EQ(Str(event.IssuerIP), "10.1.2.3");
  EXPECT_STREQ(event.EventData.GetUTF8(), "opened <twice>");

  SafeFileCategoryOutputNG category_reply;
  category_reply.m_Id.SetValue(0xFFFFFFFFu);
  category_reply.m_Type.SetValue(3);
  category_reply.m_Options.SetValue(0x5u);
  category_reply.m_Name.Value().AssignUTF8("Dept");
  category_reply.m_ValidValues.Value().AssignUTF8("HR,IT");
  category_reply.m_DefaultValue.Value().AssignUTF8("IT");
  const Bytes category_flat = FlatOf(category_reply, kPeer12);
  std::span<const uint8_t> category_cursor(category_flat);
  SNBGSafeFileCategory category;
  category.ReadFromOutput(&kPeer12, category_cursor);
  EXPECT_EQ(category.Id, 0xFFFFFFFFu);
  EXPECT_STREQ(category.i18nValidValues.GetUTF8(), "HR,IT");
  EXPECT_NE(Dump(category, false).find("<Field Name=\"Id\" Type=\"unsigned int\">-1</Field>"),
            std::string::npos);

  SetRecordsUnicodeOnly(false);
  LocationsOutputNG location_reply;
  location_reply.m_i18nLocation.Value().AssignUTF8("\\Finance\\EU");
  location_reply.m_nQuota.SetValue(-1);
  location_reply.m_i64LocationId.SetValue(int64_t{5});
  const Bytes location_flat = FlatOf(location_reply, kPeer12);
  std::span<const uint8_t> location_cursor(location_flat);
  SNBGLocation location;
  location.ReadFromOutput(&kPeer12, location_cursor);
  EXPECT_EQ(Str(location.LocationName), "\\Finance\\EU") << "the legacy switch fills the narrow half";
  EXPECT_TRUE(location.i18nLocationName.IsEmpty());
  EXPECT_EQ(location.nQuota, -1);

  StationsListOutputNG station_reply;
  station_reply.m_AreaDesc.SetElement("Lab", 0);
  station_reply.m_MaxViolCount.SetValue(30);
  station_reply.m_Active.SetValue(int16_t{1});
  station_reply.m_FromHour.SetValue(int8_t{8});
  station_reply.m_ToHour.SetValue(int8_t{18});
  station_reply.m_Expdt.SetValue(-5);
  const Bytes station_flat = FlatOf(station_reply, kPeer5);
  std::span<const uint8_t> station_cursor(station_flat);
  SNBGStation station;
  station.ReadFromOutput(&kPeer5, station_cursor);
  EXPECT_TRUE(station_cursor.empty());
  EXPECT_EQ(Str(station.AreaDesc), "Lab");
  EXPECT_EQ(station.MaxViolCount, 30);
  EXPECT_EQ(station.FromHour, 8);
  EXPECT_EQ(station.ToHour, 18);
  EXPECT_EQ(station.Expdt, -5);

  RunBLServiceOutput service_reply;
  service_reply.m_Result.Value().AssignUTF8("{\"ok\":true}");
  const Bytes service_flat = FlatOf(service_reply, kPeer12);
  std::span<const uint8_t> service_cursor(service_flat);
  SNBGRunBLServiceResult result;
  ASSERT_EQ(ReadRunBLServiceResult(result, &kPeer12, service_cursor), 0);
  EXPECT_STREQ(result.Result.GetUTF8(), "{\"ok\":true}") << "no narrow half to move it to";
}

TEST_F(SafeAreaRecordsTest, EventsListAppendsAndEmptiesItselfOnAFailure) {
  Bytes flat;
  for (int64_t id : {1, 2, 3}) {
    SafeEventOutputNG reply;
    FillEvent(reply, id);
    const Bytes one = FlatOf(reply, kPeer12);
    flat.insert(flat.end(), one.begin(), one.end());
  }
  SNBGSafeEventsList list;
  list.Events.push_back(new SNBGSafeEvent);
  std::span<const uint8_t> none(flat);
  ASSERT_EQ(list.ReadFromOutput(&kPeer12, none, 0), 0);
  EXPECT_EQ(list.Events.size(), 1u);
  std::span<const uint8_t> two(flat);
  ASSERT_EQ(list.ReadFromOutput(&kPeer12, two, 2), 0);
  ASSERT_EQ(list.Events.size(), 3u) << "behind the event it held";
  EXPECT_EQ(list.Events[2]->i64EventInstanceId, 2);

  // The third entry cut short: its event text runs past the end of the buffer.
  const Bytes cut(flat.begin(), flat.end() - 10);
  std::span<const uint8_t> broken(cut);
  EXPECT_ANY_THROW(list.ReadFromOutput(&kPeer12, broken, 3));
  EXPECT_TRUE(list.Events.empty()) << "no partial list together with an exception";
}

TEST_F(SafeAreaRecordsTest, DefaultsResetAndBrief) {
  SNBGStation station;
  EXPECT_EQ(station.GetStructVersion(), 1);
  EXPECT_NE(station.GetServiceInParms(), nullptr);
  EXPECT_EQ(station.ToHour, 0) << "unlike the safe details, 0";
  EXPECT_EQ(station.CheckParms(), 0);
  EXPECT_EQ(SNBGSafeOwner().GetStructVersion(), 0);

  SNBGLocationRenameParms rename;
  rename.i18nLocation.AssignUTF8("\\Old");
  rename.i18nNewName.AssignUTF8("New");
  rename.Location = "\\Narrow";
  rename.Reset();
  EXPECT_EQ(Str(rename.Location), "");
  EXPECT_STREQ(rename.GetLocationI18N().GetUTF8(), "\\Old");
  EXPECT_STREQ(rename.GetNewNameI18N().GetUTF8(), "New");
  SNBGRunBLServiceParms service;
  service.i18nServiceMethod.AssignUTF8("Run");
  service.Reset();
  EXPECT_TRUE(service.i18nServiceMethod.IsEmpty());

  struct Brief {
    const char* what;
    SNBGBase* record;
    size_t full;
    size_t brief;
  };
  SNBGSafeOwner owner;
  SNBGSafeEvent event;
  SNBGSafeFileCategory category;
  SNBGLocation location;
  const Brief kCases[] = {
      {"owner", &owner, 10, 5},
      {"event", &event, 16, 6},
      {"category", &category, 7, 6},
      {"location", &location, 5, 4},
      {"station", &station, 8, 7},
  };
  for (const Brief& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FieldLines(Dump(*c.record, false)), c.full);
    EXPECT_EQ(FieldLines(Dump(*c.record, true)), c.brief);
  }
  const std::string event_dump = Dump(event, true);
  EXPECT_NE(event_dump.find("\t\t\t<Item Name=\"BinVersionInfo\">\n\t\t\t\t<Fields>\n"
                            "\t\t\t\t</Fields>\n\t\t\t</Item>\n"),
            std::string::npos)
      << event_dump;
  EXPECT_LT(event_dump.find("Name=\"EventData\""), event_dump.find("BinVersionInfo"));
}

TEST_F(SafeAreaRecordsTest, EqualityTable) {
  const struct {
    const char* what;
    bool (*same)();
    bool expected;
  } kCases[] = {
      {"owners by the narrow names, ignoring case",
       [] {
         SNBGSafeOwner a, b;
         a.UserName = "Alice";
         b.UserName = "ALICE";
         a.i18nUserName.AssignUTF8("x");
         b.i18nUserName.AssignUTF8("y");
         return a.IsEqualTo(b);
       },
       true},
      {"events differing in one client version part",
       [] {
         SNBGSafeEvent a, b;
         b._IssuerClientVersion[3] = 1;
         return a.IsEqualTo(b);
       },
       false},
      {"location held narrow against Unicode in other case",
       [] {
         SNBGLocationDeleteParms a, b;
         a.Location = "\\Finance";
         b.i18nLocation.AssignUTF8("\\FINANCE");
         return a.IsEqualTo(b);
       },
       true},
      {"network areas differ in case",
       [] {
         SNBGStationDeleteParms a, b;
         a.NetworkArea = "Lab";
         b.NetworkArea = "LAB";
         return a.IsEqualTo(b);
       },
       false},
      {"trusters differ in case",
       [] {
         SNBGStationDeleteParms a, b;
         a.i18nTrusterName.AssignUTF8("Bob");
         b.i18nTrusterName.AssignUTF8("bob");
         return a.IsEqualTo(b);
       },
       true},
      {"the cache flags are not compared",
       [] {
         SNBGGetLDAPConfiguraitonDataParms a, b;
         b.bCacheResult = true;
         b.bUseCachedResult = true;
         return a.IsEqual(b);
       },
       true},
      {"stations through the embedded area",
       [] {
         SNBGStationAddUpdateParms a, b;
         b.Station.ToHour = 24;
         return a.IsEqualTo(b);
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.same(), c.expected);
  }
}

TEST_F(SafeAreaRecordsTest, AuditLogChecks) {
  const auto audit = [](const char* safe, const char* user) {
    SNBGWriteAuditLogParms p;
    p.i18nSafeName.AssignUTF8(safe);
    p.UserName = user;
    return p.CheckParms();
  };
  const CheckCase kCases[] = {
      {"both empty", [&] { return audit("", ""); }, ""},
      {"safe of 28", [&] { return audit("ABCDEFGHIJKLMNOPQRSTUVWXYZ01", ""); }, ""},
      {"safe of 29", [&] { return audit("ABCDEFGHIJKLMNOPQRSTUVWXYZ012", ""); }, "NBSVL015E"},
      {"wildcard safe", [&] { return audit("Pay*", ""); }, "NBSVL014E"},
      {"bad user after a good safe", [&] { return audit("Payroll", "a:b"); }, "NBSVL010E"},
      {"station add accepts every area",
       [] {
         SNBGStationAddUpdateParms p;
         p.Station.MaxViolCount = -7;
         return p.CheckParms();
       },
       ""},
  };
  records_test::ExpectCheckCases(kCases);
}

}  // namespace
