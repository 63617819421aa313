#include "records/SNBGCredFileInfoRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "records/RecordsTestSupport.h"

namespace {

using records_test::Dump;

class CredFileInfoRecordsTest : public records_test::RecordsTest {};

TEST_F(CredFileInfoRecordsTest, DumpNamesTheKindsAndNestsTheParts) {
  SNBGCredFileInfo info;
  EXPECT_NE(Dump(info, true).find(
                "\t\t\t<Field Name=\"CredFileName\" Type=\"FSFileName\"></Field>\n"
                "\t\t\t<Field Name=\"CredFileVersion\" Type=\"int\">0</Field>\n"
                "\t\t\t<Field Name=\"CredFileType\" Type=\"SecretFileTypes\">Password</Field>\n"
                "\t\t\t<Item Name=\"CredFileInfoPasswordResult\">\n"
                "\t\t\t\t<Fields>\n"
                "\t\t\t\t\t<Field Name=\"Username\" Type=\"UserNameI18N\"></Field>\n"
                "\t\t\t\t\t<Field Name=\"bDisableSyncPasswordToDR\" Type=\"bool\">0</Field>\n"
                "\t\t\t\t\t<Field Name=\"ExternalAuth\" Type=\"ExternalAuthenticationTypes\">None"
                "</Field>\n"
                "\t\t\t\t</Fields>\n"
                "\t\t\t</Item>\n"
                "\t\t\t<Item Name=\"CredFileInfoVerifiersResult\">\n"
                "\t\t\t\t<Fields>\n"
                "\t\t\t\t\t<Field Name=\"VerifiersFlags\" Type=\"long\">0</Field>\n"
                "\t\t\t\t</Fields>\n"
                "\t\t\t</Item>\n"
                "\t\t</Fields>\n"),
            std::string::npos)
      << Dump(info, true);
  info.CredFileType = 99;
  info.CredFileName = "/home/a&b/<cred>.ini";
  info.PasswordResult.ExternalAuth = 2;
  const std::string dump = Dump(info, false);
  EXPECT_NE(dump.find("<Field Name=\"CredFileType\" Type=\"SecretFileTypes\"></Field>"),
            std::string::npos);
  EXPECT_NE(dump.find("/home/a&amp;b/&lt;cred&gt;.ini"), std::string::npos);
  EXPECT_NE(dump.find(">LDAP</Field>"), std::string::npos);

  SNBGCredFileInfo same;
  same.CredFileType = 99;
  same.CredFileName = "/home/a&b/<cred>.ini";
  same.PasswordResult.ExternalAuth = 2;
  EXPECT_TRUE(same.IsEqualTo(info));
  same.VerifiersResult.VerifiersFlags = 0x30001;
  EXPECT_FALSE(same.IsEqualTo(info)) << "through the nested records";
  same.Reset();
  EXPECT_EQ(same.VerifiersResult.VerifiersFlags, 0);
  EXPECT_EQ(same.CredFileType, 0);
}

}  // namespace
