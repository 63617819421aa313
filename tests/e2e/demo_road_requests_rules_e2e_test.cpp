// The commands on requests for confirmation and on object-level access rules, end to end through
// the real dorix and vaultemu binaries: REQUESTSLIST, CONFIRMREQUEST, REQUESTCONFIRMATIONSTATUS
// and DELETEREQUEST over requests the seed makes, then ADDRULE, RULESLIST and DELETERULE, each
// followed by the listing that shows what it changed, and their refusals (a supervisor's own
// request, a safe whose owners the user may not manage, unknown requests, rules and users); and
// the request for confirmation that the vault makes itself when a safe that needs one is opened,
// confirmed by its supervisor, used by the open and spent by it.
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
      // A vault names its requests by 32-bit ids: a REQUESTID beyond them (2^32 + 1, + 3) is
      // refused unsent, never taken for request 1 or 3 (the cases below find them untouched).
      {{"CONFIRMREQUEST", "SAFE=Payroll", "REQUESTID=4294967297", "CONFIRM=YES"}, "", 255,
       "The value of the parameter REQUESTID must be from -2147483648 to 2147483647"},
      {{"REQUESTCONFIRMATIONSTATUS", "SAFE=Payroll", "REQUESTID=4294967297"}, "", 255,
       "REQUESTID must be from -2147483648 to 2147483647"},
      {{"REQUESTSLIST", "REQUESTID=4294967297"}, "", 255,
       "REQUESTID must be from -2147483648 to 2147483647"},
      {{"DELETEREQUEST", "SAFE=Payroll", "REQUESTID=4294967299"}, "", 255,
       "REQUESTID must be from -2147483648 to 2147483647"},
      {{"REQUESTSLIST", "REQUESTSTYPE=MY_REQUESTS", "OUTPUT (REQUESTID)"}, "3\n\n", 0, nullptr},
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

// On a vault older than 3.50 (whose request records name no requester) DELETEREQUEST deletes at
// once, without listing the request first: the requester's own request goes, another user's is
// refused by the vault. Such a vault takes no rejection: it is refused before anything is sent,
// while a confirmation goes.
class OldVaultRequestsTest : public DorixRoadTest {
 protected:
  OldVaultRequestsTest() : DorixRoadTest(kRequestsRulesSeed, {"--version", "3.10"}) {}
};

TEST_F(OldVaultRequestsTest, DeleteGoesAtOnceAndARejectionIsRefused) {
  const std::string password = road_.Write("password", "Demo-Pw-1\n");
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password));
  RunCases({
      {{"DELETEREQUEST", "SAFE=Payroll", "REQUESTID=3"}, "", 0, nullptr},
      {{"DELETEREQUEST", "SAFE=Payroll", "REQUESTID=3"}, "", 255, "QELTS891E"},
      {{"DELETEREQUEST", "SAFE=Payroll", "REQUESTID=1"}, "", 255, "QELTS892E"},
      {{"CONFIRMREQUEST", "SAFE=Payroll", "REQUESTID=1", "CONFIRM=NO", "REASON=no"}, "", 255,
       "This option is not supported in this version of the server"},
      // A confirmation reaches the vault, which knows request 1 and not request 9 (its record
      // carries none of the fields the client prints).
      {{"CONFIRMREQUEST", "SAFE=Payroll", "REQUESTID=9", "CONFIRM=YES"}, "", 255, "QELTS891E"},
      {{"CONFIRMREQUEST", "SAFE=Payroll", "REQUESTID=1", "CONFIRM=YES", "OUTPUT (REQUESTID)"},
       "0\n", 0, nullptr},
  });
  EXPECT_EQ(road_.Dorix({"LOGOFF"}, work_).exit_code, 0);
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A dorix whose folder lacks the XML module: the session server starts and serves every
// statement but those that parse a rule's document, which fail with a coded message and leave
// the session working. ADDRULE, which prints the rule it adds from its document, fails before
// the vault adds one.
TEST_F(RequestsRulesRoadTest, WithoutTheXmlModuleOnlyTheStatementsThatParseFail) {
  namespace fs = std::filesystem;
  const fs::path program(DORIX_BINARY);
  const fs::path bin = fs::path(road_.dir()) / "bin";
  fs::create_directories(bin);
  for (const char* name : {"dorix", "dorix-server", "libdorixsession.so"}) {
    fs::copy_file(program.parent_path() / name, bin / name);
  }
  ASSERT_TRUE(fs::exists(program.parent_path() / "libnbgxmlmodule.so"));
  const std::string password = road_.Write("password", "Demo-Pw-1\n");
  // A rule added by a dorix that has the module, for the listing below to read.
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password));
  RunCases({{{"ADDRULE", "USERNAME=carol", "SAFENAME=Payroll", "EFFECT=ALLOW", "LIST=YES",
              "OUTPUT (RULEID)"},
             "1\n", 0, nullptr}});
  ASSERT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
  road_.UseProgram((bin / "dorix").string());
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password));

  const std::vector<RoadCase> kCases = {
      {{"ADDRULE", "USERNAME=carol", "SAFENAME=Payroll", "EFFECT=DENY", "LIST=YES",
        "OUTPUT (RULEID, ACCESSLEVEL)"},
       "", 255, "XML module error (Reason: "},
      {{"REQUESTSLIST", "REQUESTSTYPE=MY_REQUESTS", "OUTPUT (REQUESTID, REASON)"},
       "3 mine\n\n", 0, nullptr},
      {{"RULESLIST", "SAFENAME=Payroll", "OUTPUT (RULEID)"}, "", 255,
       "libnbgxmlmodule.so"},
      // The refused ADDRULE added no rule; the session goes on.
      {{"DELETERULE", "RULEID=2", "SAFENAME=Payroll"}, "", 255, "QELTS893E"},
      {{"DELETERULE", "RULEID=1", "SAFENAME=Payroll"}, "", 0, nullptr},
      {{"RULESLIST", "SAFENAME=Payroll", "OUTPUT (RULEID)"}, "\n", 0, nullptr},
  };
  RunCases(kCases);
  EXPECT_EQ(road_.Dorix({"LOGOFF"}, work_).exit_code, 0);
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// demo administers safes; bob is made an owner who may list and retrieve only, without the
// permission to open without confirmation.
constexpr char kConfirmSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "user bob password=Bob-Pw-1\n";

class ConfirmationRoadTest : public DorixRoadTest {
 protected:
  ConfirmationRoadTest() : DorixRoadTest(kConfirmSeed) {}

  void LogOnAs(const std::string& user, const std::string& password_file) {
    const RunResult logon =
        road_.Dorix({"LOGON", "VAULT=Demo", "USER=" + user}, work_, password_file);
    ASSERT_EQ(logon.exit_code, 0) << logon.err;
  }
};

TEST_F(ConfirmationRoadTest, OpeningASafeThatNeedsConfirmationSendsARequestItsSupervisorConfirms) {
  const std::string demo = road_.Write("demo-password", "Demo-Pw-1\n");
  const std::string bob = road_.Write("bob-password", "Bob-Pw-1\n");
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", demo));
  RunCases({
      {{"ADDSAFE", "SAFE=Vaulted", "CONFIRMATIONTYPE=2", "CONFIRMATIONCOUNT=1"}, "", 0, nullptr},
      {{"ADDOWNER", "SAFE=Vaulted", "OWNER=bob", "RETRIEVE=YES", "LIST=YES"}, "\n", 0, nullptr},
      // Its supervisor opens it without a request.
      {{"OPENSAFE", "SAFE=Vaulted", "OUTPUT (NAME, STATUS)"}, "Vaulted YES\n", 0, nullptr},
      {{"CLOSESAFE", "SAFE=Vaulted"}, "", 0, nullptr},
      // Only its retrieves need a confirmation; every action on the other, opening first.
      {{"ADDSAFE", "SAFE=Fetched", "CONFIRMATIONTYPE=3"}, "", 0, nullptr},
      {{"ADDOWNER", "SAFE=Fetched", "OWNER=bob", "RETRIEVE=YES", "LIST=YES"}, "\n", 0, nullptr},
      {{"ADDSAFE", "SAFE=Guarded", "CONFIRMATIONTYPE=4"}, "", 0, nullptr},
      {{"ADDOWNER", "SAFE=Guarded", "OWNER=bob", "RETRIEVE=YES", "LIST=YES"}, "\n", 0, nullptr},
  });
  ASSERT_NO_FATAL_FAILURE(LogOnAs("bob", bob));
  RunCases({
      {{"OPENSAFE", "SAFE=Fetched", "OUTPUT (NAME, STATUS)"}, "Fetched YES\n", 0, nullptr},
      {{"CLOSESAFE", "SAFE=Fetched"}, "", 0, nullptr},
      {{"OPENSAFE", "SAFE=Guarded", "USEREQUEST=YES", "SENDREQUEST=NO"}, "", 255,
       "QELTS854E Safe Guarded needs a confirmed request to be opened."},
      // Without a confirmed request the vault sends one (once) and refuses the open.
      {{"OPENSAFE", "SAFE=Vaulted", "REQUESTREASON=month end"}, "", 255,
       "QELTS853E The safe needs a confirmation to be opened: request 1 waits"},
      {{"OPENSAFE", "SAFE=Vaulted"}, "", 255, "request 1 waits"},
      {{"OPENSAFE", "SAFE=Vaulted", "USEREQUEST=YES", "SENDREQUEST=NO"}, "", 255,
       "QELTS854E Safe Vaulted needs a confirmed request to be opened."},
      {{"REQUESTSLIST", "REQUESTSTYPE=MY_REQUESTS",
        "OUTPUT (REQUESTID, USER, SAFE, OPERATION, STATUS, REASON)"},
       "1 bob Vaulted OpenSafe Waiting month end\n\n", 0, nullptr},
  });
  ASSERT_NO_FATAL_FAILURE(LogOnAs("demo", demo));
  RunCases({
      {{"REQUESTSLIST", "OUTPUT (REQUESTID, USER, SAFE, OPERATION, STATUS)"},
       "1 bob Vaulted OpenSafe Waiting\n\n", 0, nullptr},
      {{"CONFIRMREQUEST", "SAFE=Vaulted", "REQUESTID=1", "CONFIRM=YES",
        "OUTPUT (REQUESTID, STATUS, CONFIRMATIONSLEFT)"},
       "1 Confirmed 0\n", 0, nullptr},
  });
  ASSERT_NO_FATAL_FAILURE(LogOnAs("bob", bob));
  RunCases({
      // The confirmed request opens the safe once: a single-access request is spent.
      {{"OPENSAFE", "SAFE=Vaulted", "OUTPUT (NAME, STATUS)"}, "Vaulted YES\n", 0, nullptr},
      {{"CLOSESAFE", "SAFE=Vaulted"}, "", 0, nullptr},
      {{"OPENSAFE", "SAFE=Vaulted", "REQUESTUSAGETYPE=USEEXISTING"}, "", 255, "QELTS854E"},
      {{"OPENSAFE", "SAFE=Vaulted"}, "", 255, "request 2 waits"},
      {{"REQUESTSLIST", "REQUESTSTYPE=MY_REQUESTS", "CONFIRMED=YES", "OUTPUT (REQUESTID, STATUS)"},
       "1 Confirmed\n2 Waiting\n\n", 0, nullptr},
  });
  EXPECT_EQ(road_.Dorix({"LOGOFF"}, work_).exit_code, 0);
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

}  // namespace
