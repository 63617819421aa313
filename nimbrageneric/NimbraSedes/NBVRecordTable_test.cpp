#include "nimbrageneric/NimbraSedes/NBVRecordTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "nimbrageneric/NimbraSedes/NBVFindUserRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLDAPRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLogRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/NimbraSedes/NBVNotificationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVOlacRecords.h"
#include "nimbrageneric/NimbraSedes/NBVOutputClientManager.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecordFactory.h"
#include "nimbrageneric/NimbraSedes/NBVRequestRecords.h"
#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

class RecordTableTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

// Checks that the class built from a table registers exactly the table's rows, in order, with
// each alternative bound to the row's main field.
template <typename Record>
void ExpectClassFollowsTable() {
  const NBVRecordDescriptor& table = Record::GetDescriptor();
  SCOPED_TRACE(table.class_name);
  Record record;
  EXPECT_EQ(record.m_iOutputId.GetValue(), table.id);
  EXPECT_EQ(std::string(record.GetName()), std::string(table.name).substr(0, 31));
  const std::vector<NBVOutputFieldBase*>& fields = record.GetFields();
  ASSERT_EQ(fields.size(), table.fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const NBVFieldDescriptor& row = table.fields[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(std::string(fields[i]->GetName()), std::string(row.name).substr(0, 31));
    EXPECT_EQ(fields[i]->IsSupported(row.since), true);
    const NBVOutputFieldBase* main = fields[i]->GetReferencedField();
    if (row.main_member == nullptr) {
      EXPECT_EQ(main, nullptr);
      continue;
    }
    ASSERT_NE(main, nullptr);
    // The main field is an earlier row of the same record.
    bool found = false;
    for (size_t j = 0; j < i; ++j) {
      if (fields[j] == main) {
        EXPECT_STREQ(table.fields[j].member, row.main_member);
        EXPECT_EQ(table.fields[j].main_member, nullptr) << "an alternative of an alternative";
        found = true;
      }
    }
    EXPECT_TRUE(found) << "the main field comes before its alternatives";
  }
  if (const NBVOutputRecordTypeInfo* factory_row = FindOutputRecordType(table.id)) {
    EXPECT_STREQ(factory_row->class_name, table.class_name);
    std::unique_ptr<NBVOutputRecordBase> made(CreateOutputRecord(table.id));
    EXPECT_NE(dynamic_cast<Record*>(made.get()), nullptr);
  }
}

// The classes and the descriptors compared here are expanded from the same rows, so a wrong row
// passes: this checks the expansion, not the row. What a row must hold is checked by the tests
// that read hand-written byte vectors of the wire layouts.
TEST_F(RecordTableTest, EveryClassFollowsItsTable) {
  ExpectClassFollowsTable<Db_process_end_block_NG>();
  ExpectClassFollowsTable<LogonOutputNG>();
  ExpectClassFollowsTable<LogonSessionInfoNG>();
  ExpectClassFollowsTable<PartImperSessionInfoNG>();
  ExpectClassFollowsTable<PasswordChangeLogonNG>();
  ExpectClassFollowsTable<RadiusChallengeOutputNG>();
  ExpectClassFollowsTable<TokenAuthDataOutputNG>();
  ExpectClassFollowsTable<ImpersonationTicketOutputNG>();
  ExpectClassFollowsTable<ImpersonationTokenOutputNG>();
  ExpectClassFollowsTable<SafesListOutputNG>();
  ExpectClassFollowsTable<OwnersListOutputNG>();
  ExpectClassFollowsTable<SafeDetailsOutputNG>();
  ExpectClassFollowsTable<StationsListOutputNG>();
  ExpectClassFollowsTable<LocationsOutputNG>();
  ExpectClassFollowsTable<SafeFileCategoryOutputNG>();
  ExpectClassFollowsTable<SafeEventOutputNG>();
  ExpectClassFollowsTable<RunBLServiceOutput>();
  ExpectClassFollowsTable<UsersListOutputNG>();
  ExpectClassFollowsTable<UserGroupOutputNG>();
  ExpectClassFollowsTable<UserPersonalDetailsOutputNG>();
  ExpectClassFollowsTable<UserDetailsOutputNG>();
  ExpectClassFollowsTable<UserNameToImpersonateDetailsOutputNG>();
  ExpectClassFollowsTable<UnixUserDetailsOutputNG>();
  ExpectClassFollowsTable<FilesListOutputNG>();
  ExpectClassFollowsTable<FindFilesListOutputNG>();
  ExpectClassFollowsTable<FileCategoryOutputNG>();
  ExpectClassFollowsTable<BackupFilesListOutputNG>();
  ExpectClassFollowsTable<DirectReadBlockOutputNG>();
  ExpectClassFollowsTable<SeekWriteBlockOutputNG>();
  ExpectClassFollowsTable<FileSizeChangesCounterOutputNG>();
  ExpectClassFollowsTable<FoundFilesSumOutputNG>();
  ExpectClassFollowsTable<FoundFilesByCategoryValueSumOutputNG>();
  ExpectClassFollowsTable<FindFilesIdentifierListOutputNG>();
  ExpectClassFollowsTable<CheckPasswordHistoryMatchOutput>();
  ExpectClassFollowsTable<AccountMetadataItemOutputNG>();
  ExpectClassFollowsTable<SessionMetadataOutputNG>();
  ExpectClassFollowsTable<TransferFileDetailsOutputNG>();
  ExpectClassFollowsTable<SafeRequestOutputNG>();
  ExpectClassFollowsTable<ConfirmationStatusListOutputNG>();
  ExpectClassFollowsTable<LogSumOutputNG>();
  ExpectClassFollowsTable<LicenseInformationOutputNG>();
  ExpectClassFollowsTable<LicensedUserTypeInformationOutputNG>();
  ExpectClassFollowsTable<LDAPDirectoryOutputNG>();
  ExpectClassFollowsTable<LDAPHostOutputNG>();
  ExpectClassFollowsTable<LDAPProfileOutputNG>();
  ExpectClassFollowsTable<OlacObjectRuleDetailsOutputNG>();
  ExpectClassFollowsTable<OlacObjectEffectivePermissionOutputNG>();
  ExpectClassFollowsTable<OlacObjectRuleResourceBagOutputNG>();
  ExpectClassFollowsTable<OlacObjectRuleEnvironmentBagOutputNG>();
  ExpectClassFollowsTable<OlacObjectRuleObligationBagOutputNG>();
  ExpectClassFollowsTable<UserSafesListOutputNG>();
  ExpectClassFollowsTable<UserSafeFilesListOutputNG>();
  ExpectClassFollowsTable<UserSecuiryQuestionsOutputNG>();
  ExpectClassFollowsTable<UserSSHPublicKeyOutputNG>();
  ExpectClassFollowsTable<UserSSHPublicKeyDetailsOutputNG>();
  ExpectClassFollowsTable<FindUserOutputNG>();
  ExpectClassFollowsTable<FindUserExtendMetaDataNG>();
  ExpectClassFollowsTable<GroupMemberOutputNG>();
  ExpectClassFollowsTable<GroupDetailsOutputNG>();
  ExpectClassFollowsTable<AreasListOutputNG>();
  ExpectClassFollowsTable<RulesListOutputNG>();
  ExpectClassFollowsTable<ObjectLDAPBranchOutputNG>();
  ExpectClassFollowsTable<ExternalObjectOperationOutputNG>();
  ExpectClassFollowsTable<ControlVaultConfigurationOutputNG>();
  ExpectClassFollowsTable<LDAPHostConfTestDetailsOutputNG>();
  ExpectClassFollowsTable<LDAPDirectoryConfTestDetailsOutputNG>();
  ExpectClassFollowsTable<ProvisionedUserDetailsOutputNG>();
  ExpectClassFollowsTable<ProvisionedUserTaskDetailsOutputNG>();
  ExpectClassFollowsTable<ProvisionedUserTaskDetailsExOutputNG>();
  ExpectClassFollowsTable<UserProvisioningConfigurationDetailsOutputNG>();
  ExpectClassFollowsTable<ProvisionedUserGroupDetailsOutputNG>();
  ExpectClassFollowsTable<PublishNotificationOutputNG>();
  ExpectClassFollowsTable<RegisterMeForNotificationOutputNG>();
  ExpectClassFollowsTable<UnregisterMeForNotificationOutputNG>();
  ExpectClassFollowsTable<RegisteredUsersListOutputNG>();
  ExpectClassFollowsTable<NotificationDetailsOutputNG>();
  ExpectClassFollowsTable<ComponentAggregativeOutputNG>();
  ExpectClassFollowsTable<ComponentDrillDownOutputNG>();
  ExpectClassFollowsTable<DecryptTicketHeaderNG>();
  ExpectClassFollowsTable<DecryptTicketsInputNG>();
  ExpectClassFollowsTable<DecryptionKeyInfoNG>();
  ExpectClassFollowsTable<DecryptTicketStatusNG>();
  ExpectClassFollowsTable<DecryptTicketFieldNG>();
  ExpectClassFollowsTable<KeyCacheDomainInfoOutputNG>();
  ExpectClassFollowsTable<RegisterSlaveDetailsOutputNG>();
  ExpectClassFollowsTable<GetTokenSigningPublicKeysOutputNG>();
  ExpectClassFollowsTable<GetOpenIdAccessTokenOutputNG>();
  ExpectClassFollowsTable<AppSecretManagementOutputNG>();
  ExpectClassFollowsTable<GenerateCustomTokenOutputNG>();
  ExpectClassFollowsTable<GetVaultRegistrationDataOutputNG>();
  ExpectClassFollowsTable<GetVaultInfoOutputNG>();
}

// Every record, written for each version with its initial values, reads back whole: the write
// and the read of one table agree on which field of each group goes on the wire, and on its
// size, for every version.
template <typename Record>
void ExpectWrittenRecordReadsBack() {
  SCOPED_TRACE(Record::GetDescriptor().class_name);
  const BINVERSIONINFO kVersions[] = {
      {3, 10, 0, 0}, {3, 50, 0, 0}, {4, 0, 0, 0},  {4, 50, 0, 0}, {4, 60, 0, 0},  {5, 0, 0, 0},
      {5, 50, 0, 0}, {5, 90, 0, 0}, {6, 0, 0, 0},  {7, 0, 0, 0},  {7, 10, 30, 0}, {8, 60, 0, 0},
      {9, 60, 0, 0}, {9, 90, 0, 0}, {10, 7, 1, 0}, {11, 5, 0, 0}, {12, 1, 0, 0}};
  for (const BINVERSIONINFO& peer : kVersions) {
    SCOPED_TRACE(testing::Message() << peer.major << "." << peer.minor << "." << peer.build);
    Record written;
    Bytes wire(written.SerializeRecord(&peer, {}));
    ASSERT_EQ(written.SerializeRecord(&peer, wire), wire.size());
    const ExactBytes received(wire, wire.size());
    Record read;
    EXPECT_EQ(read.Deserialize(&peer, received.span()), wire.size());
    Record flattener;
    uint64_t taken = 0;
    uint64_t flat_size = 0;
    flattener.DirectFlatten(&peer, received.span(), {}, taken, flat_size);
    EXPECT_EQ(taken, wire.size());
  }
}

TEST_F(RecordTableTest, EveryRecordWrittenForAVersionReadsBack) {
  ExpectWrittenRecordReadsBack<Db_process_end_block_NG>();
  ExpectWrittenRecordReadsBack<LogonOutputNG>();
  ExpectWrittenRecordReadsBack<LogonSessionInfoNG>();
  ExpectWrittenRecordReadsBack<PartImperSessionInfoNG>();
  ExpectWrittenRecordReadsBack<PasswordChangeLogonNG>();
  ExpectWrittenRecordReadsBack<TokenAuthDataOutputNG>();
  ExpectWrittenRecordReadsBack<RadiusChallengeOutputNG>();
  ExpectWrittenRecordReadsBack<ImpersonationTicketOutputNG>();
  ExpectWrittenRecordReadsBack<ImpersonationTokenOutputNG>();
  ExpectWrittenRecordReadsBack<SafesListOutputNG>();
  ExpectWrittenRecordReadsBack<OwnersListOutputNG>();
  ExpectWrittenRecordReadsBack<SafeDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<StationsListOutputNG>();
  ExpectWrittenRecordReadsBack<LocationsOutputNG>();
  ExpectWrittenRecordReadsBack<SafeFileCategoryOutputNG>();
  ExpectWrittenRecordReadsBack<SafeEventOutputNG>();
  ExpectWrittenRecordReadsBack<RunBLServiceOutput>();
  ExpectWrittenRecordReadsBack<UsersListOutputNG>();
  ExpectWrittenRecordReadsBack<UserGroupOutputNG>();
  ExpectWrittenRecordReadsBack<UserPersonalDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<UserDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<UserNameToImpersonateDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<UnixUserDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<FilesListOutputNG>();
  ExpectWrittenRecordReadsBack<FindFilesListOutputNG>();
  ExpectWrittenRecordReadsBack<FileCategoryOutputNG>();
  ExpectWrittenRecordReadsBack<BackupFilesListOutputNG>();
  ExpectWrittenRecordReadsBack<DirectReadBlockOutputNG>();
  ExpectWrittenRecordReadsBack<SeekWriteBlockOutputNG>();
  ExpectWrittenRecordReadsBack<FileSizeChangesCounterOutputNG>();
  ExpectWrittenRecordReadsBack<FoundFilesSumOutputNG>();
  ExpectWrittenRecordReadsBack<FoundFilesByCategoryValueSumOutputNG>();
  ExpectWrittenRecordReadsBack<FindFilesIdentifierListOutputNG>();
  ExpectWrittenRecordReadsBack<CheckPasswordHistoryMatchOutput>();
  ExpectWrittenRecordReadsBack<AccountMetadataItemOutputNG>();
  ExpectWrittenRecordReadsBack<SessionMetadataOutputNG>();
  ExpectWrittenRecordReadsBack<TransferFileDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<SafeRequestOutputNG>();
  ExpectWrittenRecordReadsBack<ConfirmationStatusListOutputNG>();
  ExpectWrittenRecordReadsBack<LogSumOutputNG>();
  ExpectWrittenRecordReadsBack<LicenseInformationOutputNG>();
  ExpectWrittenRecordReadsBack<LicensedUserTypeInformationOutputNG>();
  ExpectWrittenRecordReadsBack<LDAPDirectoryOutputNG>();
  ExpectWrittenRecordReadsBack<LDAPHostOutputNG>();
  ExpectWrittenRecordReadsBack<LDAPProfileOutputNG>();
  ExpectWrittenRecordReadsBack<OlacObjectRuleDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<OlacObjectEffectivePermissionOutputNG>();
  ExpectWrittenRecordReadsBack<OlacObjectRuleResourceBagOutputNG>();
  ExpectWrittenRecordReadsBack<OlacObjectRuleEnvironmentBagOutputNG>();
  ExpectWrittenRecordReadsBack<OlacObjectRuleObligationBagOutputNG>();
  ExpectWrittenRecordReadsBack<UserSafesListOutputNG>();
  ExpectWrittenRecordReadsBack<UserSafeFilesListOutputNG>();
  ExpectWrittenRecordReadsBack<UserSecuiryQuestionsOutputNG>();
  ExpectWrittenRecordReadsBack<UserSSHPublicKeyOutputNG>();
  ExpectWrittenRecordReadsBack<UserSSHPublicKeyDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<FindUserOutputNG>();
  ExpectWrittenRecordReadsBack<FindUserExtendMetaDataNG>();
  ExpectWrittenRecordReadsBack<GroupMemberOutputNG>();
  ExpectWrittenRecordReadsBack<GroupDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<AreasListOutputNG>();
  ExpectWrittenRecordReadsBack<RulesListOutputNG>();
  ExpectWrittenRecordReadsBack<ObjectLDAPBranchOutputNG>();
  ExpectWrittenRecordReadsBack<ExternalObjectOperationOutputNG>();
  ExpectWrittenRecordReadsBack<ControlVaultConfigurationOutputNG>();
  ExpectWrittenRecordReadsBack<LDAPHostConfTestDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<LDAPDirectoryConfTestDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<ProvisionedUserDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<ProvisionedUserTaskDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<ProvisionedUserTaskDetailsExOutputNG>();
  ExpectWrittenRecordReadsBack<UserProvisioningConfigurationDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<ProvisionedUserGroupDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<PublishNotificationOutputNG>();
  ExpectWrittenRecordReadsBack<RegisterMeForNotificationOutputNG>();
  ExpectWrittenRecordReadsBack<UnregisterMeForNotificationOutputNG>();
  ExpectWrittenRecordReadsBack<RegisteredUsersListOutputNG>();
  ExpectWrittenRecordReadsBack<NotificationDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<ComponentAggregativeOutputNG>();
  ExpectWrittenRecordReadsBack<ComponentDrillDownOutputNG>();
  ExpectWrittenRecordReadsBack<DecryptTicketHeaderNG>();
  ExpectWrittenRecordReadsBack<DecryptTicketsInputNG>();
  ExpectWrittenRecordReadsBack<DecryptionKeyInfoNG>();
  ExpectWrittenRecordReadsBack<DecryptTicketStatusNG>();
  ExpectWrittenRecordReadsBack<DecryptTicketFieldNG>();
  ExpectWrittenRecordReadsBack<KeyCacheDomainInfoOutputNG>();
  ExpectWrittenRecordReadsBack<RegisterSlaveDetailsOutputNG>();
  ExpectWrittenRecordReadsBack<GetTokenSigningPublicKeysOutputNG>();
  ExpectWrittenRecordReadsBack<GetOpenIdAccessTokenOutputNG>();
  ExpectWrittenRecordReadsBack<AppSecretManagementOutputNG>();
  ExpectWrittenRecordReadsBack<GenerateCustomTokenOutputNG>();
  ExpectWrittenRecordReadsBack<GetVaultRegistrationDataOutputNG>();
  ExpectWrittenRecordReadsBack<GetVaultInfoOutputNG>();
}

TEST_F(RecordTableTest, DescriptorsCarryTheRowsAsWritten) {
  const NBVRecordDescriptor& safes = SafesListOutputNG::GetDescriptor();
  ASSERT_EQ(safes.fields.size(), 24u);
  EXPECT_STREQ(safes.fields[1].name, "SafeName_3_20SR1");
  EXPECT_STREQ(safes.fields[1].kind, "FixedSizeCharArrayReference");
  EXPECT_STREQ(safes.fields[1].arguments, "29");
  EXPECT_STREQ(safes.fields[1].main_member, "SafeName");
  EXPECT_EQ(safes.fields[1].since, &VERSION_3_10);
  EXPECT_STREQ(safes.fields[18].name, "i18nLocation_5_00") << "a shared block's row";

  const NBVRecordDescriptor& end = Db_process_end_block_NG::GetDescriptor();
  EXPECT_EQ(end.id, -1024);
  EXPECT_STREQ(end.name, "DbProcessEndBlockOutput");
  EXPECT_STREQ(end.fields[5].name, "Error_msg Ver<6.00");

  // The secrets that the tables mark, which the destructors wipe.
  const NBVRecordDescriptor& change = PasswordChangeLogonNG::GetDescriptor();
  EXPECT_EQ(change.fields[0].secrecy, NBVFieldSecrecy::kPassword);
  EXPECT_EQ(change.fields[2].secrecy, NBVFieldSecrecy::kPassword);
  EXPECT_EQ(LogonSessionInfoNG::GetDescriptor().fields[1].secrecy, NBVFieldSecrecy::kSecret);
  EXPECT_EQ(TokenAuthDataOutputNG::GetDescriptor().fields[0].secrecy, NBVFieldSecrecy::kSecret);
}

// A 10.01 reply block: a safe, a station, the same safe again, a location.
Bytes MixedBlock() {
  Bytes block;
  for (const char* name : {"safes_list_10_01.hex", "stations_list_10_01.hex",
                           "safes_list_10_01.hex", "locations_10_01.hex"}) {
    const Bytes part = LoadNBVVector(name);
    block.insert(block.end(), part.begin(), part.end());
  }
  return block;
}

int32_t IndexEntry(const Bytes& out, size_t i, size_t part) {
  int32_t value = 0;
  std::memcpy(&value, out.data() + i * 8 + part * 4, 4);
  return value;
}

TEST_F(RecordTableTest, MixedReplyThroughTheFactory) {
  BINVERSIONINFO peer = {10, 1, 0, 0};
  const Bytes block = MixedBlock();
  const ExactBytes received(block, block.size());
  NBVOutputClientManager manager;
  int32_t taken = 0;
  int32_t flat_size = 0;
  int32_t largest = 0;
  ASSERT_EQ(manager.MeasureRecords(&peer, received.span(), 4, taken, flat_size, largest, 0), 0);
  EXPECT_EQ(taken, static_cast<int32_t>(block.size()));

  Bytes out(static_cast<size_t>(flat_size), 0xEE);
  int32_t decoded_flat = 0;
  ASSERT_EQ(manager.DecodeRecords(&peer, received.span(), 4, out, taken, decoded_flat, 0,
                                  /*index=*/true, nullptr, nullptr),
            0);
  EXPECT_EQ(decoded_flat, flat_size) << "measuring and decoding agree";
  EXPECT_EQ(manager.GetRecordCount(), 3u) << "one record object per record type";

  const int32_t kTypes[] = {1, 19, 1, 34};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(IndexEntry(out, i, 0), kTypes[i]);
  }
  // Offsets grow by each record's flat size, measured alone.
  const auto flat_of = [&](const char* name) {
    const Bytes wire = LoadNBVVector(name);
    std::unique_ptr<NBVOutputRecordBase> record(CreateOutputRecord(
        static_cast<int32_t>(wire[0] << 24 | wire[1] << 16 | wire[2] << 8 | wire[3])));
    uint64_t t = 0;
    uint64_t w = 0;
    record->DirectFlatten(&peer, wire, {}, t, w);
    return static_cast<int32_t>(w);
  };
  const int32_t safe = flat_of("safes_list_10_01.hex");
  const int32_t station_flat = flat_of("stations_list_10_01.hex");
  const int32_t place = flat_of("locations_10_01.hex");
  EXPECT_EQ(IndexEntry(out, 0, 1), 0);
  EXPECT_EQ(IndexEntry(out, 1, 1), safe);
  EXPECT_EQ(IndexEntry(out, 2, 1), safe + station_flat);
  EXPECT_EQ(IndexEntry(out, 3, 1), 2 * safe + station_flat);
  EXPECT_EQ(flat_size, 4 * 8 + 2 * safe + station_flat + place);
  EXPECT_EQ(largest, safe);

  const std::span<const uint8_t> data = std::span<const uint8_t>(out).subspan(4 * 8);
  // Each record is read back from its offset with a reader of its own class.
  for (size_t i : {0u, 2u}) {
    SafesListOutputNG safe;
    std::span<const uint8_t> cursor = data.subspan(static_cast<size_t>(IndexEntry(out, i, 1)));
    EXPECT_STREQ(safe.m_SafeName.ReadFromBuffer(&peer, cursor), "Payroll");
    EXPECT_EQ(safe.m_AccessLevel.ReadFromOutputBuffer(&peer, cursor), 63);
  }
  StationsListOutputNG station;
  std::span<const uint8_t> cursor = data.subspan(static_cast<size_t>(IndexEntry(out, 1, 1)));
  EXPECT_STREQ(station.m_AreaDesc.ReadFromBuffer(&peer, cursor), "Main");
  EXPECT_EQ(station.m_MaxViolCount.ReadFromOutputBuffer(&peer, cursor), 5);
  LocationsOutputNG location;
  cursor = data.subspan(static_cast<size_t>(IndexEntry(out, 3, 1)));
  CNBGI18NString text;
  location.m_i18nLocation.ReadFromOutputBuffer(&peer, cursor, text);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(location.m_nQuota.ReadFromOutputBuffer(&peer, cursor), 100);
  EXPECT_EQ(location.m_nUsedQuota.ReadFromOutputBuffer(&peer, cursor), 10);
  EXPECT_EQ(location.m_i64LocationId.ReadFromOutputBuffer(&peer, cursor), 3);
  EXPECT_EQ(location.m_iOptions.ReadFromOutputBuffer(&peer, cursor), 1u);
  EXPECT_EQ(cursor.size(), 0u) << "the location is the last record of the buffer";
}

TEST_F(RecordTableTest, MixedReplyCutShortIsRefused) {
  BINVERSIONINFO peer = {10, 1, 0, 0};
  const Bytes block = MixedBlock();
  // The location's iOptions lose their last byte.
  const ExactBytes received(block, block.size() - 1);
  NBVOutputClientManager manager;
  int32_t taken = 0;
  int32_t flat_size = 0;
  int32_t largest = 0;
  ExpectProtocolFailure("GXRPT076E", [&] {
    manager.MeasureRecords(&peer, received.span(), 4, taken, flat_size, largest, 0);
  });
}

}  // namespace
