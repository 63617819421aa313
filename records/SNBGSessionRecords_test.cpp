#include "records/SNBGSessionRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/RecordsTestSupport.h"

namespace {

using records_test::Dump;

class SessionRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { records_test::StartUnicodeLayer(); }
};

void ExpectSessionDefaults(const SNBGSessionCharacters& c) {
  EXPECT_EQ(c.SessionOptions, 0x228u);
  EXPECT_EQ(c.MDCSafesEntriesExpirationPeriod, 30u);
  EXPECT_EQ(c.MDCSafesUserPersonalEntriesExpirationPeriod, 30u);
  EXPECT_EQ(c.MetaDataCacheTime, 30u);
  EXPECT_EQ(c.DataCacheTime, 0u);
  EXPECT_EQ(c.TSSVCCacheTime, 30u);
}

TEST_F(SessionRecordsTest, CharacteristicsStartAndResetToTheirDefaults) {
  SNBGSessionCharacters session;
  EXPECT_EQ(session.GetStructVersion(), 1);
  ExpectSessionDefaults(session);
  session.SessionOptions = 0x8;
  session.MDCSafesEntriesExpirationPeriod = 0;
  session.MDCSafesUserPersonalEntriesExpirationPeriod = 1;
  session.MetaDataCacheTime = 0;
  session.DataCacheTime = 7;
  session.TSSVCCacheTime = 600;
  session.Reset();
  ExpectSessionDefaults(session);

  SNBGSessionInstanceCharacters instance;
  EXPECT_EQ(instance.SessionInstanceOptions, 0x5Du);
  EXPECT_EQ(instance.MaxServiceDuration, -1);
  instance.SessionInstanceOptions = 1;
  instance.MaxServiceDuration = 90;
  instance.Reset();
  EXPECT_EQ(instance.SessionInstanceOptions, 0x5Du);
  EXPECT_EQ(instance.MaxServiceDuration, -1);

  SNBGReadBlockType block;
  block.CommType = 0;
  block.FileHandle = 3;
  block.Reset();
  EXPECT_EQ(block.CommType, 1);
  EXPECT_EQ(block.FileHandle, 0);
}

TEST_F(SessionRecordsTest, CharacteristicsCopyCompareAndDumpTheirNumbers) {
  SNBGSessionCharacters a;
  a.TSSVCCacheTime = 5;
  a.bCacheResult = true;
  SNBGSessionCharacters b;
  b = a;
  EXPECT_EQ(b.TSSVCCacheTime, 5u);
  EXPECT_FALSE(b.bCacheResult) << "the cache flags are not copied";
  EXPECT_TRUE(a.IsEqual(b));
  b.SessionOptions ^= 0x20;
  EXPECT_FALSE(a.IsEqual(b));

  SNBGSessionInstanceCharacters instance;
  instance.MaxServiceDuration = 12;
  SNBGSessionInstanceCharacters copy(instance);
  EXPECT_EQ(copy.MaxServiceDuration, 12);
  EXPECT_EQ(copy.GetServiceInParms(), nullptr);

  // The brief dump still writes every field.
  const std::string dump = Dump(a, true);
  for (const char* field : {"<Field Name=\"SessionOptions\" Type=\"unsigned long\">552</Field>",
                            "Name=\"MDCSafesEntriesExpirationPeriod\"",
                            "Name=\"MetaDataCacheTime\"", "Name=\"DataCacheTime\"",
                            "<Field Name=\"TSSVCCacheTime\" Type=\"unsigned long\">5</Field>"}) {
    SCOPED_TRACE(field);
    EXPECT_NE(dump.find(field), std::string::npos);
  }
  EXPECT_EQ(dump.find("bCacheResult"), std::string::npos);
}

TEST_F(SessionRecordsTest, ResultsAndParmsCarryTheEmbeddedCharacteristics) {
  SNBGSessionCharactersResult result;
  EXPECT_EQ(result.GetStructVersion(), 0);
  result.SessionCharacters.MetaDataCacheTime = 0;
  SNBGSessionCharactersResult other;
  EXPECT_FALSE(result.IsEqual(other));
  result.Reset();
  ExpectSessionDefaults(result.SessionCharacters);
  EXPECT_TRUE(result.IsEqual(other));
  const std::string dump = Dump(result, false);
  EXPECT_NE(dump.find("Name=\"SessionCharactersResult\""), std::string::npos);
  EXPECT_NE(dump.find("<Item Name=\"SessionCharacters\">"), std::string::npos);

  SNBGSetSessionInstanceCharactersParms set;
  EXPECT_EQ(set.GetStructVersion(), 1);
  EXPECT_EQ(set.InstanceCharacters.SessionInstanceOptions, 0x5Du);

  SNBGCreateSessionParms create;
  EXPECT_FALSE(create.bUseSessionCharacters);
  ExpectSessionDefaults(create.SessionCharacters);
  create.UserIdentifier.AssignChars("alice");
  EXPECT_STREQ(create.GetUserIdentifierI18N().GetUTF8(), "alice");
  create.i18nUserIdentifier.AssignUTF8("bob");
  EXPECT_STREQ(create.GetUserIdentifierI18N().GetUTF8(), "bob");

  // The user is compared by its narrow identifier (without regard to case); IsEqualTo then
  // also compares the Unicode one, IsEqual does not.
  const struct {
    const char* what;
    const char* narrow;
    const char* unicode;
    bool equal;     // IsEqual
    bool equal_to;  // IsEqualTo
  } kUsers[] = {
      {"the same", "alice", "bob", true, true},
      {"the narrow one in other case", "ALICE", "bob", true, true},
      {"the Unicode one in other case", "alice", "BOB", true, true},
      {"another Unicode one", "alice", "carol", true, false},
      {"no Unicode one", "alice", "", true, false},
      {"another narrow one", "carol", "bob", false, false},
  };
  for (const auto& c : kUsers) {
    SCOPED_TRACE(c.what);
    SNBGCreateSessionParms other;
    other.UserIdentifier.AssignChars(c.narrow);
    other.i18nUserIdentifier.AssignUTF8(c.unicode);
    EXPECT_EQ(create.IsEqual(other), c.equal);
    EXPECT_EQ(create.IsEqualTo(other), c.equal_to);
  }

  SNBGCreateSessionFromFileParms a;
  a.FileName.AssignChars("C:/creds/user.cred");
  SNBGCreateSessionFromFileParms b;
  b.FileName.AssignChars("C:/creds/user.cred");
  EXPECT_TRUE(a.IsEqual(b));
  b.InstanceCharacters.SessionInstanceOptions = 1;
  EXPECT_FALSE(a.IsEqual(b)) << "the embedded characteristics take part";
}

TEST_F(SessionRecordsTest, TokensAreMaskedAndResetEmptiesThem) {
  SNBGSessionParms parms;
  ASSERT_EQ(parms.Token.GetSize(), 32u);
  EXPECT_EQ(parms.Token.ToVector(), std::vector<uint8_t>(32, 0));
  SNBGSessionParms fresh;
  parms.Reset();
  EXPECT_EQ(parms.Token.GetSize(), 0u);
  EXPECT_FALSE(parms.IsEqual(fresh)) << "an empty token differs from 32 zero bytes";

  SNBGSessionFactoryResult result;
  const uint8_t secret[4] = {'k', 'e', 'y', '!'};
  result.Token.Assign(secret, 4);
  result.UserIdentifier.AssignUTF8("alice@corp");
  result.UserName.AssignUTF8("alice");
  result.TSSVCsNum = 2;
  result.bLoggedOn = true;
  const std::string full = Dump(result, false);
  EXPECT_EQ(full.find("key!"), std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"Token\" Type=\"Token\">...</Field>"), std::string::npos);
  EXPECT_NE(full.find("alice@corp"), std::string::npos);
  EXPECT_NE(full.find("<Item Name=\"SessionCharacters\">"), std::string::npos);
  const std::string brief = Dump(result, true);
  EXPECT_EQ(brief.find("UserIdentifier"), std::string::npos);
  EXPECT_NE(brief.find("Name=\"UserName\""), std::string::npos);

  result.Reset();
  EXPECT_EQ(result.Token.GetSize(), 0u);
  EXPECT_TRUE(result.UserName.IsEmpty());
  EXPECT_FALSE(result.bLoggedOn);
  EXPECT_EQ(result.TSSVCsNum, 0);
}

TEST_F(SessionRecordsTest, ExistingSessionComparesItsTokenAndResetsToNone) {
  SNBGExistingSession fresh;
  EXPECT_EQ(fresh.GetStructVersion(), 1);
  EXPECT_NE(fresh.GetServiceInParms(), nullptr) << "a request part of its own";
  EXPECT_EQ(fresh.SessionToken.GetToken(), nullptr);
  EXPECT_FALSE(fresh.bReuseInstance);
  EXPECT_EQ(fresh.InstanceCharacters.SessionInstanceOptions, 0x5Du);
  EXPECT_EQ(fresh.InstanceCharacters.MaxServiceDuration, -1);
  MuscleString text;
  uint64_t len = 0;
  EXPECT_EQ(fresh.DumpXml(text, len, 0, 0, false, false), -1) << "no dump";

  const uint8_t bytes[4] = {1, 2, 3, 4};
  CNBGDestructableBuffer token;
  token.Assign(bytes, 4);
  SNBGExistingSession a;
  a.SessionToken = CNBGSessionToken(token);
  a.bReuseInstance = true;
  a.RequestIdText.AssignChars("Req-1");
  SNBGExistingSession b;
  b = a;
  ASSERT_NE(b.SessionToken.GetToken(), nullptr);
  EXPECT_NE(b.SessionToken.GetToken(), a.SessionToken.GetToken()) << "a deep copy";
  EXPECT_TRUE(b.IsEqual(a));

  const struct {
    const char* what;
    void (*change)(SNBGExistingSession&);
  } kChanges[] = {
      {"another token",
       [](SNBGExistingSession& r) {
         const uint8_t other[4] = {1, 2, 3, 5};
         CNBGDestructableBuffer t;
         t.Assign(other, 4);
         r.SessionToken = CNBGSessionToken(t);
       }},
      {"no token", [](SNBGExistingSession& r) { r.SessionToken = CNBGSessionToken(); }},
      {"reuse flag", [](SNBGExistingSession& r) { r.bReuseInstance = false; }},
      {"instance characteristics",
       [](SNBGExistingSession& r) { r.InstanceCharacters.MaxServiceDuration = 60; }},
      {"request id text, by case", [](SNBGExistingSession& r) { r.RequestIdText.AssignChars("req-1"); }},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.what);
    SNBGExistingSession changed;
    changed = a;
    c.change(changed);
    EXPECT_FALSE(changed.IsEqual(a));
  }

  b.InstanceCharacters.SessionInstanceOptions = 1;
  b.Reset();
  EXPECT_EQ(b.SessionToken.GetToken(), nullptr);
  CNBGDestructableBuffer key;
  EXPECT_EQ(b.SessionToken.GetKey(key), -1) << "Reset lets the key go too";
  EXPECT_FALSE(b.bReuseInstance);
  EXPECT_EQ(b.InstanceCharacters.SessionInstanceOptions, 0x5Du);
  EXPECT_EQ(b.RequestIdText.Length(), 0u);
}

}  // namespace
