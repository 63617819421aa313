#include "nimbrageneric/parms/CNBGParmsStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ParmsTestUtil.h"
#include "nimbrageneric/parms/CNBGParmVals.h"
#include "nimbrageneric/parms/CNBGParmsDescriptor.h"
#include "nimbrageneric/parms/CNBGParmsStreamFile.h"

namespace {

using parms_test::CodeOf;
using parms_test::MakeStream;
using parms_test::ReadBytes;
using parms_test::TempDir;
using parms_test::WriteBytes;

class PathTest : public ::testing::Test {
 protected:
  PathTest() : m_schema("CredFileFromFactory") {
    m_schema.AddNumericParm("Number", false, 0, 100);
    auto* section = new CNBGParmsDescriptor("CredFileFromFactory", "Sec", kParmsSectionNamed);
    CNBGParmStringAttr* key = section->AddStringParm("Key", false);
    key->SetMaxValues(2);
    key->AllowBlanks();
    m_schema.AddSection(section);
    WriteBytes(Path(), "Key=root\nKey=second\nNumber=7\n[Sec]\nKey=a,b\n");
    m_stream = MakeStream(Path(), false);
    m_stream->SetDescriptor(&m_schema);
    m_stream->Load();
    m_stream->Validate();
  }
  std::string Path() const { return m_dir.File("p.cred"); }

  TempDir m_dir;
  CNBGParmsDescriptor m_schema;
  std::unique_ptr<CNBGParmsStreamFile> m_stream;
};

TEST_F(PathTest, PathsNameRootAndSectionParameters) {
  MuscleString text;
  EXPECT_EQ(m_stream->GetStringValue("\\KEY", text), 0);
  EXPECT_STREQ(text.Cstr(), "root");  // of two entries with one name the first wins
  EXPECT_EQ(m_stream->GetStringValue("\\sec\\key", text), 0);
  EXPECT_STREQ(text.Cstr(), "a");

  CNBGParmsSection* section = nullptr;
  Stringic last;
  uint32_t index = 99;
  EXPECT_NE(m_stream->LocateParm("\\Number", section, last, index), nullptr);
  EXPECT_EQ(section, &m_stream->GetRoot());
  EXPECT_EQ(index, 2u);
  // A missing entry still reports where it would go.
  EXPECT_EQ(m_stream->LocateParm("\\Sec\\New", section, last, index), nullptr);
  ASSERT_NE(section, nullptr);
  EXPECT_STREQ(section->GetName().Cstr(), "Sec");
  EXPECT_STREQ(last.Cstr(), "New");

  // Malformed paths name nothing and no section.
  for (const char* path : {"", "\\", "Key", "Sec\\Key", "\\Sec\\", "\\\\Key", "\\No\\Key"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(m_stream->GetStringValue(path, text), CNBGParmsStream::kNoSuchParm);
    EXPECT_EQ(m_stream->LocateParm(path, section, last, index), nullptr);
    EXPECT_EQ(section, nullptr);
    EXPECT_EQ(CodeOf([&] { m_stream->SetStringValue(path, 1, "v", true); }),
              kParmsErrUpdateNoSection);
  }
}

TEST_F(PathTest, ChangesAndTheirFailures) {
  std::string reason;
  EXPECT_EQ(CodeOf([&] { m_stream->SetStringValue("\\New", 1, "v", false); }, &reason),
            kParmsErrUpdateNoParm);
  EXPECT_EQ(reason,
            "Failed updating parameter [\\New] in file [" + Path() + "], parameter does not exist");
  // A value cannot be appended through an index.
  EXPECT_EQ(CodeOf([&] { m_stream->SetStringValue("\\Number", 2, "8", false); }), kParmsErrUnknown);
  EXPECT_EQ(CodeOf([&] { m_stream->SetStringValue("\\Number", 0, "8", false); }), kParmsErrUnknown);

  m_stream->SetStringValue("\\Sec\\Key", 2, "c d", false);
  m_stream->SetStringValue("\\Sec\\Added", 1, "new", true);
  EXPECT_EQ(m_stream->RemoveParm("\\Number"), 0);
  EXPECT_EQ(m_stream->RemoveParm("\\Number\\"), -1);
  EXPECT_EQ(m_stream->RemoveParm("\\Missing"), -1);
  EXPECT_EQ(m_stream->FindParm("\\Number"), nullptr);
  m_stream->Save();
  EXPECT_EQ(ReadBytes(Path()), "Key=root\r\nKey=second\r\n[Sec]\r\nKey=a,\"c d\"\r\nAdded=new\r\n");
}

TEST_F(PathTest, KnownParametersGetTheirKindWhenCreated) {
  m_stream->ResetData();
  EXPECT_EQ(m_stream->FindParm("\\Key"), nullptr);
  m_stream->SetStringValue("\\Number", 1, "42", true);
  int32_t number = 0;
  EXPECT_EQ(m_stream->GetNumericValue("\\Number", number), 0);
  EXPECT_EQ(number, 42);
  EXPECT_NE(dynamic_cast<CNBGParmNumericValue*>(m_stream->FindParm("\\Number")), nullptr);
  EXPECT_EQ(CodeOf([&] { m_stream->SetStringValue("\\Number", 1, "x", true); }),
            kParmsErrNotNumeric);

  // Loading again starts from an empty tree.
  m_stream->Load();
  EXPECT_EQ(m_stream->GetRoot().GetEntries().size(), 3u);
  EXPECT_EQ(m_stream->GetRoot().GetSubSections().size(), 1u);
}

}  // namespace
