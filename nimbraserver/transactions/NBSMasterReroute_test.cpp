#include "nimbraserver/transactions/NBSMasterReroute.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGMessages.h"

namespace {

int Number(const char* code) { return CNBGMessages::CodeToNumber(code); }

// A satellite session whose steps write what they do into a journal; the master run answers
// |master_status| and the newest vault message is QELTS079I when |replicating|.
struct Satellite {
  bool satellite = true;
  bool master_up = true;
  int master_status = 0;
  bool replicating = false;
  bool routed = false;
  std::vector<std::string> journal;

  NBSMasterReroute Steps() {
    NBSMasterReroute s;
    s.is_satellite_session = [this] { return satellite; };
    s.route_to_master = [this] {
      journal.push_back(master_up ? "route" : "no master");
      routed = master_up;
      return master_up;
    };
    s.master_unavailable = [this] {
      journal.push_back("NBSTM067E");
      return Number("NBSTM067E");
    };
    s.forget_satellite_run = [this] { journal.push_back("clear"); };
    s.run = [this] {
      journal.push_back(routed ? "run on master" : "run on satellite");
      return master_status;
    };
    s.master_transaction_id = [this] { return std::string(routed ? "G-42" : "satellite's"); };
    s.give_routing_back = [this] {
      journal.push_back("back");
      routed = false;
    };
    s.still_replicating = [this] { return replicating; };
    s.wait_for_replication = [this](const std::string& gtid) {
      journal.push_back((routed ? "wait on master " : "wait on satellite ") + gtid);
    };
    return s;
  }
};

TEST(NBSMasterRerouteTest, TheRerouteAnswersAreTheSatellitesThree) {
  for (const char* code : {"QELTS372E", "QELPE282E", "QELPE281E"}) {
    EXPECT_TRUE(IsMasterRerouteError(Number(code))) << code;
  }
  for (const char* code : {"QELTS079I", "NBSTM067E", "NBSTM066E", "QELPE279E"}) {
    EXPECT_FALSE(IsMasterRerouteError(Number(code))) << code;
  }
  EXPECT_FALSE(IsMasterRerouteError(0));
}

// Each case: the satellite's answer (none: the request goes to the master at once, with no
// satellite run to forget), the session, the master; the status and the steps taken.
TEST(NBSMasterRerouteTest, WhatTheSatelliteCannotServeGoesToTheMasterAndWaits) {
  const int refused = Number("QELPE281E");
  const int master_failed = Number("QELPE279E");
  const std::optional<int> at_once;
  struct Case {
    const char* name;
    std::optional<int> satellite_status;
    bool satellite;
    bool master_up;
    int master_status;
    bool replicating;
    int expected;
    std::vector<std::string> journal;
  } cases[] = {
      {"served by the satellite", 0, true, true, 0, false, 0, {}},
      {"another failure stands", master_failed, true, true, 0, false, master_failed, {}},
      {"not a satellite session", refused, false, true, 0, false, refused, {}},
      {"master not available", refused, true, false, 0, false, Number("NBSTM067E"),
       {"no master", "NBSTM067E"}},
      {"master serves it", refused, true, true, 0, false, 0,
       {"route", "clear", "run on master", "back", "wait on satellite G-42"}},
      {"master still replicating", refused, true, true, master_failed, true, master_failed,
       {"route", "clear", "run on master", "back", "wait on satellite G-42"}},
      {"master fails", refused, true, true, master_failed, false, master_failed,
       {"route", "clear", "run on master", "back"}},
      {"at once, master not available", at_once, true, false, 0, false, Number("NBSTM067E"),
       {"no master", "NBSTM067E"}},
      {"at once, master serves it", at_once, true, true, 0, false, 0,
       {"route", "run on master", "back", "wait on satellite G-42"}},
      {"at once, master still replicating", at_once, true, true, master_failed, true,
       master_failed, {"route", "run on master", "back", "wait on satellite G-42"}},
      {"at once, master fails", at_once, true, true, master_failed, false, master_failed,
       {"route", "run on master", "back"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Satellite s;
    s.satellite = c.satellite;
    s.master_up = c.master_up;
    s.master_status = c.master_status;
    s.replicating = c.replicating;
    const int status = c.satellite_status ? RunWithMasterReroute(*c.satellite_status, s.Steps())
                                          : RunOnMasterAndWait(s.Steps());
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(s.journal, c.journal);
    EXPECT_FALSE(s.routed) << "the routing is always given back";
  }
}

}  // namespace
