// The commands on network areas, the network areas a user trusts, the LDAP branches of a
// directory mapping and the vault users made from directory users, end to end through the
// real dorix and vaultemu binaries: one table of statements over one seeded vault, each with
// what it prints and its exit status, the coded failures among them; then a user without the
// vault-wide rights is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"

namespace {

// admin holds the users (1) and the networks (4) rights; bob holds none.
constexpr char kNetworkAreasSeed[] =
    "user admin password=Admin-Pw-1 authorizations=5\n"
    "user alice password=Alice-Pw-1\n"
    "user bob password=Bob-Pw-1\n";

class NetworkAreasRoadTest : public DorixRoadTest {
 protected:
  NetworkAreasRoadTest() : DorixRoadTest(kNetworkAreasSeed) {}
};

TEST_F(NetworkAreasRoadTest, AreasTrustedAreasBranchesAndExternalUsers) {
  const std::string admin_password = road_.Write("admin-password", "Admin-Pw-1\n");
  const std::string bob_password = road_.Write("bob-password", "Bob-Pw-1\n");
  ASSERT_NO_FATAL_FAILURE(BeginAs("admin", admin_password));

  RunCases({
      // Network areas and their address ranges.
      {{"ADDNETWORKAREA", "NETWORKAREA=Office", "SECURITYLEVELPARM=1"}, "", 0, nullptr},
      {{"ADDNETWORKAREA", "NETWORKAREA=Lab"}, "", 0, nullptr},
      {{"ADDNETWORKAREA", "NETWORKAREA=Office"}, "", 255, "QELTS880E"},
      {{"ADDAREAADDRESS", "NETWORKAREA=Office", "IPADDRESS=10.0.0.0", "IPMASK=8"}, "", 0,
       nullptr},
      {{"ADDAREAADDRESS", "NETWORKAREA=Office", "IPADDRESS=192.168.1.1",
        "TOADDRESS=192.168.1.20"},
       "", 0, nullptr},
      {{"ADDAREAADDRESS", "NETWORKAREA=Nowhere", "IPADDRESS=10.1.1.1"}, "", 255, "QELTS881E"},
      {{"NETWORKAREASLIST", "OUTPUT (NAME, SECURITYLEVEL)"}, "Lab ()\nOffice (Internal Location)\n\n", 0, nullptr},
      // The areas alice trusts: added, refused twice, deactivated and activated, deleted.
      {{"ADDTRUSTEDNETWORKAREA", "TRUSTERNAME=alice", "NETWORKAREA=Office", "FROMHOUR=8",
        "TOHOUR=18", "MAXVIOLATIONCOUNT=5"},
       "", 0, nullptr},
      // An hour beyond the day (one byte would carry 300 as 44) is refused unsent.
      {{"ADDTRUSTEDNETWORKAREA", "TRUSTERNAME=alice", "NETWORKAREA=Lab", "FROMHOUR=300"}, "",
       255, "The value of the parameter FROMHOUR must be from 0 to 24."},
      {{"ADDTRUSTEDNETWORKAREA", "TRUSTERNAME=alice", "NETWORKAREA=Lab", "TOHOUR=-1"}, "", 255,
       "The value of the parameter TOHOUR must be from 0 to 24."},
      {{"ADDTRUSTEDNETWORKAREA", "TRUSTERNAME=alice", "NETWORKAREA=Lab"}, "", 0, nullptr},
      {{"ADDTRUSTEDNETWORKAREA", "TRUSTERNAME=alice", "NETWORKAREA=Office"}, "", 255,
       "QELTS882E"},
      {{"ADDTRUSTEDNETWORKAREA", "TRUSTERNAME=nobody", "NETWORKAREA=Office"}, "", 255,
       "QELTS811E"},
      {{"DEACTIVATETRUSTEDNETWORKAREA", "TRUSTERNAME=alice", "NETWORKAREA=Lab"}, "", 0, nullptr},
      {{"TRUSTEDNETWORKAREASLIST", "TRUSTERNAME=alice",
        "OUTPUT (NAME, MAXVIOLATIONCOUNT, VIOLATIONCOUNT, ACTIVE, FROMHOUR, TOHOUR)"},
       "Lab 30 0 NO 0 24\nOffice 5 0 YES 8 18\n\n", 0, nullptr},
      {{"ACTIVATETRUSTEDNETWORKAREA", "TRUSTERNAME=alice", "NETWORKAREA=Lab"}, "", 0, nullptr},
      {{"DELETETRUSTEDNETWORKAREA", "TRUSTERNAME=alice", "NETWORKAREA=Office"}, "", 0, nullptr},
      {{"DELETETRUSTEDNETWORKAREA", "TRUSTERNAME=alice", "NETWORKAREA=Office"}, "", 255,
       "QELTS883E"},
      {{"TRUSTEDNETWORKAREASLIST", "TRUSTERNAME=alice", "OUTPUT (NAME, ACTIVE)"}, "Lab YES\n\n",
       0, nullptr},
      // Deleting an area removes it from the areas its users trust.
      {{"DELETENETWORKAREA", "NETWORKAREA=Lab"}, "", 0, nullptr},
      {{"DELETENETWORKAREA", "NETWORKAREA=Lab"}, "", 255, "QELTS881E"},
      {{"NETWORKAREASLIST", "OUTPUT (NAME)"}, "Office\n\n", 0, nullptr},
      {{"TRUSTEDNETWORKAREASLIST", "TRUSTERNAME=alice", "OUTPUT (NAME)"}, "\n", 0, nullptr},
      // The branches of a directory mapping; the names keep characters outside ASCII.
      {{"LDAPBRANCHADD", "LDAPMAPNAME=Corp", "LDAPDIRNAME=corp.example",
        "LDAPBRANCHNAME=ou=People", "LDAPQUERY=(objectClass=person)",
        "OUTPUT (LDAPBRANCHID, LDAPMAPNAME, LDAPDIRNAME, LDAPBRANCHNAME, LDAPQUERY)"},
       "1 Corp corp.example ou=People (objectClass=person)\n", 0, nullptr},
      {{"LDAPBRANCHADD", "LDAPMAPNAME=Corp", "LDAPDIRNAME=corp.example",
        "LDAPBRANCHNAME=ou=\xC3\x89quipe", "LDAPGROUPMATCH=Vault*",
        "OUTPUT (LDAPBRANCHID, LDAPBRANCHNAME, LDAPGROUPMATCH)"},
       "2 ou=\xC3\x89quipe Vault*\n", 0, nullptr},
      {{"LDAPBRANCHESLIST", "LDAPMAPNAME=Corp", "OUTPUT (LDAPBRANCHID, LDAPMAPID, LDAPBRANCHNAME)"},
       "1 1 ou=People\n2 1 ou=\xC3\x89quipe\n\n", 0, nullptr},
      {{"LDAPBRANCHUPDATE", "UPDATEBRANCHID=1", "LDAPMAPNAME=Corp", "LDAPDIRNAME=corp.example",
        "LDAPBRANCHNAME=ou=Staff", "OUTPUT (LDAPBRANCHID, LDAPBRANCHNAME, LDAPQUERY)"},
       "1 ou=Staff \n", 0, nullptr},
      {{"LDAPBRANCHDELETE", "LDAPMAPNAME=Corp", "DELETEBRANCHID=2",
        "OUTPUT (LDAPBRANCHID, LDAPBRANCHNAME)"},
       "2 ou=\xC3\x89quipe\n", 0, nullptr},
      {{"LDAPBRANCHDELETE", "LDAPMAPNAME=Corp", "DELETEBRANCHID=2"}, "", 255, "QELTS884E"},
      {{"LDAPBRANCHESLIST", "LDAPMAPNAME=Corp", "OUTPUT (LDAPBRANCHID, LDAPBRANCHNAME)"},
       "1 ou=Staff\n\n", 0, nullptr},
      // A vault user from a directory user, refused as a second add unless it may update; one
      // that may update is added all the same when it does not exist.
      {{"ADDUPDATEEXTERNALUSERENTITY", "DESTUSER=carol", "LDAPDIRECTORY=corp.example",
        "LDAPFULLDN=cn=carol", "OUTPUT (USERNAME)"},
       "carol\n", 0, nullptr},
      {{"ADDUPDATEEXTERNALUSERENTITY", "DESTUSER=carol", "LDAPDIRECTORY=corp.example"}, "", 255,
       "QELTS885E"},
      {{"ADDUPDATEEXTERNALUSERENTITY", "DESTUSER=Carol", "LDAPDIRECTORY=corp.example",
        "UPDATEIFEXISTS=YES", "OUTPUT (USERNAME)"},
       "carol\n", 0, nullptr},
      {{"ADDUPDATEEXTERNALUSERENTITY", "DESTUSER=dave", "LDAPDIRECTORY=corp.example",
        "LDAPFULLDN=cn=dave", "UPDATEIFEXISTS=YES", "OUTPUT (USERNAME)"},
       "dave\n", 0, nullptr},
      // The new user may now trust an area.
      {{"ADDTRUSTEDNETWORKAREA", "TRUSTERNAME=carol", "NETWORKAREA=Office"}, "", 0, nullptr},
      {{"LOGOFF"}, "", 0, nullptr},
  });

  // A user without the vault-wide rights lists the areas, and is refused the rest.
  ASSERT_EQ(road_.Dorix({"LOGON", "VAULT=Demo", "USER=bob"}, work_, bob_password).exit_code, 0);
  RunCases({
      {{"NETWORKAREASLIST", "OUTPUT (NAME)"}, "Office\n\n", 0, nullptr},
      {{"ADDNETWORKAREA", "NETWORKAREA=Home"}, "", 255, "QELTS825E"},
      {{"TRUSTEDNETWORKAREASLIST", "TRUSTERNAME=carol"}, "", 255, "QELTS825E"},
      {{"LDAPBRANCHESLIST", "LDAPMAPNAME=Corp"}, "", 255, "QELTS825E"},
  });
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// An area's security level names the network kinds by six bits: a value outside 0 to 63 is
// refused before anything is sent (70000 would be cut to 16 bits and list as two kinds at once).
TEST_F(NetworkAreasRoadTest, AnAreasSecurityLevelOutsideItsSixBitsIsRefused) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("admin", road_.Write("admin-password", "Admin-Pw-1\n")));
  RunCases({
      {{"ADDNETWORKAREA", "NETWORKAREA=Wide", "SECURITYLEVELPARM=70000"},
       "",
       255,
       "The value of the parameter SECURITYLEVELPARM must be from 0 to 63."},
      {{"ADDNETWORKAREA", "NETWORKAREA=Wide", "SECURITYLEVELPARM=64"}, "", 255, "from 0 to 63"},
      {{"ADDNETWORKAREA", "NETWORKAREA=Wide", "SECURITYLEVELPARM=-2"}, "", 255, "from 0 to 63"},
      {{"ADDNETWORKAREA", "NETWORKAREA=Top", "SECURITYLEVELPARM=63"}, "", 0, nullptr},
      {{"NETWORKAREASLIST", "OUTPUT (NAME)"}, "Top\n\n", 0, nullptr},
  });
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

}  // namespace
