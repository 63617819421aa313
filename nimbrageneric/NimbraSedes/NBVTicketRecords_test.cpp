#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVRecordTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "testsupport/VaultVersions.h"
#include "testsupport/TestText.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::kPeer9_50, testsupport::kPeer9_60, testsupport::kPeer9_70,
    testsupport::kPeer11_02, testsupport::kPeer11_05, testsupport::kPeer11_07;

class TicketRecordsTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

using testsupport::Text;

// The factory's records, and the two request records that only the client builds.
NBVOutputRecordBase* CreateTicketRecord(int32_t id) {
  switch (id) {
    case DecryptTicketHeaderNG::kRecordTypeId:
      return new DecryptTicketHeaderNG();
    case DecryptTicketsInputNG::kRecordTypeId:
      return new DecryptTicketsInputNG();
    default:
      return CreateOutputRecord(id);
  }
}

TEST_F(TicketRecordsTest, EmptyRecordSizesByVersion) {
  const EmptyRecordSize kSizes[] = {
      {-1028, kPeer9_50, 0},  // no header: nothing at all
      {-1028, kPeer9_60, 4},
      {-1027, kPeer9_50, 0},
      {-1027, kPeer9_60, 8 + 1 + 4 + 4},
      {100, kPeer9_50, 4},
      {100, kPeer9_60, 4 + 8 + 8},
      {101, kPeer9_50, 4},
      {101, kPeer9_60, 4 + 3 * 4 + 2 * 256},
      {101, kPeer9_70, 528 + 256},  // CacheId
      {102, kPeer9_60, 4 + 8 + 4},
      {103, kPeer9_60, 4 + 4 + 256},
      {104, kPeer9_60, 4 + 4 + 1},
      {104, kPeer9_70, 9 + 1},
      {113, kPeer11_02, 4},
      {113, kPeer11_05, 4 + 1 + 1 + 1 + 1 + 1 + 4},
      {114, kPeer11_02, 4},
      {114, kPeer11_05, 5},
      {115, kPeer11_02, 4},
      {115, kPeer11_05, 4 + 8 + 1 + 1 + 1 + 1 + 4 + 1 + 1 + 1},
      {116, kPeer11_05, 5},
      {117, kPeer11_02, 4},
      {117, kPeer11_05, 4 + 1 + 1 + 1},
      {118, kPeer11_05, 4},
      {118, kPeer11_07, 4 + 1 + 2 + 8},
  };
  ExpectEmptyRecordSizes(kSizes, CreateTicketRecord);
}

TEST_F(TicketRecordsTest, KeyOfA960AndA970Vault) {
  const struct {
    const char* vector;
    BINVERSIONINFO peer;
    uint64_t size;
    const char* cache_id;
  } kCases[] = {
      {"decryption_key_info_9_60.hex", kPeer9_60, 528, ""},
      {"decryption_key_info_9_70.hex", kPeer9_70, 784, "cache"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    ASSERT_EQ(wire.size(), c.size);
    DecryptionKeyInfoNG key;
    EXPECT_EQ(key.Deserialize(&c.peer, ExactBytes(wire, wire.size()).span()), c.size);
    EXPECT_EQ(key.m_KeyType.GetValue(), 2);
    EXPECT_EQ(key.m_KeyVersion.GetValue(), 7);
    EXPECT_EQ(key.m_DecryptionResult.GetValue(), -3);
    EXPECT_STREQ(key.m_DomainFrom.GetTextStorage(), "dom1");
    EXPECT_STREQ(key.m_DomainTo.GetTextStorage(), "dom2");
    EXPECT_STREQ(key.m_CacheId.GetTextStorage(), c.cache_id);
    ExpectWrittenBackAsRead(wire, c.peer);
    ExpectEveryCutRefused(wire, c.peer);
  }
}

// What the decryption request writes for one ticket with one key, each record for the vault's
// version without its header: the header's length is the input record's size pass, the cipher
// id goes little-endian, the key's result is zero.
TEST_F(TicketRecordsTest, DecryptionRequestDataOfOneTicket) {
  const Bytes expected = LoadNBVVector("decrypt_ticket_request_9_70.hex");
  ASSERT_EQ(expected.size(), 901u);
  const int32_t ticket_cipher_id = 1;  // the ticket holds it as a signed 32-bit number

  DecryptTicketsInputNG input;
  input.m_CipherID.SetValue(static_cast<uint64_t>(int64_t{ticket_cipher_id}));
  std::string cipher(100, 'A');
  cipher.resize(200);  // the field looks for the zero within its size: let the text have room
  input.m_Cipher.SetElement(cipher.c_str(), 0);
  input.m_CipherSuite.SetValue(4);
  input.m_NumberOfKeys.SetValue(1);
  const uint64_t input_size = input.Serialize(&kPeer9_70, {}, /*omit_header=*/true);
  EXPECT_EQ(input_size, 117u);
  Bytes stream;
  const auto send = [&](NBVOutputRecordBase& record) {
    Bytes part(record.Serialize(&kPeer9_70, {}, /*omit_header=*/true));
    EXPECT_EQ(record.Serialize(&kPeer9_70, part, /*omit_header=*/true), part.size());
    stream.insert(stream.end(), part.begin(), part.end());
  };
  DecryptTicketHeaderNG header;
  header.m_DecryptTicketInputLength.SetValue(static_cast<uint32_t>(input_size));
  send(header);
  send(input);
  DecryptionKeyInfoNG key;
  key.m_KeyType.SetValue(2);
  key.m_KeyVersion.SetValue(7);
  key.m_DomainFrom.SetElement("dom1", 0);
  key.m_DomainTo.SetElement("dom2", 0);
  key.m_CacheId.SetElement("cache", 0);
  send(key);
  EXPECT_EQ(HexOf(stream), HexOf(expected));

  // Records with a negative id never carry a header, not even through SerializeRecord.
  EXPECT_EQ(WriteRecord(header, kPeer9_70).size(), 4u);
  // A 9.60 vault receives the key without its cache id.
  DecryptionKeyInfoNG older_key;
  EXPECT_EQ(older_key.Serialize(&kPeer9_60, {}, /*omit_header=*/true), 524u);

  // The vault reads the stream back with the same records.
  std::span<const uint8_t> rest = expected;
  DecryptTicketHeaderNG read_header;
  rest = rest.subspan(read_header.Deserialize(&kPeer9_70, rest));
  EXPECT_EQ(read_header.m_DecryptTicketInputLength.GetValue(), 117u);
  DecryptTicketsInputNG read_input;
  rest = rest.subspan(read_input.Deserialize(&kPeer9_70, rest));
  EXPECT_EQ(read_input.m_CipherID.GetValue(), 1u);
  EXPECT_EQ(std::string(read_input.m_Cipher.GetTextStorage()), std::string(100, 'A'));
  EXPECT_EQ(read_input.m_NumberOfKeys.GetValue(), 1u);
  DecryptionKeyInfoNG read_key;
  EXPECT_EQ(read_key.Deserialize(&kPeer9_70, rest, /*omit_header=*/true), rest.size());
  EXPECT_STREQ(read_key.m_CacheId.GetTextStorage(), "cache");
  const Bytes input_wire(expected.begin() + 4, expected.begin() + 4 + 117);
  ExpectEveryCutRefused(input_wire, kPeer9_70, DecryptTicketsInputNG::kRecordTypeId,
                        CreateTicketRecord);
}

TEST_F(TicketRecordsTest, KeyCacheDomainTextsAreZeroTerminated) {
  KeyCacheDomainInfoOutputNG domain;
  domain.m_OperationResult.SetValue(0);
  domain.m_Domain.SetElement("dom1", 0);
  domain.m_CacheId.SetElement("c", 0);
  EXPECT_EQ(HexOf(WriteRecord(domain, kPeer9_70)), "00 00 00 68 00 00 00 00 64 6F 6D 31 00 63 00 ");
  const Bytes older = WriteRecord(domain, kPeer9_60);
  EXPECT_EQ(HexOf(older), "00 00 00 68 00 00 00 00 64 6F 6D 31 00 ");
  KeyCacheDomainInfoOutputNG read;
  EXPECT_EQ(read.Deserialize(&kPeer9_60, ExactBytes(older, older.size()).span()), older.size());
  EXPECT_STREQ(read.m_CacheId.GetTextStorage(), "");
  ExpectEveryCutRefused(older, kPeer9_60);
}

TEST_F(TicketRecordsTest, VaultInformationAndApplicationSecretOfRecentVaults) {
  GetVaultInfoOutputNG info;
  info.m_VaultServerVersion.SetElement("14.2.0", 0);
  info.m_VaultServerTimeZone.SetValue(-120);
  info.m_VaultServerTime.SetValue(1700000000);
  const Bytes info_wire = WriteRecord(info, kPeer11_07);
  EXPECT_EQ(HexOf(info_wire), "00 00 00 76 31 34 2E 32 2E 30 00 FF 88 00 00 00 00 65 53 F1 00 ");
  EXPECT_EQ(WriteRecord(info, kPeer11_05).size(), 4u);
  ExpectEveryCutRefused(info_wire, kPeer11_07);

  AppSecretManagementOutputNG secret;
  secret.m_i64Id.SetValue(9);
  secret.m_szType.SetElement("password", 0);
  secret.m_szi18Data.Value().AssignAscii("s3cret");
  secret.m_Timestamp.SetValue(1700000000);
  secret.m_szi18Username.Value().AssignAscii("app");
  const Bytes wire = WriteRecord(secret, kPeer11_05);
  AppSecretManagementOutputNG read;
  EXPECT_EQ(read.Deserialize(&kPeer11_05, ExactBytes(wire, wire.size()).span()), wire.size());
  EXPECT_EQ(read.m_i64Id.GetValue(), 9);
  EXPECT_STREQ(read.m_szType.GetTextStorage(), "password");
  EXPECT_EQ(Text(read.m_szi18Data.Value()), "s3cret");
  EXPECT_EQ(read.m_Timestamp.GetValue(), 1700000000);
  EXPECT_EQ(Text(read.m_szi18Username.Value()), "app");
  ExpectEveryCutRefused(wire, kPeer11_05);
}

TEST_F(TicketRecordsTest, SecretsAreMarkedAndWiped) {
  const struct {
    const NBVRecordDescriptor& table;
    const char* member;
  } kSecrets[] = {
      {DecryptTicketFieldNG::GetDescriptor(), "FieldValue"},
      {GetOpenIdAccessTokenOutputNG::GetDescriptor(), "OpenIdAccessToken"},
      {GenerateCustomTokenOutputNG::GetDescriptor(), "CustomToken"},
      {AppSecretManagementOutputNG::GetDescriptor(), "szi18Data"},
      {GetVaultRegistrationDataOutputNG::GetDescriptor(), "VaultServerKey"},
  };
  for (const auto& s : kSecrets) {
    SCOPED_TRACE(s.member);
    bool found = false;
    for (const NBVFieldDescriptor& row : s.table.fields) {
      if (std::string(row.member) == s.member) {
        found = row.secrecy == NBVFieldSecrecy::kSecret;
      }
    }
    EXPECT_TRUE(found);
  }
  // The storage of a token is zero once its record is gone.
  alignas(GenerateCustomTokenOutputNG) unsigned char area[sizeof(GenerateCustomTokenOutputNG)];
  auto* token = new (area) GenerateCustomTokenOutputNG();
  token->m_CustomToken.SetElement("eyJhbGciOi", 0);
  const char* text = token->m_CustomToken.GetTextStorage();
  const size_t offset = static_cast<size_t>(reinterpret_cast<const unsigned char*>(text) - area);
  token->~GenerateCustomTokenOutputNG();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(area + offset), 10), std::string(10, '\0'));
}

TEST_F(TicketRecordsTest, StoredNames) {
  EXPECT_STREQ(DecryptTicketHeaderNG().GetName(), "DecryptTicketsHeaderName");
  EXPECT_STREQ(DecryptTicketsInputNG().GetName(), "DecryptTicketsInput");
  EXPECT_STREQ(GetTokenSigningPublicKeysOutputNG().GetName(), "TokenSigningPublicKeysOutput");
  EXPECT_STREQ(DecryptTicketFieldNG().GetName(), "DecryptTicketField");
  EXPECT_STREQ(GetVaultRegistrationDataOutputNG().GetName(), "GetVaultRegistrationDataOutput");
  EXPECT_EQ(CreateOutputRecord(-1027), nullptr);
  EXPECT_EQ(CreateOutputRecord(-1028), nullptr);
}

}  // namespace
