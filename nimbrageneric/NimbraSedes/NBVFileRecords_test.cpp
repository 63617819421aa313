#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVOutputRecordFactory.h"
#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "testsupport/VaultVersions.h"
#include "testsupport/TestText.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::kPeer3_10, testsupport::kPeer3_50, testsupport::kPeer3_51,
    testsupport::kPeer4_60, testsupport::kPeer5_50, testsupport::kPeer6_00, testsupport::kPeer7_00,
    testsupport::kPeer7_10, testsupport::kPeer9_70, testsupport::kPeer9_80,
    testsupport::kPeer10_01, testsupport::kPeer11_01, testsupport::kPeer12_01;
constexpr BINVERSIONINFO kPeer3_20SR1 = {3, 20, 120, 0};

// The hand-written vectors, each with a vault version that sends it.
struct VectorCase {
  const char* vector;
  BINVERSIONINFO peer;
};
constexpr VectorCase kVectors[] = {
    {"files_list_3_10.hex", kPeer3_10},           {"files_list_11_01.hex", kPeer11_01},
    {"direct_read_block.hex", kPeer9_80},         {"seek_write_block.hex", kPeer9_80},
    {"file_size_changes_counter.hex", kPeer9_80},
};

class FileRecordsTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

using testsupport::Text;

// The name of the field that supplied |main| in the last decode, or "" when none did.
std::string Supplier(const NBVOutputFieldBase& main) {
  return main.GetSource() == nullptr ? "" : main.GetSource()->GetName();
}

TEST_F(FileRecordsTest, FactoryBuildsEachRecordFromItsTable) {
  const struct {
    const NBVRecordDescriptor& descriptor;
    size_t fields;
    const char* stored_name;
  } kRecords[] = {
      {FilesListOutputNG::GetDescriptor(), 130, "FilesListOutput"},
      {FindFilesListOutputNG::GetDescriptor(), 140, "FindFilesListOutput"},
      {FileCategoryOutputNG::GetDescriptor(), 9, "FileCategoriesListOutput"},
      // Names of 32 or more characters are kept cut to 31.
      {BackupFilesListOutputNG::GetDescriptor(), 5, "BackupFilesListOutputNameListOu"},
      {DirectReadBlockOutputNG::GetDescriptor(), 11, "DirectReadBlockOutput"},
      // Only the id tells the seek-write state from the read block.
      {SeekWriteBlockOutputNG::GetDescriptor(), 3, "DirectReadBlockOutput"},
      {FileSizeChangesCounterOutputNG::GetDescriptor(), 1, "FileSizeChangesCounterOutput"},
      {FoundFilesSumOutputNG::GetDescriptor(), 3, "FoundFilesSumOutput"},
      {FoundFilesByCategoryValueSumOutputNG::GetDescriptor(), 8, "FoundFilesByCategoryValueSumOut"},
      {FindFilesIdentifierListOutputNG::GetDescriptor(), 3, "FindFilesIdentifierListOutput"},
      // Exactly 31 characters: stored whole.
      {CheckPasswordHistoryMatchOutput::GetDescriptor(), 1, "CheckPasswordHistoryMatchOutput"},
      {AccountMetadataItemOutputNG::GetDescriptor(), 1, "AccountMetadataItemOutput"},
      {SessionMetadataOutputNG::GetDescriptor(), 3, "SessionMetadataOutput"},
      {TransferFileDetailsOutputNG::GetDescriptor(), 7, "TransferFileDetailsOutput"},
  };
  for (const auto& expected : kRecords) {
    const NBVRecordDescriptor& descriptor = expected.descriptor;
    SCOPED_TRACE(descriptor.class_name);
    std::unique_ptr<NBVOutputRecordBase> record(CreateOutputRecord(descriptor.id));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_iOutputId.GetValue(), descriptor.id);
    EXPECT_STREQ(record->GetName(), expected.stored_name);
    ASSERT_EQ(descriptor.fields.size(), expected.fields);
    ASSERT_EQ(record->GetFields().size(), expected.fields);
    for (size_t i = 0; i < expected.fields; ++i) {
      const NBVFieldDescriptor& row = descriptor.fields[i];
      const NBVOutputFieldBase& field = *record->GetFields()[i];
      EXPECT_EQ(field.GetName(), std::string(row.name).substr(0, 31)) << i;
      EXPECT_EQ(field.GetReferencedField() != nullptr, row.main_member != nullptr) << row.name;
    }
  }
  FilesListOutputNG entry;
  EXPECT_STREQ(entry.m_iComponentLastRetrievedByUserTypeID.GetName(),
               "iComponentLastRetrievedByUserTy");
  TransferFileDetailsOutputNG transfer;
  EXPECT_STREQ(transfer.m_FileName_3_20_SR1.GetName(), "FileName_3_20_SR1");
}

TEST_F(FileRecordsTest, FoundFileBeginsWithTheFileEntry) {
  const NBVRecordDescriptor& entry = FilesListOutputNG::GetDescriptor();
  const NBVRecordDescriptor& found = FindFilesListOutputNG::GetDescriptor();
  ASSERT_GT(found.fields.size(), entry.fields.size());
  for (size_t i = 0; i < entry.fields.size(); ++i) {
    const NBVFieldDescriptor& a = entry.fields[i];
    const NBVFieldDescriptor& b = found.fields[i];
    SCOPED_TRACE(a.name);
    EXPECT_STREQ(a.name, b.name);
    EXPECT_STREQ(a.kind, b.kind);
    EXPECT_STREQ(a.arguments, b.arguments);
    EXPECT_EQ(a.since, b.since);
    EXPECT_EQ(a.main_member == nullptr, b.main_member == nullptr);
  }
  EXPECT_STREQ(found.fields[130].name, "SafeName");
  // The one fixed-size form that the 3.10 vaults do not send yet.
  EXPECT_EQ(found.fields[139].since, &VERSION_3_51);
}

TEST_F(FileRecordsTest, FileEntryFromAnOldVaultTakesTheFixedForms) {
  const Bytes wire = LoadNBVVector("files_list_3_10.hex");
  ASSERT_EQ(wire.size(), 704u);
  const ExactBytes received(wire, wire.size());
  FilesListOutputNG entry;
  EXPECT_EQ(entry.Deserialize(&kPeer3_10, received.span()), wire.size());
  EXPECT_EQ(Text(entry.m_FileName.Value()), "report.txt");
  EXPECT_EQ(Supplier(entry.m_FileName), "FileName_3_20SR1");
  EXPECT_EQ(Text(entry.m_FileTableName.Value()), "T1");
  EXPECT_EQ(Text(entry.m_CreatedBy.Value()), "alice");
  EXPECT_EQ(Supplier(entry.m_CreatedBy), "CreatedBy_3_20SR1");
  EXPECT_EQ(Text(entry.m_LastUsedBy.Value()), "bob");
  EXPECT_EQ(Text(entry.m_FileCreatedBy.Value()), "alice");
  EXPECT_EQ(entry.m_CreationDate.GetValue(), 1600000000);
  EXPECT_EQ(entry.m_LastUsedDate.GetValue(), 1600000100);
  EXPECT_EQ(entry.m_FileSize.GetValue(), 65536);
  EXPECT_EQ(entry.m_History.GetValue(), 5);
  EXPECT_EQ(entry.m_OwnerFlags.GetValue(), 0x8001);
  EXPECT_EQ(entry.m_ObjectType.GetValue(), 2);
  EXPECT_EQ(entry.m_FileNumber.GetValue(), 42);
  EXPECT_EQ(entry.m_CIFSFileAttributes.GetValue(), 0x20);
  EXPECT_EQ(entry.m_Options.GetValue(), -2);
  EXPECT_EQ(Text(entry.m_SMBLocks8.Value()), "L8");
  EXPECT_EQ(entry.m_iSmbLockOptions8.GetValue(), 8u);
  // Nothing newer than 3.10 was on the wire.
  EXPECT_EQ(Supplier(entry.m_LastRetrievedBy), "");
  EXPECT_EQ(entry.m_i64SafeId.GetValue(), 0);
}

TEST_F(FileRecordsTest, FileEntryFromARecentVaultTakesEveryField) {
  const Bytes wire = LoadNBVVector("files_list_11_01.hex");
  const ExactBytes received(wire, wire.size());
  FilesListOutputNG entry;
  EXPECT_EQ(entry.Deserialize(&kPeer11_01, received.span()), wire.size());
  EXPECT_EQ(Text(entry.m_FileName.Value()), "abc");
  EXPECT_EQ(Supplier(entry.m_FileName), "FileName");
  EXPECT_EQ(entry.m_Dir.GetValue(), 1);
  EXPECT_EQ(entry.m_FileNumber.GetValue(), 42);
  EXPECT_EQ(entry.m_iSmbLockOptions8.GetValue(), 8u);
  EXPECT_EQ(entry.m_i64LockedByUserObjectId.GetValue(), 11);
  EXPECT_EQ(entry.m_i64ObjectVersionId.GetValue(), 99);
  EXPECT_EQ(entry.m_bFileCreationByHuman.GetValue(), 1);
  EXPECT_EQ(entry.m_iComponentLastRetrievedByUserTypeID.GetValue(), 9);
  EXPECT_EQ(entry.m_i64SafeId.GetValue(), 7);
  EXPECT_EQ(Supplier(entry.m_ConfirmedBy), "ConfirmedBy");
  EXPECT_EQ(entry.m_CategoryModificationDate.GetValue(), 1600000200);
}

TEST_F(FileRecordsTest, CategoryModificationDateOnlyFrom11_01) {
  Bytes wire = LoadNBVVector("files_list_11_01.hex");
  ASSERT_GT(wire.size(), 4u);
  wire.erase(wire.end() - 4, wire.end());  // what a 10.01 vault sends
  const ExactBytes received(wire, wire.size());
  FilesListOutputNG older;
  EXPECT_EQ(older.Deserialize(&kPeer10_01, received.span()), wire.size());
  EXPECT_EQ(older.m_CategoryModificationDate.GetValue(), 0);
  EXPECT_EQ(older.m_i64SafeId.GetValue(), 7);
  FilesListOutputNG newer;
  ExpectProtocolFailure("GXRPT075E", [&] { newer.Deserialize(&kPeer11_01, received.span()); });
}

TEST_F(FileRecordsTest, BlockRecordsAreTheSameForEveryVault) {
  const Bytes wire = LoadNBVVector("direct_read_block.hex");
  ASSERT_EQ(wire.size(), 264u);
  for (const BINVERSIONINFO& peer : {kPeer3_10, kPeer12_01}) {
    SCOPED_TRACE(peer.major);
    const ExactBytes received(wire, wire.size());
    DirectReadBlockOutputNG block;
    EXPECT_EQ(block.Deserialize(&peer, received.span()), wire.size());
    EXPECT_EQ(block.m_TotalTransferSize.GetValue(), 1048576);
    EXPECT_EQ(block.m_CompBlockOffset.GetValue(), 256);
    EXPECT_EQ(block.m_CompBlockLength.GetValue(), 8192);
    EXPECT_EQ(block.m_InitialDataOffset.GetValue(), int64_t{1} << 32);
    EXPECT_EQ(block.m_DataLength.GetValue(), 8176);
    EXPECT_EQ(block.m_FileKey.GetElement(0)[0], 0x11);
    EXPECT_EQ(block.m_FileKey.GetElement(79)[0], 0x11);
    EXPECT_EQ(block.m_SafeKeyHash.GetElement(63)[0], 0x22);
    EXPECT_EQ(block.m_mdFileHash.GetElement(0)[0], 0x33);
    EXPECT_EQ(block.m_IV.GetElement(15)[0], 0x0F);
    EXPECT_EQ(block.m_Options.GetValue(), 3);
    EXPECT_EQ(block.m_ProductVersion.GetValue(), 3073);
  }

  const Bytes state_wire = LoadNBVVector("seek_write_block.hex");
  ASSERT_EQ(state_wire.size(), 748u);
  SeekWriteBlockOutputNG state;
  EXPECT_EQ(state.Deserialize(&kPeer3_10, ExactBytes(state_wire, 748).span()), 748u);
  EXPECT_EQ(state.m_CurrentRecord.GetValue(), 64);
  EXPECT_EQ(state.m_StoredMdCtx.GetElement(719)[0], 0x5A);
  EXPECT_EQ(state.m_LastIV.GetElement(0)[0], 0xF0);

  const Bytes counter_wire = LoadNBVVector("file_size_changes_counter.hex");
  FileSizeChangesCounterOutputNG counter;
  EXPECT_EQ(counter.Deserialize(&kPeer12_01, ExactBytes(counter_wire, 12).span()), 12u);
  EXPECT_EQ(counter.m_FileSizeChangesCounter.GetValue(), 0x0102030405060708u);
}

// The block read's reader walks the flattened record with the same field list.
TEST_F(FileRecordsTest, FlattenedBlockReadsBackInTableOrder) {
  const Bytes wire = LoadNBVVector("direct_read_block.hex");
  const ExactBytes received(wire, wire.size());
  DirectReadBlockOutputNG measure;
  uint64_t taken = 0;
  uint64_t size = 0;
  measure.DirectFlatten(&kPeer12_01, received.span(), {}, taken, size);
  ASSERT_EQ(size, 260u);
  Bytes flat(size);
  DirectReadBlockOutputNG flattener;
  flattener.DirectFlatten(&kPeer12_01, received.span(), flat, taken, size);
  EXPECT_EQ(taken, wire.size());

  const DirectReadBlockOutputNG reader;
  std::span<const uint8_t> cursor = flat;
  EXPECT_EQ(reader.m_TotalTransferSize.ReadFromOutputBuffer(&kPeer12_01, cursor), 1048576);
  EXPECT_EQ(reader.m_CompBlockOffset.ReadFromOutputBuffer(&kPeer12_01, cursor), 256);
  EXPECT_EQ(reader.m_CompBlockLength.ReadFromOutputBuffer(&kPeer12_01, cursor), 8192);
  EXPECT_EQ(reader.m_InitialDataOffset.ReadFromOutputBuffer(&kPeer12_01, cursor), int64_t{1} << 32);
  EXPECT_EQ(reader.m_DataLength.ReadFromOutputBuffer(&kPeer12_01, cursor), 8176);
  uint8_t key[80];
  uint8_t hash[64];
  uint8_t iv[16];
  reader.m_FileKey.ReadFromBuffer(&kPeer12_01, cursor, key);
  reader.m_SafeKeyHash.ReadFromBuffer(&kPeer12_01, cursor, hash);
  EXPECT_EQ(hash[0], 0x22);
  reader.m_mdFileHash.ReadFromBuffer(&kPeer12_01, cursor, hash);
  EXPECT_EQ(hash[63], 0x33);
  reader.m_IV.ReadFromBuffer(&kPeer12_01, cursor, iv);
  EXPECT_EQ(iv[1], 0x01);
  EXPECT_EQ(reader.m_Options.ReadFromOutputBuffer(&kPeer12_01, cursor), 3);
  EXPECT_EQ(reader.m_ProductVersion.ReadFromOutputBuffer(&kPeer12_01, cursor), 3073);
  EXPECT_TRUE(cursor.empty());
}

// The emulator writes what the client reads: decoding a vector and writing the record again for
// the same version gives the vector back.
TEST_F(FileRecordsTest, WritesTheVectorsItReads) {
  for (const VectorCase& c : kVectors) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    int32_t id = 0;
    NBVOutputRecordBase::PeekRecordType(wire, id);
    std::unique_ptr<NBVOutputRecordBase> record(CreateOutputRecord(id));
    ASSERT_NE(record, nullptr);
    record->Deserialize(&c.peer, ExactBytes(wire, wire.size()).span());
    record->ClearSources();
    EXPECT_EQ(HexOf(WriteRecord(*record, c.peer)), HexOf(wire));
  }
}

// Which form of a Unicode text a version sends, and how much of the text it keeps.
TEST_F(FileRecordsTest, EachVersionSendsItsFormOfTheNames) {
  const std::string long_name(40, 'u');  // longer than the 29-byte forms hold
  const struct {
    BINVERSIONINFO peer;
    const char* file_name;
    const char* created_by;
    size_t created_by_kept;
    const char* last_retrieved_by;  // "": not sent
    const char* confirmed_by;
  } kCases[] = {
      {kPeer3_10, "FileName_3_20SR1", "CreatedBy_3_20SR1", 28, "", ""},
      {kPeer4_60, "FileName_4_60", "CreatedBy_4_60", 28, "", ""},
      {kPeer5_50, "FileName_4_60", "CreatedBy_5_00", 40, "LastRetrievedBy_5_00", ""},
      {kPeer6_00, "FileName_4_60", "CreatedBy_5_00", 40, "LastRetrievedBy_5_00", ""},
      {kPeer7_00, "FileName", "CreatedBy", 40, "LastRetrievedBy", ""},
      {kPeer7_10, "FileName", "CreatedBy", 40, "LastRetrievedBy", "ConfirmedBy"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.peer.major) + "." + std::to_string(c.peer.minor));
    FilesListOutputNG written;
    written.m_FileName.Value().AssignAscii("f.txt");
    written.m_CreatedBy.Value().AssignAscii(long_name.c_str());
    written.m_LastRetrievedBy.Value().AssignAscii("carol");
    written.m_ConfirmedBy.Value().AssignAscii("dave");
    written.m_FileNumber.SetValue(5);
    const Bytes wire = WriteRecord(written, c.peer);

    FilesListOutputNG read;
    EXPECT_EQ(read.Deserialize(&c.peer, ExactBytes(wire, wire.size()).span()), wire.size());
    EXPECT_EQ(Supplier(read.m_FileName), c.file_name);
    EXPECT_EQ(Text(read.m_FileName.Value()), "f.txt");
    EXPECT_EQ(Supplier(read.m_CreatedBy), c.created_by);
    EXPECT_EQ(Text(read.m_CreatedBy.Value()), long_name.substr(0, c.created_by_kept));
    EXPECT_EQ(Supplier(read.m_LastRetrievedBy), c.last_retrieved_by);
    EXPECT_EQ(Text(read.m_LastRetrievedBy.Value()), *c.last_retrieved_by ? "carol" : "");
    EXPECT_EQ(Supplier(read.m_ConfirmedBy), c.confirmed_by);
    EXPECT_EQ(Text(read.m_ConfirmedBy.Value()), *c.confirmed_by ? "dave" : "");
    EXPECT_EQ(read.m_FileNumber.GetValue(), 5);
  }
}

// The wire size of a record with empty values follows the versions of its fields.
TEST_F(FileRecordsTest, EmptyRecordSizesByVersion) {
  const struct {
    int32_t id;
    BINVERSIONINFO peer;
    uint64_t size;  // with the 4-byte record type id
  } kCases[] = {
      {12, kPeer3_50, 704},  // as 3.10: no field of 3.20SR1 or 3.50
      {12, kPeer3_51, 720},  // + the two locking object ids
      // + SafeName and FolderName in fixed forms; from 3.51 the safe id and the folder's table.
      {13, kPeer3_50, 704 + 29 + 171},
      {13, kPeer3_51, 720 + 29 + 171 + 8 + 29},
      {41, kPeer3_10, 4 + 4 + 4 + 29 + 161},
      {41, kPeer4_60, 4 + 4 + 4 + 1 + 1},
      {47, kPeer3_10, 4},  // every field is newer
      {47, kPeer3_20SR1, 4 + 261 + 4 + 2},
      {47, kPeer3_50, 4 + 261 + 4 + 2 + 8},
      {49, kPeer3_10, 264},
      {51, kPeer3_10, 748},
      {53, kPeer3_10, 12},
      {59, kPeer3_50, 4},
      {59, kPeer3_51, 4 + 29 + 8},
      {59, kPeer7_00, 4 + 1 + 8},
      {60, kPeer3_51, 4 + 29 + 4 + 29 + 161 + 8},
      {60, kPeer7_00, 4 + 1 + 4 + 1 + 1 + 8},
      {83, kPeer6_00, 4},
      {83, kPeer7_00, 4 + 4 + 8 + 4},
      {90, kPeer7_00, 4},
      {90, kPeer7_10, 5},
      {106, kPeer9_70, 4},
      {106, kPeer9_80, 5},
      {107, kPeer9_80, 4 + 1 + 4 + 1},
      {173, kPeer3_10, 4 + 8 + 80 + 4 + 8 + 16 + 261},
      {173, kPeer7_00, 4 + 8 + 80 + 4 + 8 + 16 + 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.id) + " at " + std::to_string(c.peer.major) + "." +
                 std::to_string(c.peer.minor));
    std::unique_ptr<NBVOutputRecordBase> record(CreateOutputRecord(c.id));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(WriteRecord(*record, c.peer).size(), c.size);
  }
}

// A record cut anywhere is refused by both decoders, and neither reads past the received
// bytes (each prefix is an exact-size copy, so the sanitizer build sees any overrun).
TEST_F(FileRecordsTest, CutRecordIsRefused) {
  for (const VectorCase& c : kVectors) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    int32_t id = 0;
    NBVOutputRecordBase::PeekRecordType(wire, id);
    // Past the header: a cut header is the decoding manager's to see.
    for (size_t len = NBVOutputRecordBase::kHeaderSize; len < wire.size(); ++len) {
      SCOPED_TRACE(len);
      const ExactBytes cut(wire, len);
      std::unique_ptr<NBVOutputRecordBase> record(CreateOutputRecord(id));
      ExpectProtocolFailure("GXRPT075E", [&] { record->Deserialize(&c.peer, cut.span()); });
      std::unique_ptr<NBVOutputRecordBase> flattener(CreateOutputRecord(id));
      uint64_t taken = 0;
      uint64_t written = 0;
      ExpectProtocolFailure(
          "GXRPT076E", [&] { flattener->DirectFlatten(&c.peer, cut.span(), {}, taken, written); });
    }
  }
}

}  // namespace
