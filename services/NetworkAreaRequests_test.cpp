#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "services/NetworkAreaRequests.h"
#include "services/StubRequestTestSupport.h"
#include "services/VaultServiceStubs.h"

namespace {

constexpr BINVERSIONINFO kVault12_1 = kStubTestVault12_1;
constexpr BINVERSIONINFO kVault6_0 = {6, 0, 0, 0};
constexpr BINVERSIONINFO kVault1_50 = {1, 50, 0, 0};

std::string Items(std::initializer_list<const char*> items) { return StubItems(items); }

class NetworkAreaRequestsTest : public StubRequestTest {
 protected:
  // The request |build| makes of |in| for a vault of |version|, with the service it goes as
  // and its legacy code.
  template <typename Input>
  static std::string Build(const StubServiceInfo& info, int (*build)(StubRequestWriter&, Input&),
                           Input& in, const BINVERSIONINFO& version, std::string* out_service,
                           int32_t* out_code) {
    BuiltRequest r = BuildStubRequest(info, build, in, version);
    *out_service = r.service;
    *out_code = r.code;
    return r.text;
  }
};

// Each stub's request against the items written by hand from the service tables: the services
// chosen by the request code, the truster's name as UTF-8 also to an older vault, the expiry's
// low 32 bits, and the Base64 UTF-8 texts of the branch and external-object stubs.
TEST_F(NetworkAreaRequestsTest, RequestsMatchTheHandWrittenItems) {
  const struct {
    const char* name;
    std::function<std::string(std::string*, int32_t*)> build;
    std::string expected;
    const char* service;
    int32_t code;
  } cases[] = {
      {"area add by code 3009",
       [&](std::string* s, int32_t* c) {
         AreaAddUpdateInput in;
         in.RequestCode = 3009;
         in.AreaDescription = "Office";
         in.SecLevel = -2;
         in.AreaOptions = 7;
         return Build(kStub_AreaAddUpdate, &BuildAreaAddUpdateRequest, in, kVault12_1, s, c);
       },
       Items({"0=AddArea", "106=Office", "15=-2", "329=7"}), "AddArea", 56},
      {"area update by any other code",
       [&](std::string* s, int32_t* c) {
         AreaAddUpdateInput in;
         in.RequestCode = 3029;
         in.AreaDescription = "Office";
         return Build(kStub_AreaAddUpdate, &BuildAreaAddUpdateRequest, in, kVault12_1, s, c);
       },
       Items({"0=UpdArea", "106=Office", "15=0", "329=0"}), "UpdArea", 57},
      {"address range: the mask size before the to address",
       [&](std::string* s, int32_t* c) {
         AreaAddressAddInput in;
         in.AreaDescription = "Office";
         in.FromAddress = "10.0.0.1";
         in.ToAddress = "10.0.0.9";
         in.MaskSize = 24;
         return Build(kStub_AreaAddressAdd, &BuildAreaAddressAddRequest, in, kVault12_1, s, c);
       },
       Items({"0=AddAddress", "106=Office", "107=10.0.0.1", "109=24", "108=10.0.0.9"}),
       "AddAddress", 52},
      {"trusted area add: UTF-8 truster to a 6.00 vault, expiry's low 32 bits signed",
       [&](std::string* s, int32_t* c) {
         StationAddUpdateInput in;
         in.RequestCode = 3006;
         in.TrusterName = Text("Jos\xC3\xA9");
         in.Attributes.AreaDescription = "Office";
         in.Attributes.MaxViolCount = 30;
         in.Attributes.FromHour = -1;
         in.Attributes.ToHour = 24;
         in.Attributes.Expdt = 2147483653LL;
         in.Attributes.AuthType = 2;
         return Build(kStub_StationAddUpdate, &BuildStationAddUpdateRequest, in, kVault6_0, s, c);
       },
       Items({"0=AddStation", "111=Jos\xC3\xA9", "106=Office", "112=30", "13=-1", "14=24",
              "69=2", "24=-2147483643"}),
       "AddStation", 36},
      {"trusted area update",
       [&](std::string* s, int32_t* c) {
         StationAddUpdateInput in;
         in.RequestCode = 0;
         in.TrusterName = Text("ann");
         in.Attributes.AreaDescription = "Lab";
         return Build(kStub_StationAddUpdate, &BuildStationAddUpdateRequest, in, kVault12_1, s,
                      c);
       },
       Items({"0=UpdStation", "111=ann", "106=Lab", "112=0", "13=0", "14=0", "69=0", "24=0"}),
       "UpdStation", 37},
      {"activation by code 3007",
       [&](std::string* s, int32_t* c) {
         StationActDeActInput in;
         in.RequestCode = 3007;
         in.TrusterName = Text("ann");
         in.StationDescription = "Lab";
         return Build(kStub_StationActDeAct, &BuildStationActDeActRequest, in, kVault12_1, s, c);
       },
       Items({"0=ActStation", "111=ann", "113=Lab"}), "ActStation", 39},
      {"deactivation by code 0",
       [&](std::string* s, int32_t* c) {
         StationActDeActInput in;
         in.RequestCode = 0;
         in.TrusterName = Text("ann");
         in.StationDescription = "Lab";
         return Build(kStub_StationActDeAct, &BuildStationActDeActRequest, in, kVault12_1, s, c);
       },
       Items({"0=DeActStation", "111=ann", "113=Lab"}), "DeActStation", 40},
      {"area rename by selector 3010: the new name as the destination",
       [&](std::string* s, int32_t* c) {
         RenameAreaInput in;
         in.RequestCode = 3010;
         in.AreaName = "Office";
         in.Destination = "Head office";
         return Build(kStub_RenameArea, &BuildRenameAreaRequest, in, kVault12_1, s, c);
       },
       Items({"0=RenameAreaServ", "35=Office", "36=Head office"}), "RenameAreaServ", 105},
      {"area move by selector 3011: the new parent as the destination",
       [&](std::string* s, int32_t* c) {
         RenameAreaInput in;
         in.RequestCode = 3011;
         in.AreaName = "Office";
         in.Destination = "Europe";
         return Build(kStub_RenameArea, &BuildRenameAreaRequest, in, kVault12_1, s, c);
       },
       Items({"0=MoveAreaServ", "35=Office", "36=Europe"}), "MoveAreaServ", 106},
      {"address deletion",
       [&](std::string* s, int32_t* c) {
         DelAddressInput in;
         in.AreaDescription = "Office";
         in.Address = "10.0.0.1";
         return Build(kStub_DelAddress, &BuildDelAddressRequest, in, kVault12_1, s, c);
       },
       Items({"0=DelAddress", "106=Office", "110=10.0.0.1"}), "DelAddress", 54},
      {"branch add: directory before the Base64 branch name and query; empty query empty",
       [&](std::string* s, int32_t* c) {
         AddObjectLDAPBranchInput in;
         in.UserName = Text("Corp");
         in.BranchName = Text("ou=\xC3\x89quipe");
         in.DirectoryName = Text("corp.example");
         in.BranchQuery = Text("");
         in.GroupMatch = Text("Vault*");
         return Build(kStub_AddObjectLDAPBranch, &BuildAddObjectLDAPBranchRequest, in, kVault6_0,
                      s, c);
       },
       Items({"0=AddObjectLDAPBranchServ", "22=Corp", "256=corp.example", "257=b3U9w4lxdWlwZQ==",
              "258=", "343=Vault*"}),
       "AddObjectLDAPBranchServ", 226},
      {"branch update: the id after the query",
       [&](std::string* s, int32_t* c) {
         UpdateObjectLDAPBranchInput in;
         in.UserName = Text("Corp");
         in.BranchName = Text("ou=People");
         in.DirectoryName = Text("corp.example");
         in.BranchQuery = Text("(objectClass=person)");
         in.BranchId = 5000000000LL;
         in.GroupMatch = Text("");
         return Build(kStub_UpdateObjectLDAPBranch, &BuildUpdateObjectLDAPBranchRequest, in,
                      kVault12_1, s, c);
       },
       Items({"0=UpdObjectLDAPBranchServ", "22=Corp", "256=corp.example", "257=b3U9UGVvcGxl",
              "258=KG9iamVjdENsYXNzPXBlcnNvbik=", "259=5000000000", "343="}),
       "UpdObjectLDAPBranchServ", 227},
      {"external object: an empty distinguished name goes empty",
       [&](std::string* s, int32_t* c) {
         ExternalObjectOperationInput in;
         in.UserName = Text("carol");
         in.DirectoryName = Text("corp.example");
         in.FullDN = Text("");
         in.ObjectType = 0;
         in.OperationMode = 1;
         return Build(kStub_ExternalObjectOperation, &BuildExternalObjectOperationRequest, in,
                      kVault12_1, s, c);
       },
       Items({"0=ExternalObjectOperationServ", "22=carol", "272=0", "273=1", "256=corp.example",
              "261="}),
       "ExternalObjectOperationServ", 232},
      {"external object: the distinguished name as Base64 UTF-8",
       [&](std::string* s, int32_t* c) {
         ExternalObjectOperationInput in;
         in.UserName = Text("carol");
         in.DirectoryName = Text("corp.example");
         in.FullDN = Text("cn=carol");
         return Build(kStub_ExternalObjectOperation, &BuildExternalObjectOperationRequest, in,
                      kVault12_1, s, c);
       },
       Items({"0=ExternalObjectOperationServ", "22=carol", "272=0", "273=0", "256=corp.example",
              "261=Y249Y2Fyb2w="}),
       "ExternalObjectOperationServ", 232},
      {"rules list: the mode's one character, to a 1.50 vault",
       [&](std::string* s, int32_t* c) {
         RulesListInput in;
         in.ListMode = 'M';
         return Build(kStub_RulesList, &BuildRulesListRequest, in, kVault1_50, s, c);
       },
       Items({"0=ExternalRulesListServ", "134=M"}), "ExternalRulesListServ", 113},
      {"provisioned user tasks: recalculation as a flag",
       [&](std::string* s, int32_t* c) {
         GetProvisionedUserTasksInput in;
         in.TaskType = 3;
         in.RunRecalc = 9;
         in.RetentionThresholdMinutes = 60;
         return Build(kStub_GetProvisionedUserTasks, &BuildGetProvisionedUserTasksRequest, in,
                      kVault12_1, s, c);
       },
       Items({"0=GetProvisionedUserTasksServ", "413=3", "414=Y", "415=60"}),
       "GetProvisionedUserTasksServ", 265},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string service;
    int32_t code = 0;
    EXPECT_EQ(c.build(&service, &code), c.expected);
    EXPECT_EQ(service, c.service);
    EXPECT_EQ(code, c.code);
  }
}

// A vault of 1.41 or older does not know the rules list: the stub fails at once, sending
// nothing and leaving the block's error text as it was.
TEST_F(NetworkAreaRequestsTest, TheRulesListIsNotSentToAVaultOf141) {
  for (const BINVERSIONINFO& version : {BINVERSIONINFO{1, 41, 0, 0}, BINVERSIONINFO{1, 41, 9, 9},
                                        BINVERSIONINFO{1, 20, 0, 0}}) {
    Comm_server_block block;
    Comm_server_block::Reset(&block);
    std::memcpy(block.szSeparator, kStubTestSeparator, 1);
    std::memcpy(block.VaultInfo + kVaultInfoVersionOffset, &version, sizeof version);
    std::strcpy(block.szErrorText, "earlier");
    UXRSRequestContext context;
    context.pBlock = &block;
    RulesListInput in;
    in.ListMode = 'A';
    EXPECT_EQ(RulesListRequest(&context, &in), -1);
    EXPECT_STREQ(block.szErrorText, "earlier");
  }
}

void FreeTestReply(void* buffer) { delete[] static_cast<uint8_t*>(buffer); }

// A reply area holding |size| bytes, as an earlier call left it.
void FillArea(UXRSServiceOutput& area, size_t size) {
  InitServiceOutput(&area);
  auto* bytes = new uint8_t[size]();
  area.pBuffer = bytes;
  area.pData = bytes;
  area.uDataLength = static_cast<uint32_t>(size);
  area.uRecordCount = 3;
  area.pfnFree = &FreeTestReply;
}

// The stubs that hand their reply area over whatever the outcome empty the caller's area also
// when the request is refused before it is sent; the LDAP configuration gives the separator
// check's own status (-2: the block has no separator).
TEST_F(NetworkAreaRequestsTest, AHandingOverStubEmptiesTheAreaOfARefusedRequest) {
  const struct {
    const char* name;
    const char* separator;  // the block's (null: none)
    const char* user;       // the user name of the branch list (null: the configuration)
    int rc;
  } kCases[] = {
      {"configuration, no separator", nullptr, nullptr, -2},
      {"branches, a value with the separator", "|", "bad|name", -1},
      {"branches, no separator", nullptr, "alice", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto block = NewStubTestBlock();
    std::memset(block->szSeparator, 0, sizeof block->szSeparator);
    if (c.separator != nullptr) {
      std::memcpy(block->szSeparator, c.separator, std::strlen(c.separator));
    }
    UXRSRequestContext context;
    context.pBlock = block.get();
    UXRSServiceOutput area;
    FillArea(area, 40);
    int rc = 0;
    if (c.user == nullptr) {
      GetLDAPConfigurationDataInput in;
      in.DirectoryUsageFilter = 1;
      in.pOutput = &area;
      rc = GetLDAPConfigurationDataRequest(&context, &in);
    } else {
      ObjectLDAPBranchesListInput in;
      in.UserName = Text(c.user);
      in.pOutput = &area;
      rc = ObjectLDAPBranchesListRequest(&context, &in);
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(area.pBuffer, nullptr);
    EXPECT_EQ(area.uDataLength, 0u);
    EXPECT_EQ(area.uRecordCount, 0u);
    FreeServiceOutput(&area);
  }
}

// A rules list without a record index is counted by its mode: "A" has a 4-byte head before its
// 137-byte records, "M" none; another mode, or a reply with an index, keeps its count.
TEST_F(NetworkAreaRequestsTest, TheRulesListIsCountedByItsMode) {
  const struct {
    char mode;
    size_t size;
    bool indexed;
    uint32_t records;
  } kCases[] = {
      {'A', 278, false, 2}, {'M', 274, false, 2}, {'A', 3, false, 0},
      {'X', 274, false, 3}, {'A', 278, true, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(1, c.mode) + std::to_string(c.size));
    UXRSServiceOutput reply;
    FillArea(reply, c.size);
    uint8_t index[8] = {};
    if (c.indexed) {
      reply.pRecords = index;
    }
    CountRulesListRecords(c.mode, reply);
    EXPECT_EQ(reply.uRecordCount, c.records);
    reply.pRecords = nullptr;
    FreeServiceOutput(&reply);
  }
}

}  // namespace
