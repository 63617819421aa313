// The commands on requests for confirmation and on object-level access rules, end to end through
// the real dorix and vaultemu binaries: REQUESTSLIST, CONFIRMREQUEST, REQUESTCONFIRMATIONSTATUS
// and DELETEREQUEST over requests the seed makes, then ADDRULE, RULESLIST and DELETERULE, each
// followed by the listing that shows what it changed, and their refusals (a supervisor's own
// request, a safe whose owners the user may not manage, unknown requests, rules and users).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"

namespace {

// demo supervises Payroll (every permission) and may only list, retrieve and store in Other
// (0x406: no manage-owners). bob asked twice to reach Payroll, demo once.
constexpr char kRequestsRulesSeed[] =
    "user demo password=Demo-Pw-1\n"
    "user bob\n"
    "user carol\n"
    "safe Payroll\n"
    "owner Payroll demo permissions=all\n"
    "owner Payroll bob permissions=1030\n"
    "safe Other\n"
    "owner Other demo permissions=1030\n"
    "request Payroll bob reason=\"month end\"\n"
    "request Payroll bob file=Root\\salaries.xls reason=audit confirmations=2\n"
    "request Payroll demo reason=mine\n";

class RequestsRulesRoadTest : public DorixRoadTest {
 protected:
  RequestsRulesRoadTest() : DorixRoadTest(kRequestsRulesSeed) {}
};

TEST_F(RequestsRulesRoadTest, RequestsAndRulesThroughOneSession) {
  const std::string password = road_.Write("password", "Demo-Pw-1\n");
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password));

  const std::vector<std::string> kWaitingAndConfirmed = {
      "REQUESTSLIST", "CONFIRMED=YES", "OUTPUT (REQUESTID, STATUS, CONFIRMATIONS)"};
  const std::vector<RoadCase> kCases = {
      // The requests demo is to confirm (not his own), then his own.
      {{"REQUESTSLIST", "OUTPUT (REQUESTID, USER, SAFE, FILE, OPERATION, STATUS, REASON)"},
       "1 bob Payroll  OpenSafe Waiting month end\n"
       "2 bob Payroll Root\\salaries.xls GetFile Waiting audit\n\n",
       0, nullptr},
      {{"REQUESTSLIST", "REQUESTSTYPE=MY_REQUESTS", "OUTPUT (REQUESTID, USER, REASON)"},
       "3 demo mine\n\n", 0, nullptr},
      {{"REQUESTSLIST", "OBJECTSTYPE=GET_FILE", "OUTPUT (REQUESTID)"}, "2\n\n", 0, nullptr},
      // One confirmation confirms the first; the second needs two.
      {{"CONFIRMREQUEST", "SAFE=Payroll", "REQUESTID=1", "CONFIRM=YES", "REASON=granted",
        "OUTPUT (REQUESTID, STATUS, CONFIRMED, CONFIRMATIONS, CONFIRMATIONSLEFT)"},
       "1 Confirmed YES 1 0\n", 0, nullptr},
      {{"REQUESTCONFIRMATIONSTATUS", "SAFE=Payroll", "REQUESTID=1",
        "OUTPUT (USERNAME, ACTION, REASON)"},
       "demo Confirm granted\n\n", 0, nullptr},
      {{"CONFIRMREQUEST", "SAFE=Payroll", "REQUESTID=2", "CONFIRM=YES",
        "OUTPUT (STATUS, CONFIRMATIONS, CONFIRMATIONSLEFT)"},
       "Waiting 1 1\n", 0, nullptr},
      {kWaitingAndConfirmed, "1 Confirmed 1\n2 Waiting 1\n\n", 0, nullptr},
      // A requester does not confirm his own request; an unknown request is not found.
      {{"CONFIRMREQUEST", "SAFE=Payroll", "REQUESTID=3", "CONFIRM=YES"}, "", 255, "QELTS822E"},
      {{"CONFIRMREQUEST", "SAFE=Payroll", "REQUESTID=9", "CONFIRM=NO"}, "", 255, "QELTS891E"},
      // Deleting bob's request hides it from demo; deleting demo's own removes it.
      {{"DELETEREQUEST", "SAFE=Payroll", "REQUESTID=1"}, "", 0, nullptr},
      {kWaitingAndConfirmed, "2 Waiting 1\n\n", 0, nullptr},
      {{"DELETEREQUEST", "SAFE=Payroll", "REQUESTID=3"}, "", 0, nullptr},
      {{"REQUESTSLIST", "REQUESTSTYPE=MY_REQUESTS", "OUTPUT (REQUESTID)"}, "\n", 0, nullptr},
      {{"DELETEREQUEST", "SAFE=Payroll", "REQUESTID=3"}, "", 255,
       "The required request doesn't exist."},
      {{"REQUESTSLIST", "REQUESTSTYPE=MY_REQUESTS", "INCLUDEALREADYHANDLED=YES"}, "", 255,
       "INCLUDEALREADYHANDLED parameter cannot be specified with MY_REQUESTS request type."},
      // Rules: the access level travels in the rule's document and prints as permission names.
      {{"ADDRULE", "USERNAME=bob", "SAFENAME=Payroll", "FULLOBJECTNAME=Root\\salaries.xls",
        "EFFECT=ALLOW", "RETRIEVE=YES", "STORE=YES",
        "OUTPUT (RULEID, USERNAME, SAFENAME, FULLOBJECTNAME, EFFECT, ACCESSLEVEL)"},
       "1 bob Payroll Root\\salaries.xls ALLOW (Retrieve,Store)\n", 0, nullptr},
      {{"ADDRULE", "USERNAME=carol", "SAFENAME=Payroll", "EFFECT=DENY", "LIST=YES",
        "OUTPUT (RULEID, EFFECT, ACCESSLEVEL)"},
       "2 DENY (List)\n", 0, nullptr},
      {{"RULESLIST", "SAFENAME=Payroll", "OUTPUT (RULEID, USERNAME, EFFECT)"},
       "1 bob ALLOW\n2 carol DENY\n\n", 0, nullptr},
      {{"RULESLIST", "SAFENAME=Payroll", "FULLOBJECTNAME=Root\\salaries.xls",
        "OUTPUT (RULEID, USERNAME)"},
       "1 bob\n\n", 0, nullptr},
      // The refusal of a user without the right, and unknown users and rules.
      {{"ADDRULE", "USERNAME=bob", "SAFENAME=Other", "EFFECT=ALLOW", "LIST=YES"}, "", 255,
       "QELTS822E"},
      {{"ADDRULE", "USERNAME=nobody", "SAFENAME=Payroll", "EFFECT=ALLOW"}, "", 255,
       "QELTS811E"},
      {{"DELETERULE", "RULEID=1", "SAFENAME=Payroll"}, "", 0, nullptr},
      {{"RULESLIST", "SAFENAME=Payroll", "OUTPUT (RULEID, USERNAME)"}, "2 carol\n\n", 0,
       nullptr},
      {{"DELETERULE", "RULEID=1"}, "", 255, "QELTS893E"},
  };
  RunCases(kCases);
  EXPECT_EQ(road_.Dorix({"LOGOFF"}, work_).exit_code, 0);
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

}  // namespace
