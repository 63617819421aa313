#include "nimbraserver/agent/CNBSDNSUtils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/agent/AgentTestFiles.h"
#include "nimbraserver/agent/DnsTestPeer.h"
#include "testsupport/TestText.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::vector<std::string> Texts(const std::vector<CNBGIP>& list) {
  std::vector<std::string> texts;
  for (const CNBGIP& address : list) {
    texts.emplace_back(address.GetAddress().Cstr());
  }
  return texts;
}

CNBGIP Name(const char* text) { return CNBGIP(Stringic(text), true); }

using testsupport::LastText;

TEST(CNBSDNSUtilsTest, AnswerIsOrderedByPriorityThenWeightKeepingTheAnswerOrderOfTies) {
  using Row = CNBSDNSUtils::SrvRow;
  const struct {
    const char* name;
    std::vector<Row> rows;
    std::vector<std::string> expected;
  } cases[] = {
      {"mixed priorities and weights",
       {{"a", 1, 10, 5}, {"b", 1, 5, 1}, {"c", 1, 5, 9}, {"d", 1, 10, 5}},
       {"c", "b", "a", "d"}},
      {"priority 9999 and above never placed",
       {{"a", 1, 9999, 1}, {"b", 1, 65535, 1}, {"c", 1, 9998, 0}},
       {"c"}},
      {"no SRV record", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Texts(CNBSDNSUtils::OrderAnswer(c.rows)), c.expected);
  }
}

// A real DNS server answers in its own order; the list comes out in preference order, and a
// server that went away fails the query without touching the list.
TEST(CNBSDNSUtilsTest, QueriesARealServerAndKeepsTheListWhenItIsDown) {
  AgentTestFiles files;
  DnsTestPeer dns(files.Path("dns.conf"));
  if (!dns.Start({"_vault._tcp.order.test,low-weight.test,1858,5,1",
                  "_vault._tcp.order.test,late.test,1858,20,50",
                  "_vault._tcp.order.test,high-weight.test,1858,5,9",
                  "_vault._tcp.other.test,other.test,1858,1,1"})) {
    NB_PEER_UNAVAILABLE("dnsmasq", DnsTestPeer::Installed(), dns.Why());
  }
  std::vector<CNBGIP> list;
  ASSERT_EQ(CNBSDNSUtils::ResolveBySrvType(Name("_vault._tcp.order.test"), list), 0) << LastText();
  const std::vector<std::string> expected = {"high-weight.test", "low-weight.test", "late.test"};
  EXPECT_EQ(Texts(list), expected);
  EXPECT_TRUE(list[0].IsHostName());

  dns.Stop();
  EXPECT_EQ(CNBSDNSUtils::ResolveWindowsType(Name("_vault._tcp.order.test"), list), -1);
  EXPECT_EQ(Texts(list), expected) << "a failed query leaves the list as it was";
}

// A DNS responder on loopback answering every query with a reply the test builds from it.
class ReplyServer {
 public:
  explicit ReplyServer(std::function<Bytes(const Bytes&)> reply) : m_reply(std::move(reply)) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      m_port = ntohs(address.sin_port);
    }
    m_thread = std::thread([this] { Serve(); });
  }
  ~ReplyServer() {
    m_stop = true;
    m_thread.join();
    close(m_fd);
  }
  uint16_t Port() const { return m_port; }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd poller{m_fd, POLLIN, 0};
      if (poll(&poller, 1, 50) <= 0) {
        continue;
      }
      unsigned char buffer[512];
      sockaddr_in peer{};
      socklen_t length = sizeof(peer);
      const ssize_t got =
          recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&peer), &length);
      if (got > 0) {
        const Bytes reply = m_reply(Bytes(buffer, buffer + got));
        sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
      }
    }
  }

  std::function<Bytes(const Bytes&)> m_reply;
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

void Put16(Bytes& out, unsigned value) {
  out.push_back(static_cast<unsigned char>(value >> 8));
  out.push_back(static_cast<unsigned char>(value & 0xff));
}

Bytes Labels(const std::string& name) {
  Bytes out;
  size_t start = 0;
  while (start < name.size()) {
    const size_t dot = name.find('.', start);
    const size_t end = dot == std::string::npos ? name.size() : dot;
    out.push_back(static_cast<unsigned char>(end - start));
    out.insert(out.end(), name.begin() + start, name.begin() + end);
    start = end + 1;
  }
  out.push_back(0);
  return out;
}

Bytes SrvData(unsigned priority, unsigned weight, const std::string& target) {
  Bytes data;
  Put16(data, priority);
  Put16(data, weight);
  Put16(data, 1858);
  const Bytes name = Labels(target);
  data.insert(data.end(), name.begin(), name.end());
  return data;
}

// One answer record for the question's name: its type, the length it declares and its data.
struct Record {
  unsigned type;
  unsigned declared_length;
  Bytes data;
};

// The reply to |query|: its header and question, then |records|, the message ending where the
// last record's data ends.
Bytes Reply(const Bytes& query, const std::vector<Record>& records) {
  size_t end = 12;
  while (end < query.size() && query[end] != 0) {
    end += query[end] + 1;
  }
  end += 5;  // the root label, type and class
  Bytes out(query.begin(), query.begin() + static_cast<long>(std::min(end, query.size())));
  out[2] = 0x81;
  out[3] = 0x80;
  out[6] = 0;
  out[7] = static_cast<unsigned char>(records.size());
  out[8] = out[9] = out[10] = out[11] = 0;
  for (const Record& record : records) {
    Put16(out, 0xC00C);  // the question's name
    Put16(out, record.type);
    Put16(out, 1);
    Put16(out, 0);
    Put16(out, 60);
    Put16(out, record.declared_length);
    out.insert(out.end(), record.data.begin(), record.data.end());
  }
  return out;
}

// Every reply is read within its bounds: a record, SRV data or a target name that does not fit
// refuses the whole answer with a coded message and leaves the list alone; other record types
// are skipped.
TEST(CNBSDNSUtilsTest, MalformedRepliesAreRefusedWithACodedMessage) {
  AgentTestFiles quiet;
  const Bytes good = SrvData(1, 1, "srv1.test");
  const Bytes alias = Labels("alias.test");
  const Bytes cut_target = {0, 1, 0, 1, 0x07, 0x42, 0x05};  // a label of 5 beyond the reply
  const struct {
    const char* name;
    std::vector<Record> records;
    const char* refused_code;  // null: accepted
    std::vector<std::string> expected;
  } cases[] = {
      {"CNAME skipped",
       {{5, static_cast<unsigned>(alias.size()), alias},
        {33, static_cast<unsigned>(good.size()), good}},
       nullptr,
       {"srv1.test"}},
      {"record longer than the reply", {{33, 40, good}}, "(Code 1)", {}},
      {"SRV data shorter than its fields", {{33, 4, {0, 1, 0, 1}}}, "(Code 3)", {}},
      {"target name beyond the reply", {{33, 7, cut_target}}, "(Code 3)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CNBGError::Current().Clear();
    const std::vector<Record> records = c.records;
    ReplyServer server([records](const Bytes& query) { return Reply(query, records); });
    ASSERT_NE(server.Port(), 0);
    CNBSDNSUtils::SetNameServer("127.0.0.1", server.Port());
    std::vector<CNBGIP> list = {Name("previous.test")};
    const int rc = CNBSDNSUtils::ResolveWindowsType(Name("_vault._tcp.bad.test"), list);
    CNBSDNSUtils::ClearNameServer();
    if (c.refused_code == nullptr) {
      EXPECT_EQ(rc, 0) << LastText();
      EXPECT_EQ(Texts(list), c.expected);
      continue;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Texts(list), std::vector<std::string>{"previous.test"});
    const std::string text = LastText();
    EXPECT_NE(text.find("NBSVM043E"), std::string::npos) << text;
    EXPECT_NE(text.find("[_vault._tcp.bad.test]"), std::string::npos) << text;
    EXPECT_NE(text.find(c.refused_code), std::string::npos) << text;
  }
}

}  // namespace
