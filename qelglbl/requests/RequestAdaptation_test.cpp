#include "qelglbl/requests/RequestAdaptation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr BINVERSIONINFO V(uint16_t major, uint16_t minor) { return {major, minor, 0, 0}; }
constexpr BINVERSIONINFO kClient = {12, 2, 0, 70};

// A request body: 16 ticket bytes, the text, its NUL.
std::vector<uint8_t> Body(const std::string& text) {
  std::vector<uint8_t> body(kRequestTicketSize + text.size() + 1, 0);
  std::fill_n(body.begin(), kRequestTicketSize, 0x77);
  std::copy(text.begin(), text.end(), body.begin() + kRequestTicketSize);
  return body;
}

std::string Text(const std::vector<std::string>& pairs) {
  std::string text;
  for (const std::string& pair : pairs) {
    text += pair;
    text += '\xFD';
  }
  return text;
}

int Adapt(int code, const std::string& text, BINVERSIONINFO vault) {
  std::vector<uint8_t> source = Body(text);
  std::vector<uint8_t> destination(source.size() + 1, 0xEE);
  return AdaptRequestToVaultVersion(code, source, &kClient, &vault, destination);
}

TEST(RequestAdaptationTest, RequestsAnOldVaultWouldMisreadAreRefused) {
  const struct {
    const char* what;
    int code;
    std::string text;
    BINVERSIONINFO vault;
    int result;
  } kCases[] = {
      {"template user to 3.60", 3, Text({"0=AddUser", "1=bob", "129=Yes"}), V(3, 60), 1},
      {"template user to 4.0", 3, Text({"0=AddUser", "1=bob", "129=Yes"}), V(4, 0), 0},
      {"no template to 3.60", 3, Text({"0=AddUser", "1=bob", "129=N"}), V(3, 60), 0},
      {"no template to 4.0", 5, Text({"0=UpdUser", "1=bob", "129=N"}), V(4, 0), 0},
      // The first TemplateUser pair decides.
      {"first pair decides", 5, Text({"0=UpdUser", "129=N", "129=Y"}), V(3, 60), 0},
      {"external group to 3.10", 97, Text({"0=UpdGroupServ", "1=g", "203=cn=x"}), V(3, 10), 1},
      {"external group to 4.0", 96, Text({"0=AddGroupServ", "1=g", "203=cn=x"}), V(4, 0), 0},
      {"empty external group", 97, Text({"0=UpdGroupServ", "1=g", "203="}), V(3, 10), 0},
      {"no external group", 97, Text({"0=UpdGroupServ", "1=g"}), V(3, 10), 0},
      {"unconfirmed to 3.10", 50, Text({"0=ConfirmReq", "1=s", "2=7", "3=n"}), V(3, 10), 2},
      {"unconfirmed to 3.50", 50, Text({"0=ConfirmReq", "1=s", "2=7", "3=n"}), V(3, 50), 0},
      {"confirmed to 3.10", 50, Text({"0=ConfirmReq", "1=s", "2=7", "3=Y"}), V(3, 10), 0},
      // Outside 3..247 nothing is refused, whatever the text holds.
      {"code outside the range", 250, Text({"0=AddUser", "129=Y"}), V(3, 0), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Adapt(c.code, c.text, c.vault), c.result);
  }
}

TEST(RequestAdaptationTest, OldestProtocolGetsItsServiceKeyInTheRequestItself) {
  const std::string text = Text({"0=ListSafes", "1=x"});
  std::vector<uint8_t> source = Body(text);
  std::vector<uint8_t> destination(source.size() + 1, 0xEE);
  const BINVERSIONINFO v141 = {1, 41, 3, 9};  // any build of 1.41
  ASSERT_EQ(AdaptRequestToVaultVersion(20, source, &kClient, &v141, destination), 0);
  EXPECT_EQ(source[kRequestTicketSize], 'S') << "a request sent again keeps the key";
  EXPECT_EQ(destination[kRequestTicketSize], 'S');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(destination.data()) + kRequestTicketSize + 1),
            text.substr(1));
  EXPECT_EQ(destination.back(), 0) << "zero-filled after the NUL";
  EXPECT_EQ(destination[0], 0x77) << "the ticket is copied";

  std::vector<uint8_t> other = Body(text);
  const BINVERSIONINFO v150 = V(1, 50);
  ASSERT_EQ(AdaptRequestToVaultVersion(20, other, &kClient, &v150, destination), 0);
  EXPECT_EQ(other[kRequestTicketSize], '0');
}

TEST(RequestAdaptationTest, ElementSizesFollowTheVaultVersion) {
  const std::string hundred(100, 'a');
  const std::string group = Text({"0=UpdGroupServ", "1=g"});
  const struct {
    const char* what;
    int code;
    std::string text;
    BINVERSIONINFO vault;
    uint32_t body;  // the element less its 41 bytes of header and spare byte
  } kCases[] = {
      {"AddUser to 3.10", 3, hundred, V(3, 10), 317},
      {"AddUser to 3.50", 3, hundred, V(3, 50), 117},
      {"UpdUser to 3.10", 5, hundred, V(3, 10), 317},
      {"UpdGroupServ to 1.41", 97, group, V(1, 41), 16 + static_cast<uint32_t>(group.size())},
      {"UpdGroupServ to 1.50", 97, group, V(1, 50), 17 + static_cast<uint32_t>(group.size())},
      {"other request to 1.41", 20, group, V(1, 41), 17 + static_cast<uint32_t>(group.size())},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> body = Body(c.text);
    uint32_t size = 0;
    ASSERT_EQ(AdaptedRequestSize(c.code, body, &kClient, &c.vault, &size), 0);
    EXPECT_EQ(size - kRequestElementOverhead, c.body);
    const bool needs = RequestNeedsAdaptation(c.code, &kClient, &c.vault) != 0;
    EXPECT_EQ(needs, c.body != 17 + c.text.size());
  }
}

TEST(RequestAdaptationTest, BodyWithoutTerminatorOrRoomIsRefused) {
  std::vector<uint8_t> source(kRequestTicketSize + 4, 'x');  // no NUL
  std::vector<uint8_t> destination(64);
  const BINVERSIONINFO vault = V(10, 0);
  uint32_t size = 0;
  EXPECT_EQ(AdaptedRequestSize(3, source, &kClient, &vault, &size), -1);
  EXPECT_EQ(AdaptRequestToVaultVersion(3, source, &kClient, &vault, destination), kAdaptMalformed);
  std::vector<uint8_t> good = Body("0=X\xFD");
  std::vector<uint8_t> small(good.size() - 1);
  EXPECT_EQ(AdaptRequestToVaultVersion(3, good, &kClient, &vault, small), kAdaptMalformed);
}

}  // namespace
