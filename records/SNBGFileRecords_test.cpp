#include "records/SNBGFileRecords.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGRecordReader.h"
#include "records/SNBGReplyMainFields.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVFileRecords.def"
#include "records/SNBGReplyMainFields.inc"

namespace {

using records_test::Bytes;
using records_test::FlatOf;
using records_test::Str;

constexpr BINVERSIONINFO kPeer12 = {12, 1, 0, 0};
constexpr BINVERSIONINFO kPeer9 = {9, 60, 0, 0};
constexpr BINVERSIONINFO kPeer5 = {5, 0, 0, 0};
constexpr BINVERSIONINFO kPeer3 = {3, 50, 0, 0};

class FileRecordsTest : public records_test::ReplyReadersTest {};

// A file entry with a value in every field the tests look at; the SMB lock fields hold values
// that must not land anywhere.
void FillEntry(FilesListOutputNG& reply) {
  reply.m_FileName.Value().AssignUTF8("report.pdf");
  reply.m_Dir.SetValue(2);
  reply.m_FileTableName.Value().AssignUTF8("T0001");
  reply.m_CreationDate.SetValue(-1);
  reply.m_CreatedBy.Value().AssignUTF8("Ren\xC3\xA9");
  reply.m_FileSize.SetValue(int64_t{5000000000});
  reply.m_History.SetValue(3);
  reply.m_FileWasAccessed.SetValue(int16_t{-2});
  reply.m_OwnerFlags.SetValue(uint16_t{0xFFFE});
  reply.m_bDraft.SetValue(int16_t{-1});
  reply.m_Options.SetValue(77);
  for (auto* lock : {&reply.m_SMBLocks1, &reply.m_SMBLocks4, &reply.m_SMBLocks8}) {
    lock->Value().AssignUTF8("smb-lock");
  }
  reply.m_iSmbLockOptions1.SetValue(0xDEADBEEFu);
  reply.m_iSmbLockOptions8.SetValue(0xCAFEF00Du);
  reply.m_i64LockedByUserObjectId.SetValue(int64_t{123456789012});
  reply.m_i64LockedByAgentObjectId.SetValue(int64_t{42});
  reply.m_iNeedConfirmStatus.SetValue(5);
  reply.m_bLockedByHuman.SetValue(int16_t{-1});
  reply.m_HumanLastRetrievedBy.Value().AssignUTF8("human");
  reply.m_iComponentLastRetrievedByUserTypeID.SetValue(3);
  reply.m_i64SafeId.SetValue(int64_t{900});
  reply.m_ConfirmedDate.SetValue(1700000000);
  reply.m_ConfirmedBy.Value().AssignUTF8("Approver");
  reply.m_CategoryModificationDate.SetValue(1800000000);
}

TEST_F(FileRecordsTest, ReaderRowsFollowTheReplyRegistration) {
  SNBGReplyMainFields<FilesListOutputNG> file;
  SNBGReplyMainFields<FindFilesIdentifierListOutputNG> identifier;
  SNBGReplyMainFields<FileCategoryOutputNG> category;
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(file));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(identifier));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(category));
}

TEST_F(FileRecordsTest, RecentVaultFillsEveryMemberWithItsConversion) {
  FilesListOutputNG reply;
  FillEntry(reply);
  Bytes flat = FlatOf(reply, kPeer12);
  flat.push_back(0xAB);  // the next entry
  std::span<const uint8_t> cursor(flat);
  SNBGFile file;
  ASSERT_EQ(file.ReadFromOutput(&kPeer12, cursor), 0);
  EXPECT_EQ(cursor.size(), 1u) << "the cursor stops behind the entry";

  EXPECT_STREQ(file.FileName.GetUTF8(), "report.pdf");
  EXPECT_STREQ(file.CreatedBy.GetUTF8(), "Ren\xC3\xA9");
  EXPECT_EQ(file.FileNameNarrow.Length(), 0u) << "UnicodeOnly leaves the narrow halves alone";
  EXPECT_TRUE(file.bDir) << "Dir 2";
  EXPECT_EQ(file.CreationDate, -1) << "widened with its sign";
  EXPECT_EQ(file.FileSize, 5000000000);
  EXPECT_EQ(file.History, 3);
  EXPECT_EQ(file.FileAccessMarkFlags, -2);
  EXPECT_EQ(file.OwnerFlags, 0xFFFE);
  EXPECT_TRUE(file.bDraft) << "bDraft -1";
  EXPECT_EQ(file.Options, 77);
  EXPECT_EQ(file.LockedByUserId, 123456789012) << "the field after the SMB locks";
  EXPECT_EQ(file.LockedByAgentId, 42);
  EXPECT_EQ(file.NeedConfirmStatus, 5);
  EXPECT_EQ(file.bLockedByHuman, -1);
  EXPECT_STREQ(file.HumanLastRetrievedBy.GetUTF8(), "human");
  EXPECT_EQ(file.CompressedFileSize, 3);
  EXPECT_EQ(file.i64SafeId, 900);
  EXPECT_EQ(file.ConfirmedDate, 1700000000);
  EXPECT_STREQ(file.ConfirmedBy.GetUTF8(), "Approver");
  EXPECT_EQ(file.CategoryModificationDate, 1800000000);
}

TEST_F(FileRecordsTest, NarrowHalvesTakeTheNamesOnceUnicodeOnlyIsOff) {
  FilesListOutputNG reply;
  FillEntry(reply);
  std::string long_name;
  for (int i = 0; i < 100; ++i) {
    long_name += "\xC3\xA9";  // 200 bytes of two-byte characters
  }
  reply.m_LastUsedBy.Value().AssignUTF8(long_name.c_str());
  const Bytes flat = FlatOf(reply, kPeer12);
  SetRecordsUnicodeOnly(false);
  std::span<const uint8_t> cursor(flat);
  SNBGFile file;
  file.ReadFromOutput(&kPeer12, cursor);
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(Str(file.FileNameNarrow), "report.pdf");
  EXPECT_TRUE(file.FileName.IsEmpty());
  EXPECT_EQ(Str(file.CreatedByNarrow), "Ren\xC3\xA9");
  EXPECT_STREQ(file.ConfirmedBy.GetUTF8(), "Approver") << "no narrow companion";
  // Cut to the field's 129 bytes, at a character boundary.
  EXPECT_EQ(Str(file.LastUsedByNarrow), long_name.substr(0, 128));

  MuscleString text;
  uint64_t len = 0;
  file.DumpXml(text, len, 0, 0, false, false);
  EXPECT_NE(Str(text).find("<Field Name=\"FileName\" Type=\"TSOnlyFileNameI18N\"></Field>"),
            std::string::npos)
      << Str(text);
}

TEST_F(FileRecordsTest, OlderVaultsLeaveTheNewerFieldsZero) {
  struct Case {
    const char* what;
    const BINVERSIONINFO* peer;
    bool lockers;
    bool confirmed;
  };
  const Case cases[] = {
      {"9.60: no category modification date", &kPeer9, true, true},
      {"5.00: no Unicode, no confirmation", &kPeer5, true, false},
      {"3.50: no locker ids", &kPeer3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FilesListOutputNG reply;
    FillEntry(reply);
    const Bytes flat = FlatOf(reply, *c.peer);
    std::span<const uint8_t> cursor(flat);
    SNBGFile file;
    file.CategoryModificationDate = 99;
    file.ReadFromOutput(c.peer, cursor);
    EXPECT_TRUE(cursor.empty());
    EXPECT_STREQ(file.FileName.GetUTF8(), "report.pdf") << "an older form fills the name";
    EXPECT_EQ(file.Options, 77);
    EXPECT_EQ(file.CategoryModificationDate, 0);
    EXPECT_EQ(file.LockedByUserId, c.lockers ? 123456789012 : 0);
    EXPECT_EQ(file.ConfirmedDate, c.confirmed ? 1700000000 : 0);
  }
}

TEST_F(FileRecordsTest, FileEqualityAndReset) {
  SNBGFile a;
  a.CreatedByNarrow = "alice";
  a.CreatedBy.AssignUTF8("one");
  a.ConfirmedBy.AssignUTF8("Boss");
  a.FileSize = 10;
  SNBGFile b;
  b.CreatedByNarrow = "ALICE";
  b.CreatedBy.AssignUTF8("two");
  b.ConfirmedBy.AssignUTF8("boss");
  b.FileSize = 10;
  EXPECT_TRUE(a.IsEqualTo(b)) << "narrow halves ignoring case; the twins are not compared";
  b.FileSize = 11;
  EXPECT_FALSE(a.IsEqual(b));
  SNBGFile copy(a);
  EXPECT_TRUE(copy.IsEqualTo(a));
  SNBGFile assigned;
  assigned = a;
  EXPECT_TRUE(assigned.IsEqualTo(a));
  EXPECT_EQ(a.GetStructVersion(), 0);

  a.Path = "Root\\x";
  a.Reset();
  EXPECT_EQ(a.CreatedByNarrow.Length(), 0u);
  EXPECT_EQ(a.Path.Length(), 0u);
  EXPECT_EQ(a.FileSize, 0);
  EXPECT_TRUE(a.ConfirmedBy.IsEmpty());
  EXPECT_STREQ(a.CreatedBy.GetUTF8(), "one") << "Reset keeps the Unicode names";
}

TEST_F(FileRecordsTest, IdentifierAndCategoryReaders) {
  FindFilesIdentifierListOutputNG id_reply;
  id_reply.m_FileNumber.SetValue(-5);
  id_reply.m_i64SafeObjectId.SetValue(int64_t{1} << 40);
  id_reply.m_iFileIdentifierOptions.SetValue(6);
  const Bytes id_flat = FlatOf(id_reply, kPeer12);
  std::span<const uint8_t> id_cursor(id_flat);
  SNBGFileIdentifier id;
  id.ReadFromOutput(&kPeer12, id_cursor);
  EXPECT_TRUE(id_cursor.empty());
  EXPECT_EQ(id.FileNumber, -5);
  EXPECT_EQ(id.i64SafeObjectId, int64_t{1} << 40);
  EXPECT_EQ(id.iFileIdentifierOptions, 6);
  std::span<const uint8_t> old_cursor(id_flat);
  id.ReadFromOutput(&kPeer5, old_cursor);
  EXPECT_EQ(old_cursor.size(), id_flat.size()) << "a 5.00 vault sends no identifier fields";
  EXPECT_EQ(id.FileNumber, 0);
  EXPECT_EQ(id.i64SafeObjectId, 0);

  FileCategoryOutputNG cat_reply;
  cat_reply.m_Id.SetValue(0xFFFFFFF0u);
  cat_reply.m_Options.SetValue(2u);
  cat_reply.m_Name.Value().AssignUTF8("Owner");
  cat_reply.m_Value.Value().AssignUTF8(std::string(5000, 'v').c_str());
  const Bytes cat_flat = FlatOf(cat_reply, kPeer12);
  SetRecordsUnicodeOnly(false);
  std::span<const uint8_t> cat_cursor(cat_flat);
  SNBGFileCategory category;
  category.ReadFromOutput(&kPeer12, cat_cursor);
  EXPECT_TRUE(cat_cursor.empty());
  EXPECT_EQ(category.Id, 0xFFFFFFF0u);
  EXPECT_EQ(category.Options, 2u);
  EXPECT_EQ(Str(category.NameNarrow), "Owner");
  EXPECT_EQ(category.ValueNarrow.Length(), 4000u);
  EXPECT_TRUE(category.Value.IsEmpty());
}

TEST_F(FileRecordsTest, CategoryEqualityUsesTheNarrowHalvesWithCase) {
  SNBGFileCategory a;
  SNBGFileCategory b;
  a.NameNarrow = "Owner";
  b.NameNarrow = "Owner";
  a.Value.AssignUTF8("x");
  b.Value.AssignUTF8("y");
  EXPECT_TRUE(a.IsEqualTo(b));
  b.NameNarrow = "owner";
  EXPECT_FALSE(a.IsEqualTo(b));
  a.Id = 4;
  a.Reset();
  EXPECT_EQ(a.Id, 0u);
  EXPECT_EQ(a.NameNarrow.Length(), 0u);
  EXPECT_STREQ(a.Value.GetUTF8(), "x");
}

TEST_F(FileRecordsTest, ListsOwnTheirElementsAndCompareByIdentity) {
  SNBGFilesList list;
  for (int i = 0; i < 3; ++i) {
    list.Files.push_back(new SNBGFile);
    list.FileIdentifiers.push_back(new SNBGFileIdentifier);
  }
  list.Reset();
  EXPECT_TRUE(list.Files.empty());
  EXPECT_TRUE(list.FileIdentifiers.empty());
  EXPECT_TRUE(list.IsEqualTo(SNBGFilesList())) << "two empty lists are equal";

  SNBGFilesListEX ex;
  ex.FileEXs.push_back(new SNBGFileEX);
  ex.FileEXs.back()->File.FileSize = 12;
  ex.FileEXs.back()->FileCategories.Categorys.push_back(new SNBGFileCategory);
  ex.FileEXs.back()->FileCategories.Categorys.back()->Id = 8;
  SNBGFilesListEX copy(ex);
  ASSERT_EQ(copy.FileEXs.size(), 1u);
  EXPECT_NE(copy.FileEXs[0], ex.FileEXs[0]) << "a deep copy";
  EXPECT_EQ(copy.FileEXs[0]->File.FileSize, 12);
  ASSERT_EQ(copy.FileEXs[0]->FileCategories.Categorys.size(), 1u);
  EXPECT_NE(copy.FileEXs[0]->FileCategories.Categorys[0],
            ex.FileEXs[0]->FileCategories.Categorys[0]);
  EXPECT_EQ(copy.FileEXs[0]->FileCategories.Categorys[0]->Id, 8u);
  EXPECT_FALSE(copy.IsEqualTo(ex)) << "elements compare by pointer";
}

TEST_F(FileRecordsTest, ContainerDumps) {
  SNBGPasswordObject object;
  object.File.FileName.AssignUTF8("pw1");
  object.Password.AssignChars("TopSecret1");
  MuscleString text;
  uint64_t len = 0;
  object.DumpXml(text, len, 0, 0, false, false);
  const std::string dump = Str(text);
  EXPECT_EQ(dump.find("TopSecret1"), std::string::npos);
  const size_t item = dump.find("\t\t\t<Item Name=\"File\">");
  const size_t password =
      dump.find("<Field Name=\"Password\" Type=\"PasswordObjectContent\">...</Field>");
  ASSERT_NE(item, std::string::npos) << dump;
  ASSERT_NE(password, std::string::npos) << dump;
  EXPECT_LT(item, password);
  EXPECT_NE(dump.find(">pw1</Field>"), std::string::npos);
  object.Reset();
  EXPECT_EQ(object.Password.Length(), 0u);

  SNBGFileHandleResult handle;
  handle.FileHandle = 17;
  MuscleString full;
  MuscleString brief;
  handle.DumpXml(full, len, 0, 0, false, false);
  handle.DumpXml(brief, len, 0, 0, true, false);
  EXPECT_NE(Str(full).find("Name=\"FileHandle\""), std::string::npos);
  EXPECT_NE(Str(full).find("Name=\"CreationDate\""), std::string::npos);
  EXPECT_EQ(Str(brief).find("Name=\"FileHandle\""), std::string::npos);
  EXPECT_EQ(Str(brief).find("Name=\"CreationDate\""), std::string::npos);
  EXPECT_NE(Str(brief).find("Name=\"FileSize\""), std::string::npos);
}

TEST_F(FileRecordsTest, FoundFileEntryBeginsWithTheFileEntry) {
  FindFilesListOutputNG reply;
  reply.m_FileName.Value().AssignUTF8("found.txt");
  reply.m_CategoryModificationDate.SetValue(9);
  reply.m_SafeName.Value().AssignUTF8("Ops");
  const Bytes flat = FlatOf(reply, kPeer12);
  std::span<const uint8_t> cursor(flat);
  SNBGFile file;
  file.ReadFromOutput(&kPeer12, cursor);
  EXPECT_STREQ(file.FileName.GetUTF8(), "found.txt");
  EXPECT_EQ(file.CategoryModificationDate, 9);
  CNBGI18NString safe;
  reply.m_SafeName.ReadFromOutputBuffer(&kPeer12, cursor, safe);
  EXPECT_STREQ(safe.GetUTF8(), "Ops") << "the cursor stands on where the file was found";
}

TEST_F(FileRecordsTest, SortedDumpOrdersFilesByNameOnly) {
  SNBGFilesList list;
  for (const char* name : {"beta", "Alpha"}) {
    list.Files.push_back(new SNBGFile);
    list.Files.back()->FileNameNarrow = name;
    list.Files.back()->FileName.AssignUTF8(name);
  }
  MuscleString text;
  uint64_t len = 0;
  list.DumpXml(text, len, 0, 0, false, true);
  const std::string dump = Str(text);
  ASSERT_NE(dump.find(">Alpha<"), std::string::npos) << dump;
  EXPECT_LT(dump.find(">Alpha<"), dump.find(">beta<")) << "by narrow name, ignoring case";

  list.FileIdentifiers.push_back(new SNBGFileIdentifier);
  list.FileIdentifiers.push_back(new SNBGFileIdentifier);
  MuscleString again;
  EXPECT_ANY_THROW(list.DumpXml(again, len, 0, 0, false, true)) << "identifiers have no order";
}

}  // namespace

TEST_F(FileRecordsTest, BlockWriteSeekHandleTextIsWipedAndReadsAsBefore) {
  // The Base64 seek handle carries the open file's write state: it must never linger in freed
  // storage, yet callers still copy, compare and read it as text.
  static_assert(kSnbgIsWipingType<decltype(SNBGFileWriteResult::EncodedSeekHandle)>);
  SNBGFileWriteResult written;
  written.EncodedSeekHandle = MuscleString("AAECAwQ=");
  SNBGFileWriteResult copy(written);
  EXPECT_STREQ(copy.EncodedSeekHandle.Cstr(), "AAECAwQ=");
  EXPECT_TRUE(copy.IsEqualTo(written));
  copy.EncodedSeekHandle = MuscleString("BBEC");
  EXPECT_FALSE(copy.IsEqualTo(written));
  written.Reset();
  EXPECT_EQ(written.EncodedSeekHandle.Length(), 0u);
}
