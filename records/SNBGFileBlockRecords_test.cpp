#include "records/SNBGFileBlockRecords.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGRecordReader.h"
#include "records/SNBGReplyMainFields.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVFileRecords.def"
#include "records/SNBGReplyMainFields.inc"

namespace {

using records_test::Bytes;
using records_test::Dump;
using records_test::FlatOf;
using records_test::Str;

constexpr BINVERSIONINFO kPeer12 = {12, 1, 0, 0};
constexpr BINVERSIONINFO kPeer6 = {6, 0, 0, 0};    // 3.51 up to 7.00: the older fixed forms
constexpr BINVERSIONINFO kPeer35 = {3, 50, 0, 0};  // before 3.51: no counts, no category id

class FileBlockRecordsTest : public records_test::ReplyReadersTest {};

template <typename Record, typename Reply>
Record ReadOne(Reply& reply, const BINVERSIONINFO& peer, size_t* out_taken = nullptr) {
  const Bytes flat = FlatOf(reply, peer);
  std::span<const uint8_t> cursor(flat);
  Record record;
  EXPECT_EQ(record.ReadFromOutput(&peer, cursor), 0);
  EXPECT_TRUE(cursor.empty()) << "the reader takes the whole entry";
  if (out_taken != nullptr) {
    *out_taken = flat.size();
  }
  return record;
}

TEST_F(FileBlockRecordsTest, ReplyListsFollowTheRegistration) {
  SNBGReplyMainFields<FoundFilesSumOutputNG> a;
  SNBGReplyMainFields<FoundFilesByCategoryValueSumOutputNG> b;
  SNBGReplyMainFields<DirectReadBlockOutputNG> c;
  SNBGReplyMainFields<TransferFileDetailsOutputNG> d;
  SNBGReplyMainFields<SessionMetadataOutputNG> e;
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(a));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(b));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(c));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(d));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(e));
}

TEST_F(FileBlockRecordsTest, StatisticsReadersByVersion) {
  const struct {
    const char* what;
    const BINVERSIONINFO* peer;
    uint32_t id;
    int64_t sum;
    size_t value_len;
  } kCases[] = {
      {"recent", &kPeer12, 0x80000001u, 12, 200},
      {"6.00: the value's older form holds 160 characters", &kPeer6, 0x80000001u, 12, 160},
      {"3.50: neither the id nor the count", &kPeer35, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FoundFilesByCategoryValueSumOutputNG reply;
    reply.m_szSafeName.SetElement("Payroll", 0);
    reply.m_CategoryId.SetValue(0x80000001u);
    reply.m_szCategoryName.SetElement("Dept", 0);
    std::string value(200, 'v');
    value.resize(4000, '\0');  // the field reads up to its own size
    reply.m_szCategoryValue.SetElement(value.c_str(), 0);
    reply.m_i64FoundFilesSum.SetValue(int64_t{12});
    const SNBGCategoriesStat stat = ReadOne<SNBGCategoriesStat>(reply, *c.peer);
    EXPECT_EQ(stat.CategoryId, c.id);
    EXPECT_EQ(stat.i64FoundFilesSum, c.sum);
    EXPECT_EQ(stat.CategoryValue.Length(), c.value_len);
    if (c.peer != &kPeer35) {
      EXPECT_EQ(Str(stat.SafeName), "Payroll");
      EXPECT_EQ(Str(stat.CategoryName), "Dept");
    }

    FoundFilesSumOutputNG sum_reply;
    sum_reply.m_szSafeName.SetElement("Payroll", 0);
    sum_reply.m_i64FoundFilesSum.SetValue(int64_t{7});
    const SNBGFilesStat files = ReadOne<SNBGFilesStat>(sum_reply, *c.peer);
    EXPECT_EQ(files.i64FoundFilesSum, c.sum == 0 ? 0 : 7);
  }
}

TEST_F(FileBlockRecordsTest, BlockReadersTakeEveryByteAndCompareThemAll) {
  DirectReadBlockOutputNG reply;
  reply.m_TotalTransferSize.SetValue(int64_t{1} << 40);
  reply.m_CompBlockOffset.SetValue(16);
  reply.m_CompBlockLength.SetValue(8176);
  reply.m_InitialDataOffset.SetValue(int64_t{-1});
  reply.m_DataLength.SetValue(8000);
  for (uint8_t i = 0; i < 80; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i + 1);
    reply.m_FileKey.SetElement(&byte, i);
  }
  const uint8_t hash = 0xAB;
  reply.m_mdFileHash.SetElement(&hash, 63);
  reply.m_Options.SetValue(3);
  reply.m_ProductVersion.SetValue(1210);
  size_t taken = 0;
  SNBGDirectReadBlock block = ReadOne<SNBGDirectReadBlock>(reply, kPeer6, &taken);
  EXPECT_EQ(taken, 260u) << "36 bytes of numbers and 224 of arrays, whatever the version";
  EXPECT_EQ(block.TotalTransferSize, int64_t{1} << 40);
  EXPECT_EQ(block.InitialDataOffset, -1);
  EXPECT_EQ(block.DataLength, 8000);
  EXPECT_EQ(block.FileKey.bytes[0], 1);
  EXPECT_EQ(block.FileKey.bytes[79], 80);
  EXPECT_EQ(block.mdFileHash.bytes[63], 0xAB);
  EXPECT_EQ(block.ProductVersion, 1210);

  EXPECT_TRUE(SNBGDirectReadBlock().IsEqualTo(SNBGDirectReadBlock()));
  SNBGDirectReadBlock other = ReadOne<SNBGDirectReadBlock>(reply, kPeer12);
  EXPECT_TRUE(block.IsEqualTo(other));
  other.FileKey.bytes[79] ^= 1;
  EXPECT_FALSE(block.IsEqualTo(other)) << "the key's last byte counts";

  block.Reset();
  EXPECT_EQ(block.TotalTransferSize, 0);
  EXPECT_EQ(block.mdFileHash.bytes[63], 0xAB) << "a digest keeps all but its first byte";
  for (uint8_t byte : block.FileKey.bytes) {
    EXPECT_EQ(byte, 0) << "the file key is wiped whole";
  }

  SeekWriteBlockOutputNG seek;
  seek.m_CurrentRecord.SetValue(int64_t{99});
  for (uint32_t i = 0; i < 720; ++i) {
    const uint8_t byte = 0x5A;
    seek.m_StoredMdCtx.SetElement(&byte, i);
  }
  SNBGSeekWriteBlock position = ReadOne<SNBGSeekWriteBlock>(seek, kPeer12);
  EXPECT_EQ(position.CurrentRecord, 99);
  position.Reset();
  EXPECT_EQ(position.StoredMdCtx.bytes[0], 0);
  EXPECT_EQ(position.StoredMdCtx.bytes[1], 0x5A);
  EXPECT_EQ(position.StoredMdCtx.bytes[719], 0x5A);
  const std::string dump = Dump(position, false);
  EXPECT_NE(dump.find("\t\t<Fields>\n\t\t\t<Field Name=\"CurrentRecord\" Type=\"int64\">0</Field>\n"
                      "\t\t</Fields>\n"),
            std::string::npos)
      << "one member line: the arrays are not written";

  TransferFileDetailsOutputNG transfer;
  transfer.m_OriginalFileSize.SetValue(int64_t{4096});
  transfer.m_Options.SetValue(5);
  transfer.m_nRecordsCount.SetValue(int64_t{2});
  transfer.m_FileName.SetElement("report.pdf", 0);
  const uint8_t value = 0x11;
  transfer.m_szCategoryValue.SetElement(&value, 15);
  const SNBGFileTransferDetails details = ReadOne<SNBGFileTransferDetails>(transfer, kPeer6);
  EXPECT_EQ(details.OriginalFileSize, 4096);
  EXPECT_EQ(details.nRecordsCount, 2);
  EXPECT_EQ(details.szCategoryValue.bytes[15], 0x11);
  EXPECT_EQ(Str(details.FileName), "report.pdf");
}

TEST_F(FileBlockRecordsTest, ScalarAnswersHandMade) {
  // The flat forms written by hand: a match byte of 2, a counter with its top bit set.
  const Bytes match_flat = {0x02};
  std::span<const uint8_t> cursor(match_flat);
  SNBGCheckPasswordHistoryMatchResult match;
  match.ReadFromOutput(&kPeer12, cursor);
  EXPECT_TRUE(match.MatchFound);
  EXPECT_TRUE(cursor.empty());
  std::span<const uint8_t> old_cursor(match_flat);
  match.ReadFromOutput(&kPeer6, old_cursor);
  EXPECT_FALSE(match.MatchFound) << "before 7.10 the vault sends no answer";
  EXPECT_EQ(old_cursor.size(), 1u);

  const Bytes counter_flat = {0x01, 0, 0, 0, 0, 0, 0, 0x80};
  std::span<const uint8_t> counter_cursor(counter_flat);
  SNBGFileSizeChangesCounter counter;
  counter.ReadFromOutput(&kPeer6, counter_cursor);
  EXPECT_EQ(counter.FileSizeChangesCounter, INT64_MIN + 1);
  EXPECT_NE(Dump(counter, true).find(">-9223372036854775807</Field>"), std::string::npos);

  AccountMetadataItemOutputNG item;
  item.m_Value.Value().AssignUTF8("cost-center=7");
  EXPECT_STREQ(ReadOne<SNBGAccountMetadataItem>(item, kPeer12).Value.GetUTF8(), "cost-center=7");

  SessionMetadataOutputNG session;
  session.m_SessionUUID.Value().AssignUTF8("0f8e");
  session.m_RiskScore.SetValue(87);
  session.m_IncidentDetails.Value().AssignUTF8("odd hours");
  const SNBGSessionMetadata metadata = ReadOne<SNBGSessionMetadata>(session, kPeer12);
  EXPECT_EQ(metadata.RiskScore, 87);
  EXPECT_STREQ(const_cast<CNBGI18NString&>(metadata.IncidentDetails).GetUTF8(), "odd hours");
}

TEST_F(FileBlockRecordsTest, StatisticsDumpCopyAndBrief) {
  SNBGFindFilesStatsList list;
  auto* files = new SNBGFilesStat;
  files->SafeName = "Payroll";
  files->i64FoundFilesSum = 3;
  list.FilesStats.push_back(files);
  auto* category = new SNBGCategoriesStat;
  category->CategoryId = 4294967295u;
  category->CategoryValue = "a<b";
  list.CategoriesStats.push_back(category);
  const std::string full = Dump(list, false);
  EXPECT_EQ(full.find("<Fields>\n\t\t<List>"), std::string::npos) << "a list record has no Fields";
  EXPECT_NE(full.find("<Field Name=\"CategoryId\" Type=\"DWORD\">-1</Field>"), std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"CategoryValue\" Type=\"icString\">a&lt;b</Field>"),
            std::string::npos);
  EXPECT_LT(full.find("End of FilesStats list"), full.find("End of CategoriesStats list"));
  EXPECT_EQ(Dump(list, true).find("CategoryId"), std::string::npos);

  SNBGFindFilesStatsList copy;
  copy = list;
  ASSERT_EQ(copy.FilesStats.size(), 1u);
  EXPECT_NE(copy.FilesStats[0], files);
  EXPECT_TRUE(copy.FilesStats[0]->IsEqualTo(*files));
  EXPECT_FALSE(copy.IsEqualTo(list)) << "lists compare element pointers";
}

}  // namespace
