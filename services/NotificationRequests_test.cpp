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


std::string Items(std::initializer_list<const char*> items) { return StubItems(items); }

class NotificationRequestsTest : public StubRequestTest {
 protected:
  template <typename Input>
  static std::string Build(const StubServiceInfo& info, int (*build)(StubRequestWriter&, Input&),
                           Input& in) {
    return BuildStubRequest(info, build, in).text;
  }
};

// The folder and object name of an entity travel as one pair, a lone backslash when both are
// empty; the two monitoring services differ only in their service name and code.
TEST_F(NotificationRequestsTest, EntityPairAndMonitoringRequests) {
  CNBGI18NString safe, folder, file, entity, data, empty;
  safe.AssignUTF8("Payroll");
  folder.AssignUTF8("Root\\Q1");
  file.AssignUTF8("r.xls");
  entity.AssignUTF8("e");
  data.AssignUTF8("d");
  const struct {
    const char* name;
    std::function<std::string()> build;
    std::string expected;
  } cases[] = {
      {"a publish without folder and file: a lone backslash",
       [&] {
         PublishNotificationInput in;
         in.ProcessType = 4;
         in.ProcessPhase = 1;
         in.VaultEntityType = 2;
         in.SafeName = &safe;
         in.Folder = &empty;
         in.FileName = &empty;
         in.VaultEntityName = &entity;
         in.NotificationData = &data;
         in.NotificationOptions = 9;
         in.WaitForSendsTimeout = 3;
         in.WaitForApprovalsTimeout = 7;
         return Build(kStub_PublishNotification, &BuildPublishNotificationRequest, in);
       },
       Items({"0=PublishNotification", "372=4", "373=1", "374=2", "1=Payroll", "27=\\", "375=e",
              "376=d", "377=9", "379=3", "380=7"})},
      {"a registration on a file",
       [&] {
         RegisterMeForNotificationInput in;
         in.ProcessType = 4;
         in.VaultEntityType = 2;
         in.SafeName = &safe;
         in.Folder = &folder;
         in.FileName = &file;
         in.VaultEntityName = &empty;
         in.RegistrationValidDays = 5;
         return Build(kStub_RegisterMeForNotification, &BuildRegisterMeForNotificationRequest,
                      in);
       },
       Items({"0=RegisterMeForNotification", "372=4", "374=2", "1=Payroll",
              "27=Root\\Q1\\r.xls", "375=", "378=5"})},
      {"the aggregated monitoring data",
       [&] {
         GetMonitorAggregativeDataInput in;
         in.ClientID = "PVWA";
         return Build(kStub_GetMonitorAggregativeData, &BuildGetMonitorAggregativeDataRequest, in);
       },
       Items({"0=GetMonitorAggregativeDataServ", "218=PVWA"})},
      {"the drill-down monitoring data",
       [&] {
         GetMonitorDrillDownDataInput in;
         in.ClientID = "PVWA";
         return Build(kStub_GetMonitorDrillDownData, &BuildGetMonitorDrillDownDataRequest, in);
       },
       Items({"0=GetMonitorDrillDownDataServ", "218=PVWA"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.build(), c.expected);
  }
  EXPECT_EQ(kStub_GetMonitorAggregativeData.request_code, 284);
  EXPECT_EQ(kStub_GetMonitorDrillDownData.request_code, 285);
}

}  // namespace
