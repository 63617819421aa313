#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorix/ClientSessionHolder.h"
#include "dorix/ExecutorRegistry.h"
#include "dorix/executors/ExecutorTestSupport.h"

namespace {

// Every command of the vault session needs the session that LOGON opened: without one it
// fails with NBSTM006E before anything is sent, and prints nothing.
TEST(SessionExecutorsTest, StatementsWithoutALoggedOnSessionFail) {
  ASSERT_EQ(ClientSessionHolder::Instance().Current(), nullptr);
  const std::vector<std::vector<const char*>> kStatements = {
      {"LOGOFF"},
      {"SAFESLIST", "OUTPUT (ALL)"},
      {"ADDSAFE", "SAFE=S"},
      {"UPDATESAFE", "SAFE=S"},
      {"DELETESAFE", "SAFE=S"},
      {"OPENSAFE", "SAFE=S"},
      {"CLOSESAFE", "SAFE=S"},
      {"SAFEDETAILS", "SAFE=S"},
      {"FILESLIST", "SAFE=S"},
      {"FOLDERSLIST", "SAFE=S"},
      {"FINDFILES", "SAFE=S"},
      {"STOREFILE", "SAFE=S", "FILE=f", "LOCALFOLDER=/tmp"},
      {"RETRIEVEFILE", "SAFE=S", "FILE=f", "LOCALFOLDER=/tmp"},
      {"STOREPASSWORDOBJECT", "SAFE=S", "FILE=f", "PASSWORD=p"},
      {"RETRIEVEPASSWORDOBJECT", "SAFE=S", "FILE=f"},
      {"FILEVERSIONSLIST", "SAFE=S", "FILE=f"},
      {"LISTFILECATEGORIES", "SAFE=S", "FILE=f"},
      {"FINDCOUNTERSBYSAFE", "SAFE=S"},
      {"FINDCOUNTERSBYCATEGORY", "CATEGORIESTOSUM=Owner"},
      {"ADDFILECATEGORY", "SAFE=S", "FILE=f", "CATEGORY=Owner", "VALUE=ann"},
      {"UPDATEFILECATEGORY", "SAFE=S", "FILE=f", "CATEGORY=Owner", "VALUE=bob"},
      {"DELETEFILECATEGORY", "SAFE=S", "FILE=f", "CATEGORY=Owner"},
  };
  for (const auto& args : kStatements) {
    SCOPED_TRACE(args[0]);
    TestStatement statement(args);
    ASSERT_TRUE(statement.ok()) << statement.error();
    const ExecutorFn executor =
        find_executor(kCommandTable[statement.context().command_index].executor);
    ASSERT_NE(executor, nullptr);
    EXPECT_LT(executor(statement.context()), 0);
    EXPECT_NE(LastErrorText().find("NBSTM006E"), std::string::npos) << LastErrorText();
    EXPECT_EQ(statement.output(), "");
  }
}

// The executor table has a row for every command of the main road, and none for the commands
// that the client runs itself.
TEST(SessionExecutorsTest, TheMainRoadHasItsExecutors) {
  for (const char* name :
       {"DEFINE", "DEFINEFROMFILE", "LOGON", "LOGOFF", "SAFESLIST", "ADDSAFE", "UPDATESAFE",
        "DELETESAFE", "OPENSAFE", "CLOSESAFE", "SAFEDETAILS", "FILESLIST", "FOLDERSLIST",
        "FINDFILES", "STOREFILE", "RETRIEVEFILE", "STOREPASSWORDOBJECT",
        "RETRIEVEPASSWORDOBJECT"}) {
    const int index = find_command(name);
    ASSERT_GE(index, 0) << name;
    EXPECT_NE(find_executor(kCommandTable[index].executor), nullptr) << name;
  }
  EXPECT_EQ(find_executor(ExecutorId::ExecClient), nullptr);
}

}  // namespace
