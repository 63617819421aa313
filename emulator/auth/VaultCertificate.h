// VaultCertificate: the emulator's own RSA key and self-signed certificate, kept in its state
// folder ("vault.key", mode 0600, and "vault.crt", both PEM) and made on first use. The
// certificate names 127.0.0.1 (common name and address) and localhost, where the vault
// listens, so that a client's name check of the loopback address passes.
#ifndef EMULATOR_VAULTCERTIFICATE_H_
#define EMULATOR_VAULTCERTIFICATE_H_

#include <cstdint>
#include <string>
#include <vector>

// Loads the certificate from |state_dir|, or makes the key and certificate there first. True
// with the DER bytes in |out_der|; false with the reason in |out_why|.
bool LoadOrCreateVaultCertificate(const std::string& state_dir, std::vector<uint8_t>* out_der,
                                  std::string* out_why);

#endif  // EMULATOR_VAULTCERTIFICATE_H_
