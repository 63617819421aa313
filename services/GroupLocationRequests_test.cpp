#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "services/StubRequestTestSupport.h"
#include "services/VaultServiceStubs.h"

namespace {

constexpr BINVERSIONINFO kVault12_1 = kStubTestVault12_1;
constexpr BINVERSIONINFO kVault6_0 = {6, 0, 0, 0};

std::string Items(std::initializer_list<const char*> items) { return StubItems(items); }

class GroupLocationRequestsTest : public StubRequestTest {
 protected:
  // The request |build| makes of |in| for a vault of |version|, with the service it goes as
  // and its legacy code.
  template <typename Input>
  static std::string Build(const StubServiceInfo& info, int (*build)(StubRequestWriter&, Input&),
                           Input& in, std::string* out_service, int32_t* out_code,
                           const BINVERSIONINFO& version = kVault12_1) {
    BuiltRequest r = BuildStubRequest(info, build, in, version);
    *out_service = r.service;
    *out_code = r.code;
    return r.text;
  }
};

// Each stub's request against the items written by hand from the service tables: the service
// the selectors choose and its legacy code, the member named before its group, the truster in
// UTF-8 also for a 6.00 vault, the hours sign-extended and the expiry's low 32 bits as signed.
TEST_F(GroupLocationRequestsTest, RequestsMatchTheHandWrittenItems) {
  auto group_add_update = [&](int32_t selector) {
    return [this, selector](std::string* s, int32_t* c) {
      GroupAddUpdateInput in;
      in.Selector = selector;
      in.GroupName = Text("Ops");
      in.Location = Text("\\Europe");
      in.Description = Text("Night shift");
      in.ExternalGroupName = Text("cn=ops");
      in.GroupOptions = 2;
      return Build(kStub_GroupAddUpdate, &BuildGroupAddUpdateRequest, in, s, c);
    };
  };
  auto location_add_update = [&](int32_t selector) {
    return [this, selector](std::string* s, int32_t* c) {
      LocationAddUpdateInput in;
      in.Selector = selector;
      in.Location = Text("\\Europe");
      in.Quota = 100;
      return Build(kStub_LocationAddUpdate, &BuildLocationAddUpdateRequest, in, s, c);
    };
  };
  const struct {
    const char* name;
    std::function<std::string(std::string*, int32_t*)> build;
    std::string expected;
    const char* service;
    int32_t code;
  } cases[] = {
      {"group add", group_add_update(3011),
       Items({"0=AddGroupServ", "105=Ops", "70=\\Europe", "4=Night shift", "203=cn=ops",
              "286=2"}),
       "AddGroupServ", 96},
      {"group update", group_add_update(3030),
       Items({"0=UpdGroupServ", "105=Ops", "70=\\Europe", "4=Night shift", "203=cn=ops",
              "286=2"}),
       "UpdGroupServ", 97},
      {"group, any other selector: the update", group_add_update(0),
       Items({"0=UpdGroupServ", "105=Ops", "70=\\Europe", "4=Night shift", "203=cn=ops",
              "286=2"}),
       "UpdGroupServ", 97},
      {"member added: the user before the group",
       [&](std::string* s, int32_t* c) {
         GroupAddMemberInput in;
         in.GroupName = Text("Ops");
         in.UserName = Text("bob");
         return Build(kStub_GroupAddMember, &BuildGroupAddMemberRequest, in, s, c);
       },
       Items({"0=AddGroupMemberServ", "22=bob", "105=Ops"}), "AddGroupMemberServ", 99},
      {"group renamed",
       [&](std::string* s, int32_t* c) {
         GroupRenameInput in;
         in.GroupName = Text("Ops");
         in.NewGroupName = Text("Operations");
         return Build(kStub_GroupRename, &BuildGroupRenameRequest, in, s, c);
       },
       Items({"0=RenameGroupServ", "105=Ops", "365=Operations"}), "RenameGroupServ", 192},
      {"location add", location_add_update(3023),
       Items({"0=AddLocationServ", "70=\\Europe", "160=100"}), "AddLocationServ", 47},
      {"location update: the same legacy code", location_add_update(3021),
       Items({"0=UpdLocationServ", "70=\\Europe", "160=100"}), "UpdLocationServ", 47},
      {"location renamed",
       [&](std::string* s, int32_t* c) {
         LocationRenameInput in;
         in.Location = Text("\\Europe");
         in.NewLocation = Text("EMEA");
         return Build(kStub_LocationRename, &BuildLocationRenameRequest, in, s, c);
       },
       Items({"0=RenameLocationServ", "70=\\Europe", "369=EMEA"}), "RenameLocationServ", 193},
      {"locations listed",
       [&](std::string* s, int32_t* c) {
         DepartmentsListInput in;
         in.LocationPattern = Text("\\E*");
         return Build(kStub_DepartmentsList, &BuildDepartmentsListRequest, in, s, c);
       },
       Items({"0=DepList", "223=\\E*"}), "DepList", 47},
      {"trusted area added for a 6.00 vault",
       [&](std::string* s, int32_t* c) {
         StationAddUpdateInput in;
         in.RequestCode = 3006;
         in.TrusterName = Text("J\xC3\xBCrgen");
         in.Attributes.AreaDescription = "Office";
         in.Attributes.MaxViolCount = 3;
         in.Attributes.FromHour = -1;
         in.Attributes.ToHour = 23;
         in.Attributes.AuthType = 2;
         in.Attributes.Expdt = 2147483653LL;
         return Build(kStub_StationAddUpdate, &BuildStationAddUpdateRequest, in, s, c,
                      kVault6_0);
       },
       Items({"0=AddStation", "111=J\xC3\xBCrgen", "106=Office", "112=3", "13=-1", "14=23",
              "69=2", "24=-2147483643"}),
       "AddStation", 36},
      {"trusted area, another selector: the update",
       [&](std::string* s, int32_t* c) {
         StationAddUpdateInput in;
         in.RequestCode = 3007;
         in.TrusterName = Text("carol");
         return Build(kStub_StationAddUpdate, &BuildStationAddUpdateRequest, in, s, c);
       },
       Items({"0=UpdStation", "111=carol", "106=", "112=0", "13=0", "14=0", "69=0", "24=0"}),
       "UpdStation", 37},
      {"trusted area deleted",
       [&](std::string* s, int32_t* c) {
         StationDeleteInput in;
         in.TrusterName = Text("carol");
         in.StationDescription = "Office";
         return Build(kStub_StationDelete, &BuildStationDeleteRequest, in, s, c);
       },
       Items({"0=DelStation", "111=carol", "113=Office"}), "DelStation", 38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string service;
    int32_t code = 0;
    EXPECT_EQ(c.build(&service, &code), c.expected);
    EXPECT_EQ(service, c.service);
    EXPECT_EQ(code, c.code);
  }
  // The member removal is the addition's request under its own service.
  EXPECT_STREQ(kStub_GroupDelMember.service, "DelGroupMemberServ");
  EXPECT_EQ(kStub_GroupDelMember.request_code, 100);
  ASSERT_EQ(kStub_GroupDelMember.parms.size(), 3u);
  EXPECT_EQ(kStub_GroupDelMember.parms[1].keyword, 22);
  EXPECT_EQ(kStub_GroupDelMember.parms[2].keyword, 105);
}

}  // namespace
