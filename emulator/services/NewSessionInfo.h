// What a vault answers about a session it has just opened, for every reply record that carries
// one (a logon's session record, an impersonation's): the user index, the session key, the
// ticket, the vault's id and the time stamps.
#ifndef EMULATOR_SERVICES_NEWSESSIONINFO_H_
#define EMULATOR_SERVICES_NEWSESSIONINFO_H_

#include <cstddef>
#include <cstdint>
#include <ctime>

inline constexpr size_t kSessionKeySize = 80;
inline constexpr size_t kTicketSize = 16;

// Fills the session fields that |info| shares with every new-session record; |key| holds
// kSessionKeySize bytes and |ticket| kTicketSize.
template <typename Info>
void FillNewSessionInfo(Info& info, int32_t user_index, const uint8_t* key,
                        const uint8_t* ticket) {
  info.m_User_Index.SetValue(static_cast<int16_t>(user_index));
  for (uint32_t i = 0; i < kSessionKeySize; ++i) {
    info.m_Session_Key.SetElement(&key[i], i);
  }
  for (uint32_t i = 0; i < kTicketSize; ++i) {
    info.m_Ticket.SetElement(&ticket[i], i);
  }
  info.m_Vault_Id.SetElement("vaultemu", 0);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  info.m_InputTimestamp.SetValue(now);
  info.m_OutputTimestamp.SetValue(now);
}

#endif  // EMULATOR_SERVICES_NEWSESSIONINFO_H_
