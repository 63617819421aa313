#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "services/FullImpersonateRequest.h"
#include "services/VaultServiceStubs.h"

namespace {

constexpr char kSeparator[] = "\xFD";

std::unique_ptr<Comm_server_block> NewBlock(const BINVERSIONINFO& version) {
  auto block = std::make_unique<Comm_server_block>();
  Comm_server_block::Reset(block.get());
  std::memcpy(block->szSeparator, kSeparator, 1);
  std::memcpy(block->VaultInfo + kVaultInfoVersionOffset, &version, sizeof version);
  return block;
}

// The value of keyword number |keyword| in |text| (items "N=value" each ended by the
// separator), or none.
std::optional<std::string> ItemOf(const std::string& text, int keyword) {
  const std::string key = std::to_string(keyword) + "=";
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(kSeparator, start);
    const std::string item = text.substr(start, end - start);
    if (item.rfind(key, 0) == 0) {
      return item.substr(key.size());
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return std::nullopt;
}

class UserRequestsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
  }

  CNBGI18NString* Text(const char* utf8) {
    texts_.push_back(std::make_unique<CNBGI18NString>());
    texts_.back()->AssignUTF8(utf8);
    return texts_.back().get();
  }

  std::vector<std::unique_ptr<CNBGI18NString>> texts_;
};

struct Built {
  std::string text;
  std::string service;
  int32_t code = 0;
  std::string masked;
};

template <typename Input>
Built Build(const BINVERSIONINFO& version, const StubServiceInfo& info,
            int (*build)(StubRequestWriter&, Input&), Input& in) {
  auto block = NewBlock(version);
  StubRequestWriter writer(*block, info);
  EXPECT_EQ(build(writer, in), 0);
  writer.EnsureServiceName();
  return {writer.RequestText(), writer.ServiceName(), writer.RequestCode(), writer.MaskedText()};
}

// The values the add-or-update computes, and which keywords each vault version receives. The
// numbers from 220 to 326 go one lower to vaults older than 5.0.
TEST_F(UserRequestsTest, AddAndUpdateSendTheComputedValues) {
  constexpr BINVERSIONINFO k12_1 = {12, 1, 0, 0};
  constexpr BINVERSIONINFO k4_20 = {4, 20, 0, 0};
  constexpr BINVERSIONINFO k4_00 = {4, 0, 0, 0};
  constexpr BINVERSIONINFO k3_50 = {3, 50, 0, 0};
  const struct {
    const char* name;
    BINVERSIONINFO version;
    std::function<void(UserAddUpdateInput&)> set;
    std::string service;
    int32_t code;
    std::vector<std::pair<int, std::string>> present;
    std::vector<int> absent;
  } cases[] = {
      {"users and rules admin merge into the mask; an add sends no update mask",
       k12_1,
       [](UserAddUpdateInput& in) {
         in.RequestCode = 3002;
         in.Account.UsersAdmin = 1;
         in.Account.RulesAdmin = 1;
         in.Account.AuthsMask = 0x10;
         in.Account.AuthType = 1;
         in.UserFieldsToUpdateFlag = 7;
       },
       "AddUser",
       3,
       {{23, "25"},
        {66, "Y"},
        {135, "Y"},
        {151, "Y"},
        {69, "49"},
        {101, std::string(128, '0')},
        {264, "N"},
        {265, "N"},
        {266, "N"}},
       {333}},
      {"an update always sends its update mask",
       k12_1,
       [](UserAddUpdateInput& in) {
         in.RequestCode = 3034;
         in.UserFieldsToUpdateFlag = 7;
       },
       "UpdUser",
       5,
       {{333, "7"}},
       {}},
      {"a code other than the add's updates",
       k12_1,
       [](UserAddUpdateInput& in) { in.RequestCode = 0; },
       "UpdUser",
       5,
       {{333, "0"}},
       {}},
      {"a 3.50 vault gets none of the three later rights",
       k3_50,
       [](UserAddUpdateInput& in) {
         in.RequestCode = 3002;
         in.Account.AuthsMask = 0x620;
       },
       "AddUser",
       3,
       {{23, "1568"}, {268, "N"}},
       {263, 264, 265}},
      {"a 4.0 vault gets all three, and so does every later one",
       k4_00,
       [](UserAddUpdateInput& in) {
         in.RequestCode = 3002;
         in.Account.AuthsMask = 0x600;
       },
       "AddUser",
       3,
       {{263, "Y"}, {264, "Y"}, {265, "N"}},
       {}},
      {"a 4.20 vault",
       k4_20,
       [](UserAddUpdateInput& in) {
         in.RequestCode = 3002;
         in.Account.AuthsMask = 0x20;
       },
       "AddUser",
       3,
       {{263, "N"}, {264, "N"}, {265, "Y"}},
       {}},
      {"a template that does not apply to users keeps its authentication type",
       k12_1,
       [](UserAddUpdateInput& in) {
         in.RequestCode = 3002;
         in.Account.AuthType = 1;
         in.Account.UserOptions = 0x40;
         in.Account.TemplateFlags = 0x1;
       },
       "AddUser",
       3,
       {{69, "1"}, {129, "Y"}, {136, "Y"}, {362, "64"}},
       {}},
      {"a template that applies to users sends it with 0x30",
       k12_1,
       [](UserAddUpdateInput& in) {
         in.RequestCode = 3002;
         in.Account.AuthType = 1;
         in.Account.UserOptions = 0x40;
         in.Account.TemplateFlags = 0x2;
       },
       "AddUser",
       3,
       {{69, "49"}, {270, "Y"}},
       {}},
      {"no expiry stays 0 for a 3.50 vault",
       k3_50,
       [](UserAddUpdateInput& in) { in.RequestCode = 3002; },
       "AddUser",
       3,
       {{24, "0"}},
       {}},
      {"an expiry goes unchanged to a 4.50 and later vault",
       k12_1,
       [](UserAddUpdateInput& in) {
         in.RequestCode = 3002;
         in.Account.Expdt = 1700000000;
       },
       "AddUser",
       3,
       {{24, "1700000000"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserAddUpdateInput in;
    in.Account.UserName = Text("carol");
    c.set(in);
    const Built b = Build(c.version, kStub_UserAddUpdate, &BuildUserAddUpdateRequest, in);
    EXPECT_EQ(b.service, c.service);
    EXPECT_EQ(b.code, c.code);
    EXPECT_EQ(ItemOf(b.text, 22), "carol");
    for (const auto& [keyword, value] : c.present) {
      EXPECT_EQ(ItemOf(b.text, keyword), value) << keyword;
    }
    for (int keyword : c.absent) {
      EXPECT_FALSE(ItemOf(b.text, keyword).has_value()) << keyword;
    }
  }
}

// The distinguished name and the fingerprint go as upper-case hexadecimal text, the name from
// its UTF-8 bytes and sized to it; the password never reaches the request log.
TEST_F(UserRequestsTest, HexadecimalValuesAndTheMaskedPassword) {
  UserAddUpdateInput in;
  in.RequestCode = 3002;
  in.Account.UserName = Text("carol");
  in.Account.DistinguishedName = Text("CN=\xC3\xA9");
  uint8_t fingerprint[64] = {};
  fingerprint[0] = 0xAB;
  fingerprint[63] = 0x01;
  in.Account.CertFingerPrint = fingerprint;
  CNBGI18NDestructibleString password;
  password.AssignUTF8("Secret-Pw-1");
  in.Password = &password;
  const Built b = Build({12, 1, 0, 0}, kStub_UserAddUpdate, &BuildUserAddUpdateRequest, in);
  EXPECT_EQ(ItemOf(b.text, 100), "434E3DC3A9");
  EXPECT_EQ(ItemOf(b.text, 101), "AB" + std::string(124, '0') + "01");
  EXPECT_EQ(b.masked.find("Secret-Pw-1"), std::string::npos) << b.masked;

  // A name longer than the 511 bytes a fixed area held is sent whole.
  const std::string long_name(600, 'x');
  in.Account.DistinguishedName = Text(long_name.c_str());
  const Built wide = Build({12, 1, 0, 0}, kStub_UserAddUpdate, &BuildUserAddUpdateRequest, in);
  std::string hex;
  for (size_t i = 0; i < long_name.size(); ++i) {
    hex += "78";
  }
  EXPECT_EQ(ItemOf(wide.text, 100), hex);
}

// The list's two services and its exclude mask; the password change's empty reset token.
TEST_F(UserRequestsTest, ListSelectorAndPasswordChange) {
  UsersListInput list;
  list.KnownUsers = 1;
  list.ExcludeDisabled = 1;
  const Built known = Build({12, 1, 0, 0}, kStub_UsersList, &BuildUsersListRequest, list);
  EXPECT_EQ(known.service, "KnownUsersListServ");
  EXPECT_EQ(known.code, 82);
  EXPECT_EQ(ItemOf(known.text, 191), "1024");
  list.KnownUsers = 0;
  list.ExcludeDisabled = 0;
  const Built all = Build({12, 1, 0, 0}, kStub_UsersList, &BuildUsersListRequest, list);
  EXPECT_EQ(all.service, "UsersList");
  EXPECT_EQ(all.code, 31);
  EXPECT_EQ(ItemOf(all.text, 191), "0");

  UserSetPassInput pass;
  CNBGI18NDestructibleString current;
  CNBGI18NDestructibleString next;
  current.AssignUTF8("Old-Pw-1");
  next.AssignUTF8("New-Pw-2");
  pass.Password = &current;
  pass.NewPassword = &next;
  const Built set = Build({12, 1, 0, 0}, kStub_UserSetPass, &BuildUserSetPassRequest, pass);
  EXPECT_EQ(ItemOf(set.text, 365), "");
  EXPECT_EQ(ItemOf(set.text, 103), "New-Pw-2");
  EXPECT_EQ(set.masked.find("Old-Pw-1"), std::string::npos) << set.masked;
  EXPECT_EQ(set.masked.find("New-Pw-2"), std::string::npos) << set.masked;
}

// The lock and the unlock name the session's own user, whatever the caller asks about.
TEST_F(UserRequestsTest, LockNamesTheSessionsUser) {
  auto block = NewBlock({12, 1, 0, 0});
  block->UserNameI18N.AssignUTF8("admin");
  UserLockInput in;
  StubRequestWriter writer(*block, kStub_UserLock);
  ASSERT_EQ(BuildUserLockRequest(writer, in), 0);
  EXPECT_EQ(ItemOf(writer.RequestText(), 102), "admin");
  UnlockInput unlock;
  StubRequestWriter unlock_writer(*block, kStub_Unlock);
  ASSERT_EQ(BuildUnlockRequest(unlock_writer, unlock), 0);
  EXPECT_EQ(ItemOf(unlock_writer.RequestText(), 0), "UnlockServ");
  EXPECT_EQ(ItemOf(unlock_writer.RequestText(), 102), "admin");
  EXPECT_EQ(kStub_Unlock.request_code, 65);
}

// The logon questions about other users. CanUserLogon sends its type as a letter and refuses a
// type without one before anything goes out; the identifier travels Base64-encoded, and an
// empty one is refused; the ticket and token ask with the service name alone.
// The full impersonation's service by the logon record's kind; a kind without one is refused
// before anything goes out, and the impersonation block stays as it was.
TEST_F(UserRequestsTest, FullImpersonationServiceByKind) {
  const struct {
    int32_t kind;
    const char* service;  // null: refused
  } kKinds[] = {{kAuthKindPassword, "FullImpersonateTSAuthServ"},
                {kAuthKindAgent, "FullImpersonateServ"},
                {kAuthKindRadius, "FullImpersonateTSAuthServ"},
                {kAuthKindLdap, "FullImpersonateTSAuthServ"},
                {kAuthKindAuto, "FullImpersonateTSAuthServ"},
                {kAuthKindAutoRadius, "FullImpersonateTSAuthServ"},
                {kAuthKindToken, "FullImpersonateTSAuthServ"},
                {kAuthKindChallengeKey, nullptr},
                {kAuthKindPKI, nullptr},
                {4, nullptr},
                {0, nullptr}};
  CNBGI18NString user;
  user.AssignUTF8("bob");
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.kind);
    if (k.service != nullptr) {
      EXPECT_STREQ(FullImpersonateServiceOf(k.kind), k.service);
      continue;
    }
    EXPECT_EQ(FullImpersonateServiceOf(k.kind), nullptr);
    auto block = NewBlock({12, 1, 0, 0});
    auto target = NewBlock({12, 1, 0, 0});
    target->iUserIndex = 17;
    LogonCredentials record;
    record.iKind = k.kind;
    FullImpersonateTSAuthInput in;
    in.UserName = &user;
    in.pLogonRecord = &record;
    in.pImpersonationBlock = target.get();
    UXRSRequestContext context;
    context.pBlock = block.get();
    // No connection is open: a stub that tried to send would fail with another text.
    EXPECT_EQ(FullImpersonateTSAuthRequest(&context, &in), -1);
    EXPECT_STREQ(block->szErrorText, "Invlid authentication type.");
    EXPECT_EQ(target->iUserIndex, 17);
  }
}

// The full impersonation's request: its parameters in their order (the domain before the
// user, no time-out of the client), the caller's client address, "Options" "0" whatever the
// record says, and "ChangePassword" "1" only for a kind of a password that brings a new one.
TEST_F(UserRequestsTest, FullImpersonationRequestCarriesItsOwnParameters) {
  const struct {
    int32_t kind;
    bool new_password;
    const char* letter;
    const char* change;  // "ChangePassword"
  } kCases[] = {{kAuthKindPassword, true, "P", "1"},   {kAuthKindLdap, true, "L", "1"},
                {kAuthKindAuto, true, "A", "1"},       {kAuthKindAutoRadius, true, "B", "1"},
                {kAuthKindRadius, true, "R", "0"},     {kAuthKindToken, true, "T", "0"},
                {kAuthKindAgent, true, "F", "0"},      {kAuthKindPassword, false, "P", "0"}};
  CNBGI18NString domain;
  domain.AssignUTF8("CORP");
  CNBGI18NDestructibleString next;
  next.AssignUTF8("Next-Pw-1");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.kind) + (c.new_password ? " with a new password" : ""));
    auto block = NewBlock({12, 1, 0, 0});
    block->iTimeoutMs = 600000;
    LogonCredentials record;
    record.UserName.AssignUTF8("bob");
    record.iKind = c.kind;
    record.bOptions = 1;
    record.iUserSessionId = 77;
    record.pNewPassword = c.new_password ? &next : nullptr;
    LogonService as{FullImpersonateServiceOf(c.kind),
                    c.kind == kAuthKindAgent ? kRequestCodeFullImpersonateAgent
                                             : kRequestCodeFullImpersonate,
                    c.kind == kAuthKindAgent ? "F" : nullptr};
    as.full_impersonation = true;
    as.client_ip = "10.1.2.3";
    as.domain_name = &domain;
    std::string text;
    ASSERT_EQ(LogonRequestText(block.get(), &record, 1, "AGENT", as, &text), 0)
        << block->szErrorText;
    std::vector<std::string> keys;
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find(kSeparator, start);
      const std::string item = text.substr(start, end - start);
      keys.push_back(item.substr(0, item.find('=')));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "115", "69", "116", "100", "217", "218", "219",
                                              "317", "357", "406", "22"}));
    EXPECT_EQ(ItemOf(text, 0), FullImpersonateServiceOf(c.kind));
    EXPECT_EQ(ItemOf(text, 69), c.letter);
    EXPECT_EQ(ItemOf(text, 116), c.change);
    EXPECT_EQ(ItemOf(text, 100), "");
    EXPECT_EQ(ItemOf(text, 217), "N");
    EXPECT_EQ(ItemOf(text, 218), "AGENT");
    EXPECT_EQ(ItemOf(text, 219), "10.1.2.3");
    EXPECT_EQ(ItemOf(text, 317), "0");
    EXPECT_EQ(ItemOf(text, 357), "77");
    EXPECT_EQ(ItemOf(text, 406), "CORP");
    EXPECT_EQ(ItemOf(text, 22), "bob");
  }
  // Without a block of the caller's the stub makes one from the session's; the new session
  // rides on the impersonator's, whose seal it clones: a session block without a seal (no
  // session) cannot be duplicated, nothing is sent, and the member stays null.
  auto session = NewBlock({12, 1, 0, 0});
  std::strcpy(session->szVaultAddress, "127.0.0.1");
  PasswordCredentials method;
  method.UserName.AssignUTF8("bob");
  method.Password.AssignUTF8("Pw-1");
  LogonCredentials record;
  record.iKind = kAuthKindPassword;
  record.pMethodRecord = &method;
  CNBGI18NString user;
  user.AssignUTF8("bob");
  FullImpersonateTSAuthInput in;
  in.UserName = &user;
  in.pLogonRecord = &record;
  UXRSRequestContext context;
  context.pBlock = session.get();
  EXPECT_EQ(FullImpersonateTSAuthRequest(&context, &in), -1);
  EXPECT_EQ(in.pImpersonationBlock, nullptr);
  EXPECT_STREQ(session->szErrorText, "Failed to duplicate session for the impersonator.");

  EXPECT_EQ(kRequestCodeFullImpersonate, 188);
  EXPECT_EQ(kRequestCodeFullImpersonateAgent, 135);
  EXPECT_TRUE(RunsLogonExchange(kRequestCodeFullImpersonate));
  EXPECT_TRUE(RunsLogonExchange(kRequestCodeFullImpersonateAgent));
  EXPECT_FALSE(RunsLogonExchange(kRequestCodeLogoff));
}

TEST_F(UserRequestsTest, OtherUsersLogonRequests) {
  const struct {
    int16_t type;
    const char* letter;  // null: refused
  } kTypes[] = {{1, "P"}, {2, "N"}, {3, "S"}, {6, "F"}, {7, "R"}, {8, "L"}, {9, "O"}, {10, "T"},
                // 4 and 5 have no letter, nor has anything past 10.
                {4, nullptr}, {5, nullptr}, {11, nullptr}, {0, nullptr}};
  CNBGI18NString user;
  user.AssignUTF8("bob");
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.type);
    auto block = NewBlock({12, 1, 0, 0});
    CanUserLogonInput in;
    in.UserName = &user;
    in.ClientID = "PVWA";
    in.ClientIP = "10.0.0.7";
    in.Options = 3;
    in.AuthType = t.type;
    StubRequestWriter writer(*block, kStub_CanUserLogon);
    if (t.letter == nullptr) {
      UXRSRequestContext context;
      context.pBlock = block.get();
      // No connection is open: a stub that tried to send would fail with another text.
      EXPECT_EQ(CanUserLogonRequest(&context, &in), -1);
      EXPECT_STREQ(block->szErrorText, "Invlid authentication type.");
      continue;
    }
    ASSERT_EQ(BuildCanUserLogonRequest(writer, in), 0);
    writer.EnsureServiceName();
    EXPECT_EQ(writer.RequestText(),
              std::string("0=CanUserLogonServ\xFD" "22=bob\xFD" "218=PVWA\xFD" "219=10.0.0.7\xFD"
                          "69=") + t.letter + "\xFD" "317=3\xFD");
  }
  EXPECT_EQ(kStub_CanUserLogon.request_code, 247);

  auto block = NewBlock({12, 1, 0, 0});
  GetUserDetailsByIdentifierInput by_dn;
  by_dn.AlternateUserIdentifierType = 1;
  by_dn.AlternateUserIdentifier = "CN=Bob,DC=corp";
  StubRequestWriter dn_writer(*block, kStub_GetUserDetailsByIdentifier);
  ASSERT_EQ(BuildGetUserDetailsByIdentifierRequest(dn_writer, by_dn), 0);
  EXPECT_EQ(ItemOf(dn_writer.RequestText(), 284), "1");
  EXPECT_EQ(ItemOf(dn_writer.RequestText(), 283), "Q049Qm9iLERDPWNvcnA=");
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    auto refused = NewBlock({12, 1, 0, 0});
    UXRSRequestContext context;
    context.pBlock = refused.get();
    GetUserDetailsByIdentifierInput none;
    none.AlternateUserIdentifier = empty;
    EXPECT_EQ(GetUserDetailsByIdentifierRequest(&context, &none), -1);
    EXPECT_STREQ(refused->szErrorText, "QELCM081E Error encoding User distinguish name.");
  }

  const struct {
    const StubServiceInfo* info;
    const char* service;
    int32_t code;
  } kBare[] = {{&kStub_UserGetImpersonationTicket, "GetImpersonationTicketServ", 136},
               {&kStub_UserGetImpersonationToken, "GetImpersonationTokenServ", 286}};
  for (const auto& b : kBare) {
    SCOPED_TRACE(b.service);
    StubRequestWriter writer(*block, *b.info);
    writer.EnsureServiceName();
    EXPECT_EQ(writer.RequestText(), std::string("0=") + b.service + "\xFD");
    EXPECT_EQ(b.info->request_code, b.code);
  }

  CNBGI18NString account, domain;
  account.AssignUTF8("jdoe");
  domain.AssignUTF8("CORP");
  GetUserNameToImpersonateInput names;
  names.UserName = &account;
  names.DomainName = &domain;
  StubRequestWriter name_writer(*block, kStub_GetUserNameToImpersonate);
  ASSERT_EQ(BuildGetUserNameToImpersonateRequest(name_writer, names), 0);
  EXPECT_EQ(ItemOf(name_writer.RequestText(), 22), "jdoe");
  EXPECT_EQ(ItemOf(name_writer.RequestText(), 406), "CORP");
  EXPECT_EQ(kStub_GetUserNameToImpersonate.request_code, 261);

  // The ticket as 32 upper-case hexadecimal digits, the token as 2048; the address empty; the
  // request log shows neither.
  uint8_t ticket[16];
  for (uint8_t i = 0; i < 16; ++i) {
    ticket[i] = i;
  }
  PartImpersonateInput partial;
  partial.UserName = &account;
  partial.Ticket = ticket;
  StubRequestWriter partial_writer(*block, kStub_PartImpersonate);
  ASSERT_EQ(BuildPartImpersonateRequest(partial_writer, partial), 0);
  EXPECT_EQ(ItemOf(partial_writer.RequestText(), 166), "000102030405060708090A0B0C0D0E0F");
  EXPECT_EQ(ItemOf(partial_writer.RequestText(), 110), "");
  EXPECT_EQ(partial_writer.MaskedText().find("000102030405"), std::string::npos)
      << partial_writer.MaskedText();
  std::vector<uint8_t> token(1024, 0);
  std::memcpy(token.data(), "ey.J", 4);
  TokenPartialImpersonateInput by_token;
  by_token.UserName = &account;
  by_token.Token = token.data();
  StubRequestWriter token_writer(*block, kStub_TokenPartialImpersonate);
  ASSERT_EQ(BuildTokenPartialImpersonateRequest(token_writer, by_token), 0);
  const std::optional<std::string> hex = ItemOf(token_writer.RequestText(), 459);
  ASSERT_TRUE(hex.has_value());
  EXPECT_EQ(hex->size(), 2048u);
  EXPECT_EQ(hex->substr(0, 10), "65792E4A00");
  EXPECT_EQ(token_writer.MaskedText().find("65792E4A"), std::string::npos);
  EXPECT_EQ(kStub_PartImpersonate.request_code, 134);
  EXPECT_EQ(kStub_TokenPartialImpersonate.request_code, 287);
}

}  // namespace
