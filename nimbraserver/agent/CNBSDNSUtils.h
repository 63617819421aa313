// CNBSDNSUtils: turns the DNS SRV name of a vault with DistributedVaults=YES into the vault's
// ordered address list. Each query goes to the DNS server afresh (the resolver keeps no cache),
// so every initialisation of the vault's connection manager sees changes to the records at once.
//
//   std::vector<CNBGIP> list;
//   if (CNBSDNSUtils::ResolveBySrvType(srv_name, list) == 0) { ...list in preference order... }
//
// The list holds the targets by priority, lowest first; within one priority by weight, highest
// first; records equal in both keep the order of the answer. There is no random choice among
// equal weights, so every process picks the same address. Records of priority 9999 or more are
// never placed. Ports in the answer are read but not used: connections use the vault's port.
//
// A reply is read only within the bounds the DNS message parser checks; a reply whose header,
// records or SRV data do not fit refuses the whole answer with NBSVM043E.
//
// The SRV name is the caller's (each vault's connection manager keeps its own), so vaults with
// different names never receive each other's servers. The name server is the system's unless
// SetNameServer chose one, which every later query uses. Thread-safe.
#ifndef NIMBRASERVER_AGENT_CNBSDNSUTILS_H_
#define NIMBRASERVER_AGENT_CNBSDNSUTILS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "nimbrageneric/util/CNBGIP.h"

class CNBSDNSUtils {
 public:
  // One SRV record of an answer.
  struct SrvRow {
    std::string target;
    uint16_t port = 0;
    int32_t priority = 0;
    int32_t weight = 0;
  };

  // The answer table holds this many SRV records; later ones are not read.
  static constexpr int kMaxRows = 32;
  // The priority that marks a row as placed; rows at or above it are never placed.
  static constexpr int32_t kPlacedPriority = 9999;

  CNBSDNSUtils() = delete;

  // Sends every later query to |ipv4|:|port| instead of the system's name servers, with a
  // one-second time-out and one retry.
  static void SetNameServer(const char* ipv4, uint16_t port);
  // Back to the system's name servers.
  static void ClearNameServer();

  // Logs the name and resolves it with ResolveWindowsType.
  static int ResolveBySrvType(const CNBGIP& srv_name, std::vector<CNBGIP>& out_list);
  // Queries the SRV records of |srv_name| and replaces |out_list| with the ordered targets: 0,
  // also for an answer without SRV records (empty list). -1 when the query failed or the reply
  // was malformed (NBSVM043E recorded); |out_list| is then left as it was.
  static int ResolveWindowsType(const CNBGIP& srv_name, std::vector<CNBGIP>& out_list);

  // Reads the SRV records of a reply of |length| bytes into |rows| (other record types are
  // skipped, at most kMaxRows kept): 0, or the number of NBSVM043E naming |srv_name|.
  static int ParseSrvReply(const char* srv_name, const unsigned char* reply, int length,
                           std::vector<SrvRow>& rows);
  // The rows in preference order, as addresses with host names allowed.
  static std::vector<CNBGIP> OrderAnswer(std::vector<SrvRow> rows);
};

#endif  // NIMBRASERVER_AGENT_CNBSDNSUTILS_H_
