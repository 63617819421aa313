// The risk scores that risk analysis reports for sessions ("UpdateSessionRiskScoreServ"), kept
// in the vault catalogue by session UUID; the reply is the session's metadata after the
// update (type 107). emulator/README.md says what it answers.
#include <ctime>
#include <string>

#include "emulator/frame/ReplyRecords.h"
#include "emulator/services/CatalogueService.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"

namespace {

constexpr int64_t kHighestRiskScore = 100;
// A UUID in its text form: 36 characters.
constexpr size_t kSessionUUIDLength = 36;

}  // namespace

// Only a user who administers users reports risk; the score runs from 0 to 100, and a later
// report of a session replaces the earlier one.
void HandleUpdateSessionRiskScore(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    if ((me.authorizations & kAuthUsersAdmin) == 0) {
      throw ServiceRefusal{kEmuNoVaultPermission, "report the risk of sessions"};
    }
    const std::string uuid = RequestText(call, "SessionUUID");
    if (uuid.empty() || uuid.size() > kSessionUUIDLength) {
      throw ServiceRefusal{kEmuBadParameter, "SessionUUID"};
    }
    const int64_t score = RequestNumber(call, "RiskScore");
    if (score < 0 || score > kHighestRiskScore) {
      throw ServiceRefusal{kEmuBadParameter, "RiskScore"};
    }
    const std::string details = RequestText(call, "IncidentDetails");
    t.Prepare(
         "INSERT INTO session_risk_scores (session_uuid, risk_score, incident_details, "
         "reported_by, reported) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (session_uuid) DO "
         "UPDATE SET risk_score = excluded.risk_score, incident_details = "
         "excluded.incident_details, reported_by = excluded.reported_by, reported = "
         "excluded.reported")
        .Bind(1, uuid)
        .Bind(2, score)
        .Bind(3, details)
        .Bind(4, me.name)
        .Bind(5, static_cast<int64_t>(std::time(nullptr)))
        .Run();
    SessionMetadataOutputNG out;
    out.m_SessionUUID.Value().AssignUTF8(uuid.c_str());
    out.m_RiskScore.SetValue(static_cast<int32_t>(score));
    out.m_IncidentDetails.Value().AssignUTF8(details.c_str());
    AppendReplyRecord(out, call.version, &result.reply);
  });
}
