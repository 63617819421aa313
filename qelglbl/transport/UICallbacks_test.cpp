#include "qelglbl/transport/UICallbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "qelglbl/transport/QelTestSupport.h"

namespace {

int RadiusA(void*, char*, void*) { return 11; }
int RadiusB(void*, char*, void*) { return 22; }

class UICallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocUICallbacksTls();
    InitDefaultUICallbacks();
  }
  qeltest::ScopedThreadState restore_;
};

TEST_F(UICallbacksTest, EachThreadSeesItsOwnEntries) {
  GetUICallbacks()->pfnUIRadiusChallenge = &RadiusA;
  int seenThere = 0;
  int defaultThere = 0;
  std::thread other([&] {
    defaultThere = UIRadiusChallenge(nullptr, nullptr, nullptr);
    GetUICallbacks()->pfnUIRadiusChallenge = &RadiusB;
    seenThere = UIRadiusChallenge(nullptr, nullptr, nullptr);
  });
  other.join();
  EXPECT_EQ(defaultThere, -107) << "a new thread starts from the defaults";
  EXPECT_EQ(seenThere, 22);
  EXPECT_EQ(UIRadiusChallenge(nullptr, nullptr, nullptr), 11);
  EXPECT_EQ(GetDefaultUICallbacks()->pfnUIRadiusChallenge(nullptr, nullptr, nullptr), -107);
}

TEST_F(UICallbacksTest, InstallMergesEntryByEntry) {
  UICallbacks request;
  std::memset(&request, 0xFF, sizeof request);
  request.UICallbacksHeader = 5;
  const UICallbacks before = *GetUICallbacks();
  InstallUICallbacks(&request);
  EXPECT_EQ(std::memcmp(GetUICallbacks(), &before, sizeof before), 0) << "nothing changed";
  EXPECT_EQ(std::memcmp(&request.pfnUIBeginBusy, &before.pfnUIBeginBusy,
                        sizeof before - offsetof(UICallbacks, pfnUIBeginBusy)),
            0)
      << "the caller got the complete table back";

  std::memset(&request, 0xFF, sizeof request);
  request.pfnUIRadiusChallenge = &RadiusA;
  InstallUICallbacks(&request);
  EXPECT_EQ(UIRadiusChallenge(nullptr, nullptr, nullptr), 11);
  EXPECT_EQ(request.pfnUIUnlockUser, before.pfnUIUnlockUser);

  FillDefaultUICallbacks(GetUICallbacks());
  EXPECT_EQ(UIRadiusChallenge(nullptr, nullptr, nullptr), -107);
}

TEST_F(UICallbacksTest, DefaultsShowNothingAndCancelNothing) {
  Comm_server_block block;
  EXPECT_EQ(UIBeginBusy(nullptr), 0);
  EXPECT_EQ(UICancelEnabled(), 0);
  EXPECT_EQ(UICancelRequested(), 0);
  EXPECT_EQ(UIUnlockUser(nullptr, &block), -1) << "a locked user stays locked";
  EXPECT_EQ(UIRadiusChallenge(nullptr, nullptr, nullptr), -107);
  EXPECT_EQ(UIOutputFinalizeOneItem(0, -1, nullptr, 0, nullptr), 1);
  EXPECT_EQ(UIProgressStart(1, 1000, 10), 0);
  EXPECT_EQ(UIGetContext(), nullptr);
  EXPECT_STREQ(UIGetStatusText(), "");
  UISetStatusText(-1, &block, "Logging on %s...", "vault");
  UIBusyState state;
  std::memset(&state, 0x5A, sizeof state);
  EXPECT_EQ(UISuspendBusy(&state), &state);
  EXPECT_EQ(state.bytes[35], 0);
  char byte = 'x';
  EXPECT_EQ(UISlot17(nullptr, &byte), 0);
  EXPECT_EQ(byte, '\0');
  EXPECT_EQ(UISlot33(nullptr, nullptr), -16);
  EXPECT_EQ(UISlot35(nullptr, nullptr), 2);

  int flag = 0;
  EXPECT_EQ(UIGetSafeFileTypes(nullptr, &block, &flag), nullptr);
  EXPECT_EQ(flag, 1);
  EXPECT_STREQ(block.szErrorText,
               "\n\nAn error occured while scanning the file.\nInternal code: 0x01");
}

TEST_F(UICallbacksTest, ConfiguredProxyCredentialsAreTriedOnce) {
  ForgetLastTriedProxyCredentials();
  PROXYSETTINGS settings{};
  std::strcpy(settings.szProxyUser, "joe");
  EXPECT_EQ(UIAskProxyCredentials(&settings, nullptr), -9) << "no password, nothing to try";
  std::strcpy(settings.szProxyPassword, "pw");
  EXPECT_EQ(UIAskProxyCredentials(&settings, nullptr), 1);
  EXPECT_EQ(UIAskProxyCredentials(&settings, nullptr), -9) << "the same ones failed already";
  std::strcpy(settings.szProxyAuthDomain, "CORP");
  EXPECT_EQ(UIAskProxyCredentials(&settings, nullptr), 1);
  ForgetLastTriedProxyCredentials();
}

}  // namespace
