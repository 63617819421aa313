#include "nimbraserver/agent/CNBSSessionMgr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/threads/CNBGJob.h"
#include "nimbraserver/agent/AgentSessionTestSupport.h"

namespace {

int Number(const char* code) { return CNBGMessages::CodeToNumber(code); }

bool Same(const CNBGToken& a, const CNBGToken& b) {
  return a.GetSize() == b.GetSize() && std::memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0;
}

// The token source of a test: the next planned draw, then real ones.
struct TokenPlan {
  struct Draw {
    int rc;
    uint8_t fill;  // every byte
  };
  static std::vector<Draw>& Draws() {
    static std::vector<Draw> draws;
    return draws;
  }
  static int Source(CNBGTokenGen& token) {
    if (Draws().empty()) {
      return token.Generate();
    }
    const Draw draw = Draws().front();
    Draws().erase(Draws().begin());
    std::memset(token.GetData(), draw.fill, token.GetSize());
    return draw.rc;
  }
};

class CNBSSessionMgrTest : public AgentSessionTest {
 protected:
  void SetUp() override {
    AgentSessionTest::SetUp();
    TokenPlan::Draws().clear();
    CNBSSessionMgr::SetTokenSource(&TokenPlan::Source);
  }
  void TearDown() override { CNBSSessionMgr::SetTokenSource(nullptr); }

  int Create(const char* user, const CNBGWinFSFileName* file = nullptr, int32_t id = 0) {
    instance_.reset();
    result_ = SNBGSessionFactoryResult();
    return Sessions().CreateSession(file, User(user), Vault(), Characters(kNBSUseSocketPool),
                                    SNBGSessionInstanceCharacters(), instance_, result_, id);
  }
  CNBSSessionMgr& Sessions() { return scope_.Sessions(); }

  std::shared_ptr<CNBSSessionInstance> instance_;
  SNBGSessionFactoryResult result_;
};

// A token that the generator did not fill, or that is all zero, is never handed out: the
// creation fails with its coded message and leaves nothing behind.
TEST_F(CNBSSessionMgrTest, AFailedOrZeroTokenDrawIsNeverUsed) {
  constexpr uint8_t taken = 0x33;
  TokenPlan::Draws() = {{0, taken}};
  ASSERT_EQ(Create("alice"), 0) << LastText();
  const CNBGToken alice = result_.Token;
  const struct {
    const char* why;
    std::vector<TokenPlan::Draw> draws;
    const char* failure;
  } cases[] = {
      {"the generator failed", {{-5, 0x11}}, "NBSSM006E"},
      {"the draw is all zero", {{0, 0x00}}, "NBSSM006E"},
      {"a failed draw while retrying", {{0, taken}, {-5, 0x22}}, "NBSSM006E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TokenPlan::Draws() = c.draws;
    const size_t instances = Sessions().InstanceCount();
    EXPECT_EQ(Create("bob"), Number(c.failure)) << LastText();
    EXPECT_EQ(Sessions().InstanceCount(), instances) << "a failed creation leaves nothing";
    EXPECT_EQ(Sessions().SessionCount(), 1u);
    TokenPlan::Draws().clear();
  }
  EXPECT_NE(Sessions().FindInstanceByToken(alice), nullptr);
}

// A token that is taken already is drawn again: 100 taken draws and a free one succeed, 101
// taken draws give up.
TEST_F(CNBSSessionMgrTest, TakenTokensAreDrawnAgainAHundredTimes) {
  TokenPlan::Draws() = {{0, 0x77}};
  ASSERT_EQ(Create("carol"), 0);
  TokenPlan::Draws().assign(100, {0, 0x77});
  TokenPlan::Draws().push_back({0, 0x78});
  ASSERT_EQ(Create("dave"), 0) << LastText();
  EXPECT_EQ(result_.Token.GetData()[0], 0x78);
  TokenPlan::Draws().assign(101, {0, 0x77});
  EXPECT_LT(Create("erin"), 0);
  EXPECT_NE(LastText().find("Assertion: Failed to insert session instance."), std::string::npos);
  EXPECT_EQ(Sessions().SessionCount(), 2u) << "erin's new session went again";
}

TEST_F(CNBSSessionMgrTest, JoinsNeedTheSameKindAndTheSameCredentialFile) {
  const CNBGWinFSFileName file("/home/alice/app.cred");
  const CNBGWinFSFileName other("/home/alice/other.cred");
  ASSERT_EQ(Create("alice", &file), 0) << LastText();
  const CNBGToken alice = result_.Token;
  EXPECT_EQ(Create("alice"), Number("NBSSM002E"));
  EXPECT_EQ(Create("alice", &other), Number("NBSSM002E"));
  EXPECT_EQ(Create("Alice", &file), 0) << "the same user and file";
  EXPECT_EQ(Sessions().SessionCount(), 1u);
  EXPECT_EQ(Sessions().InstanceCount(), 2u);

  std::shared_ptr<CNBSSessionInstance> agent;
  SNBGSessionFactoryResult agent_result;
  EXPECT_EQ(Sessions().CreateAgentSession(file, User("alice"), Vault(), Characters(0x20),
                                          SNBGSessionInstanceCharacters(), agent, agent_result, 0),
            Number("NBSSM003E"));
  ASSERT_EQ(Sessions().CreateAgentSession(file, User("agent"), Vault(), Characters(0x20),
                                          SNBGSessionInstanceCharacters(), agent, agent_result, 0),
            0);
  EXPECT_EQ(Create("agent", &file), Number("NBSSM004E"));

  // A child session of another user under the agent: it comes with a companion instance of
  // the agent session, which goes with it.
  const size_t before = Sessions().InstanceCount();
  std::shared_ptr<CNBSSessionInstance> child;
  SNBGSessionFactoryResult child_result;
  ASSERT_EQ(
      Sessions().CreateChildSession(agent_result.Token, User("bob"), Characters(0x20),
                                    SNBGSessionInstanceCharacters(), child, child_result, 0, false),
      0)
      << LastText();
  EXPECT_EQ(Sessions().InstanceCount(), before + 2);
  ASSERT_NE(child->GetAgentInstance(), nullptr);
  EXPECT_TRUE(Same(child->GetAgentInstance()->GetOriginToken(), agent_result.Token));
  CNBGI18NString agent_user(child->GetSession()->GetAgentUserIdentifier());
  EXPECT_STREQ(agent_user.GetAscii(), "agent");
  EXPECT_EQ(Sessions().EndSession(child_result.Token), 0);
  EXPECT_EQ(Sessions().InstanceCount(), before);
  EXPECT_EQ(
      Sessions().CreateChildSession(alice, User("bob"), Characters(0x20),
                                    SNBGSessionInstanceCharacters(), child, child_result, 0, false),
      Number("NBSSM003E"))
      << "alice's session is no agent session";
}

TEST_F(CNBSSessionMgrTest, UnknownTokensAndStoppedJobsChangeNothing) {
  ASSERT_EQ(Create("alice"), 0);
  CNBGToken unknown;
  std::memset(unknown.GetData(), 0x42, unknown.GetSize());
  EXPECT_EQ(Sessions().EndSession(unknown), Number("NBSSM005E"));
  EXPECT_EQ(Sessions().FindInstanceByToken(unknown), nullptr);
  std::shared_ptr<CNBSSessionInstance> out;
  SNBGSessionFactoryResult result;
  EXPECT_EQ(Sessions().AttachSession(true, unknown, SNBGSessionInstanceCharacters(), out, result),
            Number("NBSSM005E"));
  EXPECT_EQ(Sessions().InstanceCount(), 1u);
  EXPECT_EQ(Sessions().GetRoutedChildrenList(*std::make_unique<MuscleString>(), nullptr), -1);

  struct StoppedJob : CNBGJob {
    bool IsPoolStopped() const override { return true; }
  } stopped;
  std::vector<CNBGI18NString> all;
  ASSERT_EQ(Sessions().GetAllSessions(all), 0);
  ASSERT_EQ(all.size(), 1u);
  static int steps = 0;
  EXPECT_EQ(Sessions().ForEachSession(&stopped, all, [](CNBSSessionInstance&) { return ++steps; }),
            0);
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(Sessions().ForEachSession(nullptr, all, [](CNBSSessionInstance&) { return ++steps; }),
            0);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(Sessions().InstanceCount(), 1u) << "the step's temporary instance is gone";

  // The identity as the table keys it.
  CNBGI18NString identity = CNBSSessionMgr::BuildIdentity(Vault(), User(""), User("U"), 0, 0);
  EXPECT_STREQ(identity.GetUTF8(), "Main\n\nU\n0\n");
}

}  // namespace
