#include "records/SNBGControlRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "records/RecordsTestSupport.h"

namespace {

using records_test::Dump;
using records_test::Str;

class ControlRecordsTest : public records_test::RecordsTest {};

TEST_F(ControlRecordsTest, RequestsCompareAndHoldTheirSecretsInWipingMembers) {
  static_assert(kSnbgIsWipingType<decltype(SNBGGetVaultRegistrationDataParms::Password)>);
  static_assert(kSnbgIsWipingType<decltype(SNBGGetOpenIdAccessTokenParams::NimbraToken)>);
  static_assert(kSnbgIsWipingType<decltype(SNBGRegisterSlaveParms::SlaveAuthenticationKeys)>);
  static_assert(kSnbgIsWipingType<decltype(SNBGGenerateCustomTokenDetails::CustomToken)>);
  static_assert(kSnbgIsWipingType<decltype(SNBGGetOpenIdAccessTokenDetails::OpenIdAccessToken)>);
  static_assert(kSnbgIsWipingType<decltype(SNBGDecryptedTicketField::FieldValue)>);

  const struct {
    const char* what;
    bool (*same)();
    bool expected;
  } kCases[] = {
      {"no members: always equal",
       [] {
         SNBGChangeToRandomPasswordFromFileParms a, b;
         return a.IsEqualTo(b);
       },
       true},
      {"key cache: safe names in other case",
       [] {
         SNBGKeyCacheOperationParms a, b;
         a.SafeName.AssignUTF8("Payroll");
         b.SafeName.AssignUTF8("PAYROLL");
         return a.IsEqualTo(b);
       },
       true},
      {"key cache: another operation",
       [] {
         SNBGKeyCacheOperationParms a, b;
         b.OperationCode = 2;
         return a.IsEqualTo(b);
       },
       false},
      {"master transaction ids compare exactly",
       [] {
         SNBGWaitForReplicationParms a, b;
         a.MasterGTID = "ab";
         b.MasterGTID = "AB";
         return a.IsEqualTo(b);
       },
       false},
      {"registration passwords ignoring case",
       [] {
         SNBGGetVaultRegistrationDataParms a, b;
         a.Password.AssignUTF8("Secret");
         b.Password.AssignUTF8("sECRET");
         return a.IsEqualTo(b);
       },
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.same(), c.expected);
  }

  SNBGGetOpenIdAccessTokenParams token;
  token.NimbraToken.AssignUTF8("tok");
  SNBGGetOpenIdAccessTokenParams copy;
  copy = token;
  EXPECT_STREQ(copy.NimbraToken.GetUTF8(), "tok");
  copy.Reset();
  EXPECT_TRUE(copy.NimbraToken.IsEmpty());
  EXPECT_EQ(SNBGGetVaultRegistrationDataParms().GetStructVersion(), 1);
}

TEST_F(ControlRecordsTest, TicketsOwnTheirFieldsAndKeys) {
  SNBGDecryptedTicket ticket;
  ticket.CipherID = -2;
  for (int i = 0; i < 3; ++i) {
    auto* field = new SNBGDecryptedTicketField;
    field->FieldID = i;
    field->FieldValue.bytes.fill(0x41);
    ticket.DecryptedFieldsLists.push_back(field);
  }
  ticket.DecryptionKeysInfos.push_back(new SNBGDecryptionKeyInfo);
  ticket.DecryptionKeysInfos.push_back(new SNBGDecryptionKeyInfo);
  const std::string dump = Dump(ticket, true);
  EXPECT_EQ(dump.find("AAAA"), std::string::npos) << "the decrypted value is never written";
  EXPECT_NE(dump.find("<Field Name=\"FieldID\" Type=\"int\">2</Field>"), std::string::npos);
  EXPECT_LT(dump.find("End of DecryptedFieldsLists list. Total: 3"),
            dump.find("End of DecryptionKeysInfos list. Total: 2"));
  EXPECT_TRUE(ticket.IsEqualTo(ticket));
  SNBGDecryptedTicket copy(ticket);
  EXPECT_FALSE(copy.IsEqualTo(ticket)) << "field records in other objects";

  SNBGDecryptedTicketField a, b;
  a.FieldValue.bytes.fill(7);
  b.FieldValue.bytes.fill(7);
  EXPECT_TRUE(a.IsEqualTo(b));
  b.FieldValue.bytes[255] = 8;
  EXPECT_FALSE(a.IsEqualTo(b));
  a.Reset();
  for (uint8_t byte : a.FieldValue.bytes) {
    EXPECT_EQ(byte, 0) << "all 256 bytes";
  }

  MuscleString text;
  uint64_t len = 0;
  EXPECT_THROW(ticket.DumpXml(text, len, 0, 0, true, true), CNBGExceptionAssertion);
  ticket.Reset();
  EXPECT_TRUE(ticket.DecryptedFieldsLists.empty());
  EXPECT_TRUE(ticket.DecryptionKeysInfos.empty());

  SNBGTokenSigningPublicKeyInfo key;
  key.SignerTime = 2147483648;
  key.IsCurrent = true;
  EXPECT_NE(Dump(key, false).find("<Field Name=\"SignerTime\" Type=\"time_t\">-2147483648</Field>"),
            std::string::npos);
  EXPECT_EQ(Dump(key, true).find("SignerTime"), std::string::npos);
  EXPECT_NE(Dump(key, true).find("<Field Name=\"IsCurrent\" Type=\"bool\">1</Field>"),
            std::string::npos);
}

}  // namespace
