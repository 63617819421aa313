// The tickets the emulator decrypts ("DecryptTicketsServ"): a ticket is the Base64 of a 12-byte
// nonce, the AES-256-GCM encryption of its fields and the 16-byte tag, under the vault's own
// ticket key (32 random bytes, made on first use and kept as the vault's configuration value
// "TicketKey", hexadecimal). Its plain text is one "FIELDID=VALUE" line per field. The cipher
// suite of such a ticket is kVaultTicketSuite.
//
//   std::string ticket;
//   ASSERT_TRUE(MakeVaultTicket(vault, {{4, "alice"}, {7, "Payroll"}}, &ticket, &why));
#ifndef EMULATOR_SERVICES_VAULTTICKETS_H_
#define EMULATOR_SERVICES_VAULTTICKETS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CatalogueTransaction;
class VaultEmulator;

inline constexpr int32_t kVaultTicketSuite = 1;

// The vault's ticket key, made and kept on first use.
std::vector<uint8_t> VaultTicketKey(CatalogueTransaction& t, VaultEmulator& vault);
// A ticket of |fields| for |vault|; false with the reason in |out_why|.
bool MakeVaultTicket(VaultEmulator& vault, const std::map<uint32_t, std::string>& fields,
                     std::string* out_ticket, std::string* out_why);
// The fields of |ticket| under |key|; false when it does not open.
bool OpenVaultTicket(const std::vector<uint8_t>& key, const std::string& ticket,
                     std::map<uint32_t, std::string>* out_fields);

#endif  // EMULATOR_SERVICES_VAULTTICKETS_H_
