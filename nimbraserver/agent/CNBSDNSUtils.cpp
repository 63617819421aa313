#include "nimbraserver/agent/CNBSDNSUtils.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/agent/NBSAgentLog.h"

namespace {

constexpr const char* kClassName = "static CNBSDNSUtils";

// The longest target host name an answer row holds.
constexpr size_t kMaxTargetLength = 255;

// The codes of NBSVM043E: which part of the reply did not fit.
enum MalformedCode : int {
  kMalformedMessage = 1,  // header or section counts beyond the reply
  kMalformedRecord = 2,   // an answer record beyond the reply
  kMalformedSrvData = 3,  // SRV data shorter than its fields or a bad target name
};

struct NameServer {
  std::mutex lock;
  bool set = false;
  sockaddr_in address{};
};

NameServer& ChosenNameServer() {
  static NameServer server;
  return server;
}

// The resolver state of one query: the system's configuration, then the chosen name server.
// Returns false when the resolver cannot start.
bool OpenResolver(struct __res_state& state) {
  std::memset(&state, 0, sizeof(state));
  if (res_ninit(&state) != 0) {
    return false;
  }
  NameServer& server = ChosenNameServer();
  std::lock_guard<std::mutex> hold(server.lock);
  if (server.set) {
    state.nsaddr_list[0] = server.address;
    state.nscount = 1;
    state.retrans = 1;
    state.retry = 1;
  }
  return true;
}

}  // namespace

void CNBSDNSUtils::SetNameServer(const char* ipv4, uint16_t port) {
  NameServer& server = ChosenNameServer();
  std::lock_guard<std::mutex> hold(server.lock);
  server.address = sockaddr_in{};
  server.address.sin_family = AF_INET;
  server.address.sin_port = htons(port);
  server.set = inet_pton(AF_INET, ipv4, &server.address.sin_addr) == 1;
}

void CNBSDNSUtils::ClearNameServer() {
  NameServer& server = ChosenNameServer();
  std::lock_guard<std::mutex> hold(server.lock);
  server.set = false;
}

int CNBSDNSUtils::ResolveBySrvType(const CNBGIP& srv_name, std::vector<CNBGIP>& out_list) {
  NBS_LOG(kClassName, 8, "CNBSDNSUtils::ResolveBySrvType was called with SRV server [%s]",
          srv_name.GetAddress().Cstr());
  return ResolveWindowsType(srv_name, out_list);
}

int CNBSDNSUtils::ResolveWindowsType(const CNBGIP& srv_name, std::vector<CNBGIP>& out_list) {
  const Stringic name_text = srv_name.GetAddress();
  const char* name = name_text.Cstr();
  NBS_LOG(kClassName, 8, "CNBSDNSUtils::ResolveWindowsType before res_query with SRV server [%s]",
          name);
  struct __res_state state;
  if (!OpenResolver(state)) {
    NBS_LOG(kClassName, 8,
            "Error has occurred when trying to resolve DNS SRV %s , error code returned = %d",
            name, state.res_h_errno);
    return -1;
  }
  std::vector<unsigned char> reply(NS_MAXMSG);
  int length = res_nquery(&state, name, ns_c_in, ns_t_srv, reply.data(),
                          static_cast<int>(reply.size()));
  const int query_error = state.res_h_errno;
  res_nclose(&state);
  if (length < 0) {
    NBS_LOG(kClassName, 8,
            "Error has occurred when trying to resolve DNS SRV %s , error code returned = %d",
            name, query_error);
    return -1;
  }
  // A reply longer than the buffer was cut; the parser then finds it short.
  length = std::min(length, static_cast<int>(reply.size()));
  std::vector<SrvRow> rows;
  if (ParseSrvReply(name, reply.data(), length, rows) != 0) {
    return -1;
  }
  out_list = OrderAnswer(std::move(rows));
  return 0;
}

int CNBSDNSUtils::ParseSrvReply(const char* srv_name, const unsigned char* reply, int length,
                                std::vector<SrvRow>& rows) {
  rows.clear();
  ns_msg message;
  if (ns_initparse(reply, length, &message) < 0) {
    return NBG_RECORD(kClassName, "NBSVM043E", srv_name, static_cast<int>(kMalformedMessage));
  }
  const int count = ns_msg_count(message, ns_s_an);
  for (int index = 0; index < count && rows.size() < static_cast<size_t>(kMaxRows); ++index) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, index, &record) < 0) {
      rows.clear();
      return NBG_RECORD(kClassName, "NBSVM043E", srv_name, static_cast<int>(kMalformedRecord));
    }
    if (ns_rr_type(record) != ns_t_srv) {
      continue;
    }
    // Priority, weight and port (16 bits each), then the target name inside the same data.
    const unsigned char* data = ns_rr_rdata(record);
    const int data_length = ns_rr_rdlen(record);
    char target[kMaxTargetLength + 1];
    const int name_length =
        data_length > 6 ? dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, target,
                                    sizeof(target))
                        : -1;
    if (name_length < 0 || 6 + name_length != data_length) {
      rows.clear();
      return NBG_RECORD(kClassName, "NBSVM043E", srv_name, static_cast<int>(kMalformedSrvData));
    }
    SrvRow row;
    row.priority = ns_get16(data);
    row.weight = ns_get16(data + 2);
    row.port = static_cast<uint16_t>(ns_get16(data + 4));
    row.target = target;
    rows.push_back(std::move(row));
  }
  return 0;
}

std::vector<CNBGIP> CNBSDNSUtils::OrderAnswer(std::vector<SrvRow> rows) {
  std::vector<CNBGIP> list;
  for (;;) {
    // The lowest priority not yet placed, then its highest weight.
    const SrvRow* best = nullptr;
    for (const SrvRow& row : rows) {
      if (row.priority < kPlacedPriority &&
          (best == nullptr || row.priority < best->priority ||
           (row.priority == best->priority && row.weight > best->weight))) {
        best = &row;
      }
    }
    if (best == nullptr) {
      return list;
    }
    const int32_t priority = best->priority;
    const int32_t weight = best->weight;
    for (SrvRow& row : rows) {
      if (row.priority == priority && row.weight == weight) {
        NBS_LOG(kClassName, 8, "Adding address #%d = %s", static_cast<int>(list.size()),
                row.target.c_str());
        list.emplace_back(Stringic(row.target.c_str()), true);
        row.priority = kPlacedPriority;
      }
    }
  }
}
