// The group, location and trusted-network-area operations on hand-made replies: a group's
// details and members in any order, a member that cannot be read, the selectors the
// transactions' modes give, and the area the station request sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "nimbraserver/operations/CNBSTSSVCOperations.h"
#include "records/RecordsTestSupport.h"

namespace {

using records_test::Bytes;
using records_test::FlatOf;

constexpr BINVERSIONINFO kPeer12 = {12, 1, 0, 0};

class QuietHost : public INBSOperationHost {
 public:
  bool IsBundleOpen() const override { return false; }
  void CountLiveOperation(int) override {}
  int RunExecuter(CNBSTSSVC&) override { return 0; }
  Comm_server_block* GetOperationBlock() override { return &block; }
  Comm_server_block block;
};

// A flat reply as the reply layer leaves it: the records' bytes and their index.
struct Reply {
  Bytes data;
  Bytes index;
  uint32_t count = 0;
  void Add(int32_t type, const Bytes& bytes) {
    const int32_t offset = static_cast<int32_t>(data.size());
    index.resize(index.size() + 8);
    std::memcpy(index.data() + 8 * count, &type, 4);
    std::memcpy(index.data() + 8 * count + 4, &offset, 4);
    data.insert(data.end(), bytes.begin(), bytes.end());
    ++count;
  }
  void Into(UXRSServiceOutput& out) {
    out.pData = data.data();
    out.uDataLength = static_cast<uint32_t>(data.size());
    out.pRecords = index.data();
    out.uRecordCount = count;
    out.pBuffer = nullptr;
  }
};

Bytes Group(const char* name) {
  GroupDetailsOutputNG group;
  group.m_i18nGroupName.Value().AssignUTF8(name);
  return FlatOf(group, kPeer12);
}
Bytes Member(const char* name) {
  GroupMemberOutputNG member;
  member.m_UserName.Value().AssignUTF8(name);
  return FlatOf(member, kPeer12);
}
Bytes Location(const char* name) {
  LocationsOutputNG location;
  location.m_i18nLocation.Value().AssignUTF8(name);
  return FlatOf(location, kPeer12);
}

std::string MembersOf(SNBGGroupDetails& group) {
  std::string text;
  for (SNBGGroupMember* m : group.GroupMemberLists) {
    text += std::string(m->i18nUserName.GetUTF8()) + ";";
  }
  return text;
}

class GroupLocationOperationsTest : public records_test::ReplyReadersTest {
 protected:
  void SetUp() override {
    records_test::ReplyReadersTest::SetUp();
    std::memcpy(host_.block.VaultInfo + kVaultInfoVersionOffset, &kPeer12, sizeof(kPeer12));
  }
  QuietHost host_;
};

// Members read before the group's own record still join its list, in reply order; records of
// other types are skipped; a member that cannot be read ends the reading with the coded
// message, keeping what was read before it.
TEST_F(GroupLocationOperationsTest, GroupDetailsAndMembersInAnyOrder) {
  SNBGGroupDetailsParms parms;
  SNBGGroupDetails group;
  CNBSTSSVCGroupDetails op(host_, parms, &group);
  Reply reply;
  reply.Add(5, Member("bob"));
  reply.Add(34, Location("\\Europe"));
  reply.Add(6, Group("Ops"));
  reply.Add(5, Member("ann"));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  EXPECT_STREQ(group.i18nGroupName.GetUTF8(), "Ops");
  EXPECT_EQ(MembersOf(group), "bob;ann;");
  InitServiceOutput(&op.GetServiceOutput());

  SNBGGroupAddUpdateParms add;
  SNBGGroupDetails added;
  CNBSTSSVCGroupAddUpdate add_op(host_, 0, add, &added);
  Bytes cut = Member("carl");
  cut.resize(3);
  Reply broken;
  broken.Add(6, Group("Ops"));
  broken.Add(5, Member("bob"));
  broken.Add(5, cut);
  broken.Into(add_op.GetServiceOutput());
  EXPECT_LT(add_op.RunProcessOutput(), 0);
  EXPECT_STREQ(added.i18nGroupName.GetUTF8(), "Ops");
  EXPECT_EQ(MembersOf(added), "bob;");
  InitServiceOutput(&add_op.GetServiceOutput());
}

// The transactions' modes: 0 adds, 1 updates; any other leaves the selector 0, which the stub
// sends as the update.
TEST_F(GroupLocationOperationsTest, ModesSelectTheService) {
  const struct {
    int mode;
    int32_t group;
    int32_t location;
  } kCases[] = {{0, 3011, 3023}, {1, 3030, 3021}, {2, 0, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    SNBGGroupAddUpdateParms group_parms;
    SNBGGroupDetails group;
    CNBSTSSVCGroupAddUpdate group_op(host_, c.mode, group_parms, &group);
    EXPECT_EQ(group_op.GetInput().Selector, c.group);
    SNBGLocationAddUpdateParms location_parms;
    SNBGLocationsList locations;
    CNBSTSSVCLocationAddUpdate location_op(host_, c.mode, location_parms, &locations);
    EXPECT_EQ(location_op.GetInput().Selector, c.location);
  }
}

// The station's attributes reach the stub from the request copy; a station without a name
// sends the empty text.
TEST_F(GroupLocationOperationsTest, TheStationRequestSendsTheArea) {
  SNBGStationAddUpdateParms parms;
  parms.RequestCode = 3006;
  parms.i18nTrusterName.AssignUTF8("carol");
  parms.Station.AreaDesc = Stringic("Office");
  parms.Station.MaxViolCount = 3;
  parms.Station.FromHour = 8;
  parms.Station.ToHour = 18;
  parms.Station.Expdt = -5;
  parms.Station.ContAuth = 2;
  CNBSTSSVCStationAddUpdate op(host_, parms);
  const StationAddUpdateInput& in = op.GetInput();
  EXPECT_EQ(in.RequestCode, 3006);
  EXPECT_STREQ(in.TrusterName->GetUTF8(), "carol");
  EXPECT_STREQ(in.Attributes.AreaDescription, "Office");
  EXPECT_EQ(in.Attributes.MaxViolCount, 3);
  EXPECT_EQ(in.Attributes.FromHour, 8);
  EXPECT_EQ(in.Attributes.ToHour, 18);
  EXPECT_EQ(in.Attributes.Expdt, -5);
  EXPECT_EQ(in.Attributes.AuthType, 2);

  SNBGStationAddUpdateParms unnamed;
  CNBSTSSVCStationAddUpdate empty(host_, unnamed);
  ASSERT_NE(empty.GetInput().Attributes.AreaDescription, nullptr);
  EXPECT_STREQ(empty.GetInput().Attributes.AreaDescription, "");
}

}  // namespace
