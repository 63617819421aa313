// The vault's side of the certificate logon ("S", service "LogonDNServ"): on the data
// connection the vault runs a TLS server with its own certificate, asks for the client's
// certificate and checks it against its trust list, and sends the 80-byte key of the seal that
// protects the rest of the logon.
//
//   PkiServerFiles files{state_dir + "/vault.crt", state_dir + "/vault.key", "trusted.pem"};
//   MethodSeal seal;
//   EmuMessageId why = kEmuCertificateRefused;
//   switch (RunPkiExchange(ctx, files, user, data, &why, &seal)) { ... }
//
// The TLS server is a context of its own that allows what the client's certificate logon
// speaks and nothing else: TLS 1.0 to 1.1 with AES256-SHA at security level 0. It reads and
// writes through the EmuStream, so its waits are the stream's. Neither end sends a closing
// alert: the logon goes on in the clear protocol on the same connection.
#ifndef EMULATOR_PKIMETHOD_H_
#define EMULATOR_PKIMETHOD_H_

#include <string>

#include "emulator/auth/AuthMethods.h"

struct PkiServerFiles {
  std::string certificate;  // the vault's TLS certificate (PEM)
  std::string key;          // its key (PEM)
  std::string trust_list;   // the certificates a client certificate must chain to (PEM)
};

// kDone with the seal once the client proved its certificate, that certificate's subject line
// is the user's and the key went out; kRefused (kEmuCertificateRefused) when the handshake
// failed or the certificate is another user's; kBroken when the vault cannot serve TLS (no
// trust list, no certificate) or the key cannot be sent.
MethodResult RunPkiExchange(const MethodContext& ctx, const PkiServerFiles& files,
                            const UserRecord& user, EmuStream& data, EmuMessageId* out_refusal,
                            MethodSeal* out_seal);

#endif  // EMULATOR_PKIMETHOD_H_
