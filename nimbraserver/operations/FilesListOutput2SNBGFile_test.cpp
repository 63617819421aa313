#include "nimbraserver/operations/FilesListOutput2SNBGFile.h"

#include <gtest/gtest.h>

#include <string>

#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "records/RecordsTestSupport.h"

namespace {

using records_test::Bytes;
using records_test::FlatOf;

constexpr BINVERSIONINFO kPeer12 = {12, 1, 0, 0};

class FilesListConversionTest : public records_test::ReplyReadersTest {};

Bytes FilesListRecord(const char* name) {
  FilesListOutputNG reply;
  reply.m_FileName.Value().AssignUTF8(name);
  return FlatOf(reply, kPeer12);
}

// The root, folder and file entries, under a given folder and without one, in both states of
// the readers' Unicode switch.
TEST_F(FilesListConversionTest, RootFolderAndFileEntries) {
  const struct {
    const char* entry;
    const char* folder;
    const char* path;
    const char* name;
  } cases[] = {
      {"Root\\", "Root\\A\\", "", "Root"},
      {"root\\", "Root\\", "", "Root"},
      {"Root\\A\\B\\", "Root\\X\\", "Root\\A", "B"},
      {"report.pdf", "Root\\A\\", "Root\\A", "report.pdf"},
      {"\\A", "Root\\", "Root", "\\A"},
      {"plain", "\\", "", "plain"},
  };
  for (const bool unicode_only : {true, false}) {
    SetRecordsUnicodeOnly(unicode_only);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.entry) + (unicode_only ? " unicode" : " narrow"));
      const Bytes flat = FilesListRecord(c.entry);
      SNBGFile file;
      FilesListOutput2SNBGFile(&kPeer12, flat, "Payroll", c.folder, file);
      EXPECT_STREQ(file.Path.Cstr(), c.path);
      EXPECT_STREQ(file.FileNameNarrow.Cstr(), c.name);
      EXPECT_STREQ(file.FileName.GetAscii(), c.name);
      EXPECT_STREQ(file.SafeName.Cstr(), "Payroll");
    }
  }
}

// A found file names its safe and folder after the file fields.
TEST_F(FilesListConversionTest, AFoundFileBringsItsSafeAndFolder) {
  FindFilesListOutputNG reply;
  reply.m_FileName.Value().AssignUTF8("plan.doc");
  reply.m_SafeName.Value().AssignUTF8("Projects");
  reply.m_FolderName.Value().AssignUTF8("Root\\2026\\");
  const Bytes flat = FlatOf(reply, kPeer12);
  SNBGFile file;
  FilesListOutput2SNBGFile(&kPeer12, flat, nullptr, nullptr, file);
  EXPECT_STREQ(file.SafeName.Cstr(), "Projects");
  EXPECT_STREQ(file.Path.Cstr(), "Root\\2026");
  EXPECT_STREQ(file.FileNameNarrow.Cstr(), "plan.doc");
}

TEST_F(FilesListConversionTest, BadEntriesFail) {
  SNBGFile file;
  const Bytes single = FilesListRecord("A\\");
  EXPECT_THROW(FilesListOutput2SNBGFile(&kPeer12, single, "S", "Root", file),
               CNBGExceptionAssertion);
  // A record cut short is read no further than its bytes.
  Bytes cut = FilesListRecord("report.pdf");
  cut.resize(cut.size() / 2);
  EXPECT_ANY_THROW(FilesListOutput2SNBGFile(&kPeer12, cut, "S", "Root", file));
}

}  // namespace
