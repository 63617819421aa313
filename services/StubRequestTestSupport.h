// StubRequestTestSupport.h -- what the request-stub tests share: the items of a request text
// written by hand, and the request a stub's build function writes for a vault of a version.
//
//   BuiltRequest r = BuildStubRequest(kStub_GroupDelete, &BuildGroupDeleteRequest, in);
//   EXPECT_EQ(r.text, StubItems({"0=DelGroup", "5=ops"}));
#ifndef SERVICES_STUBREQUESTTESTSUPPORT_H_
#define SERVICES_STUBREQUESTTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "services/VaultServiceStubs.h"

inline constexpr char kStubTestSeparator[] = "\xFD";
inline constexpr BINVERSIONINFO kStubTestVault12_1 = {12, 1, 0, 0};

// The items joined with the separator, each ending with one.
inline std::string StubItems(std::initializer_list<const char*> items) {
  std::string text;
  for (const char* item : items) {
    text += item;
    text += kStubTestSeparator;
  }
  return text;
}

// A communication block with the test separator and |version| as the vault's version.
inline std::unique_ptr<Comm_server_block> NewStubTestBlock(
    const BINVERSIONINFO& version = kStubTestVault12_1) {
  auto block = std::make_unique<Comm_server_block>();
  Comm_server_block::Reset(block.get());
  std::memcpy(block->szSeparator, kStubTestSeparator, 1);
  std::memcpy(block->VaultInfo + kVaultInfoVersionOffset, &version, sizeof version);
  return block;
}

// The request a stub's |build| writes of |in|: its text, the service it goes as and the legacy
// code it goes with. The build must succeed (a test failure otherwise).
struct BuiltRequest {
  std::string text;
  std::string service;
  int32_t code = 0;
};
template <typename Input>
BuiltRequest BuildStubRequest(const StubServiceInfo& info,
                              int (*build)(StubRequestWriter&, Input&), Input& in,
                              const BINVERSIONINFO& version = kStubTestVault12_1) {
  auto block = NewStubTestBlock(version);
  StubRequestWriter writer(*block, info);
  EXPECT_EQ(build(writer, in), 0);
  writer.EnsureServiceName();
  return BuiltRequest{writer.RequestText(), writer.ServiceName(), writer.RequestCode()};
}

// A fixture of the request-stub tests: the Unicode layer started, and Unicode texts that live
// as long as the test.
class StubRequestTest : public ::testing::Test {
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

 private:
  std::vector<std::unique_ptr<CNBGI18NString>> texts_;
};

#endif  // SERVICES_STUBREQUESTTESTSUPPORT_H_
