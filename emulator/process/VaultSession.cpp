#include "emulator/process/VaultSession.h"

#include <cstring>

VaultSession::VaultSession(int32_t user_index, const BINVERSIONINFO& version, ISymmetricSeal* seal,
                           const uint8_t ticket[16], std::string user_name)
    : user_index_(user_index), version_(version), seal_(seal), user_name_(std::move(user_name)) {
  std::memcpy(ticket_, ticket, sizeof(ticket_));
}
