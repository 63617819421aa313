#include "nimbrageneric/parms/CNBGParmsDescriptor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ParmsTestUtil.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/parms/CNBGParmVals.h"
#include "nimbrageneric/parms/CNBGParmsStreamFile.h"

namespace {

using parms_test::CodeOf;
using parms_test::MakeStream;
using parms_test::ReadBytes;
using parms_test::TempDir;
using parms_test::WriteBytes;

// Loads |text| as a file under |schema|; the stream is kept for the test's reads.
class SchemaTest : public ::testing::Test {
 protected:
  SchemaTest() : m_schema("Vault.conf") {}

  CNBGParmsStreamFile& Load(const std::string& text, bool strict = true) {
    WriteBytes(Path(), text);
    m_stream = MakeStream(Path(), strict);
    m_stream->SetDescriptor(&m_schema);
    m_stream->Load();
    return *m_stream;
  }
  // The code that loading and validating |text| raises, -1 for none.
  int CodeOfFile(const std::string& text, std::string* out_reason = nullptr, bool strict = true) {
    return CodeOf(
        [&] {
          Load(text, strict);
          m_stream->Validate();
        },
        out_reason);
  }
  std::string Path() const { return m_dir.File("v.conf"); }

  TempDir m_dir;
  CNBGParmsDescriptor m_schema;
  std::unique_ptr<CNBGParmsStreamFile> m_stream;
};

TEST_F(SchemaTest, NumericLimitsAndDefaults) {
  m_schema.AddNumericParm("Port", false, 1, 65535, 1858);
  m_schema.AddStringParm("Name", false);
  Load("Name=x\n").Validate();
  int32_t port = 0;
  EXPECT_EQ(m_stream->GetNumericValue("\\Port", port), 0);
  EXPECT_EQ(port, 1858);
  EXPECT_TRUE(m_stream->FindParm("\\Port")->IsDefaulted());
  m_stream->Save();
  EXPECT_EQ(ReadBytes(Path()), "Name=x\r\n");  // the default is not written back

  const struct {
    const char* value;
    int code;  // -1: accepted
  } kCases[] = {
      {"1", -1},
      {"65535", -1},
      {"0", kParmsErrOutOfRange},
      {"65536", kParmsErrOutOfRange},
      {"99999999999999", kParmsErrOutOfRange},  // saturates, so still out of range
      {"12a", kParmsErrNotNumeric},
      {"-1", kParmsErrNotNumeric},  // schemas never admit a sign
      {"\"1 2\"", kParmsErrNotNumeric},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(CodeOfFile(std::string("Port=") + c.value + "\n"), c.code);
  }
  std::string reason;
  CodeOfFile("# x\nPort=2,0\n", &reason);
  EXPECT_EQ(reason, "Parms file [" + Path() +
                        "] line [2]: Parameter <Port> mustn't contain more "
                        "than one value");
  CodeOfFile("Port=0\n", &reason);
  EXPECT_EQ(reason, "Parms file [" + Path() +
                        "] line [1]: Parameter <Port> 1st value must be in range (1 - 65535)");
}

TEST_F(SchemaTest, ChangingANumberIsReadBackAndChecked) {
  m_schema.AddNumericParm("Port", false, 1, 65535, 1858);
  Load("Port=80\n").Validate();
  m_stream->SetStringValue("\\port", 1, "2000", false);
  int32_t port = 0;
  EXPECT_EQ(m_stream->GetNumericValue("\\Port", port), 0);
  EXPECT_EQ(port, 2000);
  EXPECT_EQ(CodeOf([&] { m_stream->SetStringValue("\\Port", 1, "70000", false); }),
            kParmsErrOutOfRange);
  EXPECT_EQ(m_stream->GetNumericValue("\\Port", port), CNBGParmValue::kNoUsableValue);
  // An invalid entry is not written.
  m_stream->Save();
  EXPECT_EQ(ReadBytes(Path()), "");
}

TEST_F(SchemaTest, YesNoWordsAndChoices) {
  m_schema.AddYesNoParm("A", false, false);
  m_schema.AddYesNoParm("B", false, false);
  m_schema.AddYesNoParm("C", false, true);
  CNBGParmChoiceAttr* mode = m_schema.AddChoiceParm("Mode", false, "Direct,,Proxy");
  Load("A=yes\nB=YES\nC=No\nMode=proxy\n").Validate();
  bool flag = false;
  EXPECT_EQ(m_stream->GetYesNoValue("\\A", flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(m_stream->GetYesNoValue("\\B", flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(m_stream->GetYesNoValue("\\C", flag), 0);
  EXPECT_FALSE(flag);
  EXPECT_FALSE(mode->IsChoice(""));  // the empty segment never matches
  EXPECT_TRUE(mode->IsChoice("DIRECT"));
  EXPECT_FALSE(mode->IsChoice("Direct "));

  m_stream->SetYesNoValue("\\C", 1, true, false);
  EXPECT_EQ(m_stream->GetYesNoValue("\\C", flag), 0);
  EXPECT_TRUE(flag);

  std::string reason;
  EXPECT_EQ(CodeOfFile("A=Y\n", &reason), kParmsErrNotAChoice);
  EXPECT_EQ(reason, "Parms file [" + Path() +
                        "] line [1]: Parameter <A> 1st value must be one of the following: Yes,No");
  EXPECT_EQ(CodeOfFile("Mode=Other\n", &reason), kParmsErrNotAChoice);
  EXPECT_NE(reason.find("one of the following: Direct,,Proxy"), std::string::npos);
}

TEST_F(SchemaTest, StringLimitsInTheirOrder) {
  CNBGParmStringAttr* name = m_schema.AddStringParm("Name", false);
  name->SetMaxValues(2);
  name->SetMaxLength(255);
  name->SetIllegalChars("*?");
  const struct {
    std::string value;
    int code;
  } kCases[] = {
      {std::string(255, 'n'), -1},
      {std::string(256, 'n'), kParmsErrTooLong},
      {std::string(256, '*'), kParmsErrTooLong},  // length is checked first
      {"a*b", kParmsErrIllegalChars},
      {"\"a? b\"", kParmsErrIllegalChars},  // illegal characters before blanks
      {"\"a b\"", kParmsErrBlanks},
      {"\"a b,c\"", kParmsErrBlanks},  // blanks before commas
      {"\"a,b\"", kParmsErrCommas},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(CodeOfFile("Name=" + c.value + "\n"), c.code);
  }
  std::string reason;
  CodeOfFile("Name=x," + std::string(256, 'n') + "\n", &reason);
  EXPECT_NE(reason.find("Parameter <Name> 2nd value mustn't contain more than 255 characters"),
            std::string::npos)
      << reason;
}

TEST_F(SchemaTest, NumberOfValues) {
  m_schema.AddStringParm("One", false);
  m_schema.AddStringParm("Many", false)->SetMaxValues(32);
  EXPECT_EQ(CodeOfFile("One=a,b\n"), kParmsErrMoreThanOneValue);
  std::string list = "v";
  for (int i = 1; i < 32; ++i) {
    list += ",v";
  }
  EXPECT_EQ(CodeOfFile("Many=" + list + "\n"), -1);
  std::string reason;
  EXPECT_EQ(CodeOfFile("Many=" + list + ",v\n", &reason), kParmsErrTooManyValues);
  EXPECT_NE(reason.find("Parameter <Many> mustn't contain more than 32 values"), std::string::npos);
}

TEST_F(SchemaTest, UnknownParametersStrictAndNot) {
  m_schema.AddStringParm("Known", false);
  std::string reason;
  EXPECT_EQ(CodeOfFile("Known=1\nExtra=2\n", &reason), kParmsErrUnknownParameter);
  EXPECT_EQ(reason,
            "Parms file [" + Path() + "] line [2]: Parameter <Extra> is unknown or obsolete");

  CNBGError& error = CNBGError::Current();
  error.Clear();
  EXPECT_EQ(CodeOfFile("Known=1\nExtra=2\n", nullptr, /*strict=*/false), -1);
  ASSERT_EQ(error.GetCount(), 1u);
  EXPECT_EQ(error.GetLastErrorNumber(), 2422002);
  EXPECT_EQ(std::string(error.GetLastErrorText().Cstr()),
            "NBSPR002W Unknown parameter Extra (Location:" + Path() + ":2)");
  error.Clear();
  MuscleString text;
  EXPECT_EQ(m_stream->GetStringValue("\\Extra", text), 0);
  EXPECT_STREQ(text.Cstr(), "2");
  m_stream->Save();
  EXPECT_EQ(ReadBytes(Path()), "Known=1\r\nExtra=2\r\n");
}

TEST_F(SchemaTest, SectionsMustBeKnown) {
  auto* proxy = new CNBGParmsDescriptor("Vault.conf", "Proxy", kParmsSectionNamed);
  proxy->AddStringParm("Address", false);
  m_schema.AddSection(proxy);
  std::string reason;
  EXPECT_EQ(CodeOfFile("[proxy]\nAddress=a\n\n[Other]\n", &reason), kParmsErrUnknownSection);
  EXPECT_EQ(reason, "Parms file [" + Path() + "] line [4]: Section [Other] is not recognized");

  auto* any = new CNBGParmsDescriptor("Vault.conf", "", kParmsSectionAny);
  any->AddNumericParm("Weight", false, 0, 9);
  m_schema.AddSection(any);
  EXPECT_EQ(CodeOfFile("[Proxy]\nAddress=a\n[Other]\nWeight=4\n[Third]\n"), -1);
  int32_t weight = 0;
  EXPECT_EQ(m_stream->GetNumericValue("\\Other\\Weight", weight), 0);
  EXPECT_EQ(weight, 4);
  // Proxy came first in the schema, so it keeps its own node.
  EXPECT_EQ(CodeOfFile("[Proxy]\nWeight=4\n"), kParmsErrUnknownParameter);
}

TEST_F(SchemaTest, MandatoryParametersAndSections) {
  m_schema.AddStringParm("VaultName", true);
  auto* agent = new CNBGParmsDescriptor("Vault.conf", "Agent", kParmsSectionNamed);
  agent->AddStringParm("Pipe", true);
  m_schema.AddSection(agent);
  EXPECT_TRUE(m_schema.IsMandatory());

  std::string reason;
  EXPECT_EQ(CodeOfFile("# no name\n[Agent]\nPipe=p\n", &reason), kParmsErrMandatoryParmMissing);
  // The line is the number of lines the load read.
  EXPECT_EQ(reason, "Parms file [" + Path() +
                        "] line [3]: Section []: Mandatory parameter <VaultName> is missing");
  EXPECT_EQ(CodeOfFile("VaultName=v\n", &reason), kParmsErrMandatorySectionMissing);
  EXPECT_EQ(reason, "Parms file [" + Path() +
                        "] line [1]: Section [Agent] which contains mandatory parameters is "
                        "missing");
  EXPECT_EQ(CodeOfFile("VaultName=v\n[Agent]\n", &reason), kParmsErrMandatoryParmMissing);
  EXPECT_EQ(CodeOfFile("VaultName=v\n[AGENT]\npipe=p\n"), -1);
  EXPECT_TRUE(m_stream->IsValid());
}

TEST_F(SchemaTest, TypedReadsAnswerTheirStatus) {
  m_schema.AddNumericParm("Port", false, 1, 9);
  m_schema.AddIPParm("Host", false, false)->SetMaxValues(2);
  m_schema.AddStringParm("Name", false);
  Load("Port=5\nHost=10.0.0.1,10.0.0.2\nName=x\n");
  int32_t number = 0;
  EXPECT_EQ(m_stream->GetNumericValue("\\Port", number), CNBGParmValue::kNoUsableValue)
      << "not validated yet";
  m_stream->Validate();
  EXPECT_EQ(m_stream->GetNumericValue("\\Port", number), 0);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(m_stream->GetNumericValue("\\Missing", number), CNBGParmsStream::kNoSuchParm);
  // A read of another kind than the entry's has no usable value.
  EXPECT_EQ(m_stream->GetNumericValue("\\Name", number), CNBGParmValue::kNoUsableValue);
  bool flag = false;
  EXPECT_EQ(m_stream->GetYesNoValue("\\Port", flag), CNBGParmValue::kNoUsableValue);

  const auto* host = dynamic_cast<const CNBGParmIPValue*>(m_stream->FindParm("\\Host"));
  ASSERT_NE(host, nullptr);
  CNBGIP ip;
  EXPECT_EQ(host->GetIP(2, ip), 0);
  EXPECT_EQ(ip.GetOctets(), (std::vector<int32_t>{10, 0, 0, 2}));
  EXPECT_EQ(host->GetIP(3, ip), CNBGParmValue::kNoSuchIndex);
  EXPECT_EQ(host->GetIP(0, ip), CNBGParmValue::kNoSuchIndex);

  std::string reason;
  EXPECT_EQ(CodeOfFile("Host=srv.north\n", &reason), kParmsErrBadIP);
  EXPECT_NE(reason.find("Parameter <Host> 1st IP address is illegal"), std::string::npos);
}

TEST(CNBGParmsDescriptorTest, LookupsAndDefaults) {
  CNBGParmsDescriptor schema("Vault.conf");
  CNBGParmStringAttr* first = schema.AddStringParm("Key", false, "d");
  schema.AddStringParm("KEY", false);  // duplicates are accepted; the first is found
  EXPECT_EQ(schema.FindParmAttr("key"), first);
  EXPECT_EQ(first->GetOrdinal(), 1);
  EXPECT_EQ(schema.FindParmAttr("other"), nullptr);
  MuscleString text;
  EXPECT_EQ(first->GetDefaultText(text), 0);
  EXPECT_STREQ(text.Cstr(), "d");
  EXPECT_EQ(CodeOf([&] { schema.AddNumericParm("N", false, 0, 1)->GetDefaultText(text); }),
            kParmsErrNoDefault);
  CNBGParmNumericAttr* negative = schema.AddNumericParm("Neg", false, -10, 10, -5);
  EXPECT_EQ(negative->GetDefaultText(text), 0);
  EXPECT_STREQ(text.Cstr(), "-5");
  EXPECT_FALSE(schema.IsMandatory());

  auto* named = new CNBGParmsDescriptor("Vault.conf", "Named", kParmsSectionNamedAlt);
  schema.AddSection(named);
  EXPECT_EQ(schema.FindSection("NAMED"), named);
  EXPECT_EQ(schema.FindSection("Other"), nullptr);
  EXPECT_EQ(schema.FindSection(""), nullptr);
}

TEST(CNBGParmsDescriptorTest, SignedNumbers) {
  // Schemas never set the signed flag; an attribute made by hand shows what it would accept.
  CNBGParmNumericAttr attr("Offset", 1, false, -100, 100, /*is_signed=*/true);
  const struct {
    const char* text;
    int code;
    int32_t number;
  } kCases[] = {{"-100", -1, -100},
                {"42", -1, 42},
                {"-101", kParmsErrOutOfRange, 0},
                {"--1", kParmsErrNotSignedNumeric, 0},
                {"4-", kParmsErrNotSignedNumeric, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    CNBGParmNumericValue entry(nullptr, "Offset", &attr);
    entry.AddText(c.text);
    EXPECT_EQ(CodeOf([&] { entry.Validate(); }), c.code);
    int32_t number = 0;
    if (c.code == -1) {
      EXPECT_EQ(entry.GetNumber(1, number), 0);
      EXPECT_EQ(number, c.number);
    }
  }
}

}  // namespace
