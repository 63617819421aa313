#include "nimbrageneric/util/CNBGIP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/core/NBGEventLog.h"

namespace {

std::vector<std::string> PartsOf(const CNBGIP& ip) {
  std::vector<std::string> parts;
  for (const Stringic& p : ip.GetParts()) {
    parts.emplace_back(p.Cstr());
  }
  return parts;
}

// Recorded errors are logged; with no log file registered they would go to syslog.
void DiscardEvent(int, int, const char*, const char*) {}

class CNBGIPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_sink_ = nbos_set_report_event_sink(&DiscardEvent);
    CNBGError::Current().Clear();
  }
  void TearDown() override {
    CNBGError::Current().Clear();
    nbos_set_report_event_sink(previous_sink_);
  }

 private:
  NBGEventSink previous_sink_ = nullptr;
};

struct ParseCase {
  const char* text;
  bool host_names_allowed;
  const char* error;  // nullptr: valid
  bool host_name;
  std::vector<int32_t> octets;
  std::vector<std::string> parts;
};

TEST_F(CNBGIPTest, ParseTable) {
  const ParseCase cases[] = {
      {"10.1.2.3", false, nullptr, false, {10, 1, 2, 3}, {"10", "1", "2", "3"}},
      {"10.1.2.3", true, nullptr, false, {10, 1, 2, 3}, {"10", "1", "2", "3"}},
      {"010.001.002.003", false, nullptr, false, {10, 1, 2, 3}, {"010", "001", "002", "003"}},
      {"1..2.3", false, nullptr, false, {1, 0, 2, 3}, {"1", "", "2", "3"}},  // empty part reads 0
      {"1.2.3.", false, "NBSIP002E", false, {}, {}},  // a final dot gives no fourth part
      {"1.2.3.4.5", false, "NBSIP002E", false, {}, {}},
      {"1.2.3", true, "NBSIP002E", false, {}, {}},
      {"", true, "NBSIP002E", false, {}, {}},
      {"srv-a.north", true, nullptr, true, {}, {"srv-a", "north"}},
      {"srv-a.north", false, "NBSIP002E", false, {}, {}},
      {"300.1.1.1", true, nullptr, true, {}, {"300", "1", "1", "1"}},
      {"300.1.1.1", false, "NBSIP002E", false, {}, {}},
      {"99999999999999999999.1.1.1", false, "NBSIP002E", false, {}, {}},  // no overflow to valid
      {"10.0.0.1:80", true, "NBSIP001E", false, {}, {}},
      {"10.0.0.1:80", false, "NBSIP001E", false, {}, {}},
      {"a b", true, "NBSIP001E", false, {}, {}},
      {"host/x", false, "NBSIP001E", false, {}, {}},
      {"10.0.0.*", true, "NBSIP001E", false, {}, {}},  // no wildcards
      {"a,b", true, "NBSIP001E", false, {}, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.host_names_allowed ? " (host names)" : ""));
    CNBGError::Current().Clear();
    CNBGIP ip(Stringic(c.text), c.host_names_allowed);
    EXPECT_EQ(ip.IsValid(), c.error == nullptr);
    EXPECT_EQ(ip.IsHostName(), c.host_name);
    EXPECT_EQ(ip.GetOctets(), c.octets);
    EXPECT_EQ(PartsOf(ip), c.parts);
    EXPECT_STREQ(ip.GetAddress().Cstr(), c.text) << "the text is kept";
    if (c.error != nullptr) {
      EXPECT_EQ(CNBGError::Current().GetLastErrorNumber(), CNBGMessages::CodeToNumber(c.error));
      EXPECT_EQ(ip.Parse(), CNBGMessages::CodeToNumber(c.error)) << "Parse returns the number";
    } else {
      EXPECT_EQ(CNBGError::Current().GetCount(), 0u);
      EXPECT_EQ(ip.Parse(), 0);
    }
  }
}

TEST_F(CNBGIPTest, ErrorTextNamesTheAddress) {
  CNBGIP ip(Stringic("a;b"), true);
  EXPECT_NE(strstr(CNBGError::Current().GetLastErrorText().Cstr(), "[a;b]"), nullptr)
      << CNBGError::Current().GetLastErrorText().Cstr();
}

TEST_F(CNBGIPTest, SetAddressNoLongerAllowsHostNames) {
  CNBGIP ip(Stringic("server0"), true);
  ASSERT_TRUE(ip.IsValid());
  ip.SetAddress("server1");
  EXPECT_FALSE(ip.IsValid());
  EXPECT_EQ(CNBGError::Current().GetLastErrorNumber(), CNBGMessages::CodeToNumber("NBSIP002E"));
  ip.SetAddress("192.168.0.1");
  EXPECT_TRUE(ip.IsValid());
  EXPECT_EQ(ip.GetOctets(), (std::vector<int32_t>{192, 168, 0, 1}));
  ip.SetAddress(nullptr);
  EXPECT_FALSE(ip.IsValid());
  EXPECT_TRUE(ip.GetParts().empty());
}

TEST_F(CNBGIPTest, EqualsIgnoresCaseAndCopiesAreEqual) {
  const CNBGIP a(Stringic("HOST.a"), true);
  const CNBGIP b(Stringic("host.A"), true);
  EXPECT_TRUE(a.Equals(b));
  EXPECT_FALSE(a.Equals(CNBGIP(Stringic("host.b"), true)));
  EXPECT_FALSE(a.Equals(CNBGIP())) << "flags and lists differ";
  CNBGIP copy(a);
  EXPECT_TRUE(copy.Equals(a));
  CNBGIP assigned;
  assigned = a;
  EXPECT_TRUE(assigned.Equals(a));
  assigned.Clear();
  EXPECT_TRUE(assigned.Equals(CNBGIP()));
  EXPECT_TRUE(CNBGIP(true).IsHostName());
}

TEST(NbosFormatIpv4Test, FormatsAndBounds) {
  const uint8_t bytes[4] = {192, 168, 0, 255};
  char text[16];
  EXPECT_EQ(nbos_format_ipv4(bytes, text, sizeof(text)), 1);
  EXPECT_STREQ(text, "192.168.0.255");
  char small[8];
  EXPECT_EQ(nbos_format_ipv4(bytes, small, sizeof(small)), 0);
  EXPECT_STREQ(small, "");
}

}  // namespace
