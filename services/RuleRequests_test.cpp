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

class RuleRequestsTest : public StubRequestTest {
 protected:
  template <typename Input>
  static std::string Build(const StubServiceInfo& info, int (*build)(StubRequestWriter&, Input&),
                           Input& in) {
    return BuildStubRequest(info, build, in).text;
  }
};

// The rule flags fold into RuleOptions by being set, not by their value: each stub's request
// against the items written by hand from the service tables.
TEST_F(RuleRequestsTest, RuleFlagsFoldIntoRuleOptions) {
  CNBGI18NString bob;
  bob.AssignUTF8("bob");
  const struct {
    const char* name;
    std::function<std::string()> build;
    std::string expected;
  } cases[] = {
      {"rules of a folder that are external rules: 1 + 4",
       [&] {
         OlacGetObjectRulesInput in;
         in.SafeName = "Payroll";
         in.FileName = "Root\\A";
         in.IsFolder = 1;
         in.IsExternalRule = 7;  // any value but zero is set
         in.ExternalObjectData = "";
         return Build(kStub_OlacGetObjectRules, &BuildOlacGetObjectRulesRequest, in);
       },
       Items({"0=OlacGetObjectRulesServ", "1=Payroll", "27=Root\\A", "299=5", "360=0", "359="})},
      {"rules with all three flags: 7",
       [&] {
         OlacGetObjectRulesInput in;
         in.SafeName = "Payroll";
         in.FileName = "";
         in.IsFolder = 1;
         in.IsExternalRule = 1;
         in.IsExternalObject = 1;
         in.ExternalObjectId = 12;
         in.ExternalObjectData = "db.*";
         return Build(kStub_OlacGetObjectRules, &BuildOlacGetObjectRulesRequest, in);
       },
       Items({"0=OlacGetObjectRulesServ", "1=Payroll", "27=", "299=7", "360=12", "359=db.*"})},
      {"a new rule on a folder for a resource group: 1 + 8",
       [&] {
         OlacObjectRuleAddInput in;
         in.UserName = &bob;
         in.SafeName = "Payroll";
         in.FileName = "Root";
         in.IsFolder = 1;
         in.Effect = 2;
         in.AttributesXmlStream = "<RuleSpec/>";
         in.IsResourceGroup = 1;
         in.ExternalObjectData = "";
         in.RuleId = -1;
         return Build(kStub_OlacObjectRuleAdd, &BuildOlacObjectRuleAddRequest, in);
       },
       Items({"0=OlacObjectRuleAddServ", "22=bob", "1=Payroll", "27=Root", "287=2",
              "288=<RuleSpec/>", "299=9", "360=0", "359=", "289=-1"})},
      {"a rule of an external object replaced: 2 + 4",
       [&] {
         OlacObjectRuleAddInput in;
         in.UserName = &bob;
         in.SafeName = "Payroll";
         in.FileName = "";
         in.Effect = 1;
         in.AttributesXmlStream = "";
         in.IsExternalRule = 1;
         in.IsExternalObject = 1;
         in.ExternalObjectData = "x";
         in.RuleId = 41;
         return Build(kStub_OlacObjectRuleAdd, &BuildOlacObjectRuleAddRequest, in);
       },
       Items({"0=OlacObjectRuleAddServ", "22=bob", "1=Payroll", "27=", "287=1", "288=", "299=6",
              "360=0", "359=x", "289=41"})},
      {"a rule deleted: the delete's flags are the query's (external object 2)",
       [&] {
         OlacObjectRuleDeleteInput in;
         in.UserName = &bob;
         in.SafeName = "Payroll";
         in.FileName = "Root\\f";
         in.RuleId = 8;
         in.IsExternalObject = 1;
         in.ExternalObjectData = "";
         return Build(kStub_OlacObjectRuleDelete, &BuildOlacObjectRuleDeleteRequest, in);
       },
       Items({"0=OlacObjectRuleDeleteServ", "22=bob", "1=Payroll", "27=Root\\f", "289=8",
              "299=2", "360=0", "359="})},
      {"a user's safes: the list selector and the list options 4 give 5",
       [&] {
         UserSafesListInput in;
         in.UserName = &bob;
         in.ListSafes = 1;
         in.SafePattern = "P*";
         in.FilePattern = "";
         in.FLACFolderName = "";
         in.ReportAuth = 2;
         in.ResourceGroupsXML = "";
         CNBGI18NString none;
         in.CategoriesNamesFilter = &none;
         in.CategoriesValuesFilter = &none;
         in.ListOptions = 4;
         return Build(kStub_UserSafesList, &BuildUserSafesListRequest, in);
       },
       Items({"0=UserSafesListServ", "22=bob", "291=5", "122=P*", "290=", "451=", "324=2",
              "361=", "347=", "348=", "349=0", "285=0"})},
      {"no selector and no options: 0",
       [&] {
         UserSafesListInput in;
         in.UserName = &bob;
         in.SafePattern = "";
         in.FilePattern = "";
         in.FLACFolderName = "";
         in.ResourceGroupsXML = "";
         CNBGI18NString none;
         in.CategoriesNamesFilter = &none;
         in.CategoriesValuesFilter = &none;
         in.SafeOptions = 1;
         return Build(kStub_UserSafesList, &BuildUserSafesListRequest, in);
       },
       Items({"0=UserSafesListServ", "22=bob", "291=0", "122=", "290=", "451=", "324=0",
              "361=", "347=", "348=", "349=0", "285=1"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.build(), c.expected);
  }
}

}  // namespace
