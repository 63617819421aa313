#include "qelglbl/requests/uxrsserv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "keywords/KeywordRegistry.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "platform/nbos_file.h"
#include "platform/nbos_memory.h"
#include "qelglbl/transport/QelMessages.h"

namespace {

class ServiceCallTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    PrecomputeKeywordNumberTexts();
    Comm_server_block::Reset(&block_);
    block_.UserNameI18N.AssignAscii("admin");
    block_.szSeparator[0] = '\xFD';
  }
  std::string Trace(const std::string& text, bool in_bundle = false) {
    char line[kServiceTraceLineSize];
    return LogServiceCall(text.c_str(), &block_, in_bundle, line, sizeof(line));
  }
  Comm_server_block block_;
};

TEST_F(ServiceCallTest, TraceLineShowsTheServiceAndFirstParameterWithSecretsMasked) {
  const std::string head = "Service call by User: admin (Bundle=no) Parm: ServiceName=";
  const struct {
    const char* what;
    std::string text;
    std::string line;
  } kCases[] = {
      {"a password",
       "0=Logon\xFD"
       "65=secret\xFD",
       head + "Logon\xFDPassword=*\xFD"},
      {"a token whose number has a second name",
       "0=Reset\xFD"
       "365=tok\xFD",
       ""},
      {"a plain value",
       "0=ListSafes\xFD"
       "1=mysafe\xFD"
       "65=later\xFD",
       head + "ListSafes\xFDSafeName=mysafe\xFD"},
      {"the new separator",
       "0=ListSafes\x1F"
       "1=s\x1F",
       head + "ListSafes\xFDSafeName=s\xFD"},
      {"an unknown keyword",
       "0=ListSafes\xFD"
       "990=x\xFD",
       "UXRSServ received an unknown keyword id (990) in service ListSafes"},
      {"a pair without its separator",
       "0=ListSafes\xFD"
       "1=s",
       "UXRSServ received an invalid service call for ListSafes"},
      {"a pair without =", "0ListSafes\xFD",
       "UXRSServ received an invalid service call for "
       "Unknown service"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string line = Trace(c.text);
    if (c.line.empty()) {
      EXPECT_NE(line.find("=*\xFD"), std::string::npos) << line;
      EXPECT_EQ(line.find("tok"), std::string::npos) << line;
    } else {
      EXPECT_EQ(line, c.line);
    }
  }
  EXPECT_EQ(Trace("0=X\xFD", true),
            "Service call by User: admin (Bundle=yes) Parm: ServiceName=X\xFD");
}

TEST_F(ServiceCallTest, ASessionIsNeededBeforeAnyRequestButLogon) {
  UXRSRequestContext context;
  context.pBlock = &block_;
  UXRSServiceOutput output;
  InitServiceOutput(&output);
  // A block whose parent has no seal fails although it has one of its own.
  Comm_server_block parent;
  Comm_server_block::Reset(&parent);
  block_.pParentBlock = &parent;
  block_.pSeal = reinterpret_cast<ISymmetricSeal*>(&parent);  // only tested for null
  EXPECT_EQ(
      UXRSServ(&context, nullptr, "0=ListSafes\xFD", 0, &output, nullptr, nullptr, 20, nullptr),
      -1);
  EXPECT_STREQ(block_.szErrorText, "QELCM062S Communication error (Diagnostic information: 562)\n");
  block_.pSeal = nullptr;
  block_.pParentBlock = nullptr;
  // Logon goes ahead without a seal (and fails here only because no address was resolved).
  EXPECT_NE(UXRSServ(&context, nullptr, "0=Logon\xFD", 0, &output, nullptr, nullptr, 1, nullptr),
            0);
  EXPECT_STREQ(block_.szErrorText, "QELCM024S Communication error (Diagnostic information: 524)\n");
  EXPECT_EQ(output.pBuffer, nullptr);
}

TEST_F(ServiceCallTest, AUserNameTooLongForTheFrameIsRefusedBeforeAnythingIsSent) {
  UXRSRequestContext context;
  context.pBlock = &block_;
  UXRSServiceOutput output;
  InitServiceOutput(&output);
  block_.pSeal = reinterpret_cast<ISymmetricSeal*>(&block_);  // only tested for null
  block_.UserNameI18N.AssignAscii(std::string(129, 'u').c_str());
  EXPECT_EQ(
      UXRSServ(&context, nullptr, "0=ListSafes\xFD", 0, &output, nullptr, nullptr, 20, nullptr),
      -1);
  EXPECT_STREQ(block_.szErrorText,
               "\nInput parameter [UserName] value exceeds its maximum allowed length [128]");
  block_.pSeal = nullptr;
}

TEST_F(ServiceCallTest, OutputsFreeTheirBufferAndTransferFilesAreWiped) {
  UXRSServiceOutput output;
  InitServiceOutput(&output);
  output.pBuffer = nbos_tagged_alloc(32, "DBPRCEND");
  output.uDataLength = 32;
  EXPECT_EQ(FreeServiceOutput(&output), 1);  // no free function: the standard release
  EXPECT_EQ(output.pBuffer, nullptr);
  EXPECT_EQ(output.uDataLength, 0u);

  char path[] = "/tmp/uxrsservXXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::write(fd, "partial", 7);
  ::close(fd);
  const std::string resume = std::string(path) + "md.tmp";
  std::FILE* f = std::fopen(resume.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("resume", f);
  std::fclose(f);
  WipeTransferFiles(path);
  EXPECT_FALSE(nbos_path_exists(path));
  EXPECT_FALSE(nbos_path_exists(resume.c_str()));
  WipeTransferFiles(path);  // nothing left: nothing happens
}

}  // namespace
