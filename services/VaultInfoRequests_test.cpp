// The requests of the statistics, the batch mode, the vault's configuration, the key cache, the
// ticket decryption, the registration data and the user remainders (metadata, Unix identity,
// history), against items written by hand from the service tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "records/SNBGControlRecords.h"
#include "services/StubRequestTestSupport.h"
#include "services/VaultServiceStubs.h"

namespace {

class VaultInfoRequestsTest : public StubRequestTest {};

TEST_F(VaultInfoRequestsTest, RequestsMatchTheHandWrittenItems) {
  const struct {
    const char* name;
    std::function<BuiltRequest()> build;
    std::string expected;
    const char* service;
    int32_t code;
  } cases[] = {
      {"batch mode on",
       [&] {
         SetModeInput in;
         in.BatchMode = 1;
         return BuildStubRequest(kStub_SetMode, &BuildSetModeRequest, in);
       },
       StubItems({"0=SetMode", "179=Y"}), "SetMode", 167},
      {"interactive mode: any zero flag",
       [&] {
         SetModeInput in;
         return BuildStubRequest(kStub_SetMode, &BuildSetModeRequest, in);
       },
       StubItems({"0=SetMode", "179=N"}), "SetMode", 167},
      {"a configuration value for a tenant: texts as they are, the value as Unicode",
       [&] {
         AddVaultConfigurationInput in;
         in.TenantId = "t-7";
         in.ConfigurationKey = "LDAP\\corp\\Hosts";
         in.ConfigurationValue = Text("10.0.0.5:389");
         return BuildStubRequest(kStub_AddVaultConfiguration, &BuildAddVaultConfigurationRequest,
                                 in);
       },
       StubItems({"0=AddVaultConfigurationServ", "456=t-7", "454=LDAP\\corp\\Hosts",
                  "455=10.0.0.5:389"}),
       "AddVaultConfigurationServ", 283},
      {"a configuration run",
       [&] {
         ControlVaultConfigurationInput in;
         in.ConfigurationStream = Text("a=1");
         in.CVCOptions = 1;
         in.ConfigurationTempFilePath = Text("");
         return BuildStubRequest(kStub_ControlVaultConfiguration,
                                 &BuildControlVaultConfigurationRequest, in);
       },
       StubItems({"0=ControlVaultConfiguration", "389=a=1", "390=1", "457="}),
       "ControlVaultConfiguration", 255},
      {"tickets: their count and the fields asked for, joined by commas",
       [&] {
         SNBGDecryptTicketsParms tickets;
         for (int i = 0; i < 2; ++i) {
           tickets.Tickets.push_back(new SNBGTicketToDecrypt);
         }
         for (int32_t id : {4, 7, 12}) {
           auto* field = new SNBGRequestedTicketField;
           field->FieldID = id;
           tickets.RequestedFields.push_back(field);
         }
         DecryptTicketsInput in;
         in.pTickets = &tickets;
         return BuildStubRequest(kStub_DecryptTickets, &BuildDecryptTicketsRequest, in);
       },
       StubItems({"0=DecryptTicketsServ", "430=2", "434=4,7,12"}), "DecryptTicketsServ", 274},
      {"no tickets and no fields: a count of 0 and an empty list",
       [&] {
         SNBGDecryptTicketsParms tickets;
         DecryptTicketsInput in;
         in.pTickets = &tickets;
         return BuildStubRequest(kStub_DecryptTickets, &BuildDecryptTicketsRequest, in);
       },
       StubItems({"0=DecryptTicketsServ", "430=0", "434="}), "DecryptTicketsServ", 274},
      {"the registration data: the service name alone",
       [&] {
         GetVaultRegistrationDataInput in;
         return BuildStubRequest(kStub_GetVaultRegistrationData,
                                 &BuildGetVaultRegistrationDataRequest, in);
       },
       StubItems({"0=GetVaultRegistrationDataServ"}), "GetVaultRegistrationDataServ", 296},
      {"the key cache: the code, then the nine texts in their order",
       [&] {
         KeyCacheOperationInput in;
         in.OperationCode = 2;
         in.DomainFQDN = Text("corp.example.com");
         in.DomainName = Text("CORP");
         in.SafeName = Text("Keys");
         in.FileName = Text("corp.keytab");
         in.UserName = Text("svc");
         in.TargetUserPrincipalName = Text("svc@CORP");
         in.DcDomainName = Text("dc");
         in.DomainNameForDcGUID = Text("g");
         in.CacheId = Text("c1");
         return BuildStubRequest(kStub_KeyCacheOperation, &BuildKeyCacheOperationRequest, in);
       },
       StubItems({"0=KeyCacheOperationServ", "431=2", "432=corp.example.com", "406=CORP",
                  "1=Keys", "27=corp.keytab", "22=svc", "438=svc@CORP", "439=dc", "440=g",
                  "441=c1"}),
       "KeyCacheOperationServ", 275},
      {"a user's metadata by its id",
       [&] {
         MetaDataOperationInput in;
         in.UserID = 42;
         in.MetaDataOperationCode = 2;
         in.UserApplicationMetadata = Text("team=red");
         return BuildStubRequest(kStub_MetaDataOperation, &BuildMetaDataOperationRequest, in);
       },
       StubItems({"0=MetaDataOperationServ", "102=42", "404=2", "332=team=red"}),
       "MetaDataOperationServ", 258},
      {"a user's Unix identity",
       [&] {
         CreateReteriveUnixUserDetailsInput in;
         in.UserName = Text("ann");
         in.UID = 10042;
         return BuildStubRequest(kStub_CreateReteriveUnixUserDetails,
                                 &BuildCreateReteriveUnixUserDetailsRequest, in);
       },
       StubItems({"0=CreateReteriveUnixUserDetailsServ", "22=ann", "444=10042"}),
       "CreateReteriveUnixUserDetailsServ", 96},
      {"a user's history",
       [&] {
         DelUserHistoryInput in;
         in.UserName = Text("ann");
         return BuildStubRequest(kStub_DelUserHistory, &BuildDelUserHistoryRequest, in);
       },
       StubItems({"0=DelUserHistory", "22=ann"}), "DelUserHistory", 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BuiltRequest r = c.build();
    EXPECT_EQ(r.text, c.expected);
    EXPECT_EQ(r.service, c.service);
    EXPECT_EQ(r.code, c.code);
  }
}

// The period selector chooses the days of the statistics; an unknown one asks for all days.
TEST_F(VaultInfoRequestsTest, StatisticsDaysFollowThePeriodSelector) {
  const struct {
    int32_t selector;
    int32_t alert;
    const char* days;
    const char* alert_text;
  } cases[] = {{3015, 0, "1", "N"}, {3003, 1, "3", "Y"}, {3004, 0, "7", "N"},
               {3005, 0, "30", "N"}, {42, 0, "-1", "N"}, {-1, 0, "-1", "N"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    StatSumInput in;
    in.PeriodSelector = c.selector;
    in.Alert = c.alert;
    const BuiltRequest r = BuildStubRequest(kStub_StatSum, &BuildStatSumRequest, in);
    EXPECT_EQ(r.text, StubItems({"0=StatSum", (std::string("20=") + c.days).c_str(),
                                 (std::string("21=") + c.alert_text).c_str()}));
    EXPECT_EQ(r.code, 19);
  }
}

}  // namespace
