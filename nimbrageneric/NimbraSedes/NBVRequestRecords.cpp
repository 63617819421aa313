#include "nimbrageneric/NimbraSedes/NBVRequestRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVRequestRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableDefinitions.h"
#undef NBV_RECORD_TABLE

namespace {

// The action of a group supervisor's confirmation.
constexpr int32_t kGroupSupervisorAction = 2;
// The supervisor id of an action that no single supervisor took.
constexpr int64_t kNoUserObjectId = -1;

}  // namespace

// Vaults before 4.00 know no group supervisors: a group supervisor's confirmation, which has no
// supervisor of its own, is sent as the supervisor's, and the group supervisor is emptied.
void ConfirmationStatusListOutputNG::AdaptForPeer(const BINVERSIONINFO* peer) {
  if (!BinVersionIsOlder(NBVPeerOrAny(peer), VERSION_4_00) ||
      m_iAction.GetValue() != kGroupSupervisorAction ||
      m_i64SupervisorUserObjectId.GetValue() != kNoUserObjectId) {
    return;
  }
  m_i64SupervisorUserObjectId.SetValue(m_i64GroupSupervisorUserObjectId.GetValue());
  m_i18nSupervisorName.Value().Assign(m_i18nGroupSupervisorName.Value());
  m_i64GroupSupervisorUserObjectId.SetValue(kNoUserObjectId);
  m_i18nGroupSupervisorName.Reset();
}
