// The crypto services' operations on private keys and on the operating system's data
// protection, used by the secret files for their key pairs and protections. They run on the
// started facade (CNBGCryptoSvcs::GetInstance):
//
//   CNBGDestructableBuffer blob;
//   NBGProtectBuffer(secret, entropy, blob, /*machine_scope=*/false);   // throws on failure
//   CNBGDestructableBuffer plain;
//   NBGUnprotectBuffer(blob, entropy, plain, false);
//
//   CNBGDestructableBuffer key;
//   if (NBGCreateExportedPrivateKey(NBGFindSignatureAlgorithm("ES256"), key) != 0) { ... }
//
// Machine scope opens for any user of the machine; user scope only for the user who protected
// the data. Every temporary copy of a secret is wiped.
#ifndef NIMBRAGENERIC_CNBGCRYPTOSVCSOSPROTECTION_H_
#define NIMBRAGENERIC_CNBGCRYPTOSVCSOSPROTECTION_H_

#include <string>

#include "crypto/tscrypto_asymkey.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

// A new private key of |asym_alg| into *out_key (the caller frees it with
// tscrypto_asymkey_free). 0, or the library's code (logged at mask 8, nothing recorded).
int NBGCreatePrivateKey(int asym_alg, tscrypto_asymkey** out_key);
// Clears |out|, makes a new key pair of |asym_alg| and puts its exported private key into
// |out| (4-byte big-endian algorithm id, then the provider's blob). 0, or -1 after logging
// "Failed getting private key from file" (|out| stays empty).
int NBGCreateExportedPrivateKey(int asym_alg, CNBGDestructableBuffer& out);
// The asymmetric algorithm of a signature name (CryptoSignature::GetSignatureAlgorithmId),
// compared exactly: "ES256" 4, "RS512" 3, any other text 0.
int NBGFindSignatureAlgorithm(std::string name);

// Protects |data| under the operating system's data protection, binding |entropy| (may be
// empty), at machine or user scope, into |out|. Throws CNBGExceptionAssertion "ProtectBuffer
// failed (Code: %d)" with the system's error number as code; |out| is then unchanged.
void NBGProtectBuffer(const CNBGDestructableBuffer& data, const CNBGDestructableBuffer& entropy,
                      CNBGDestructableBuffer& out, bool machine_scope);
// The inverse. Throws CNBGExceptionAssertion "UnprotectBuffer failed (Code: %d)" for another
// user, machine, scope or entropy, or a changed byte; |out| is then unchanged.
void NBGUnprotectBuffer(const CNBGDestructableBuffer& blob, const CNBGDestructableBuffer& entropy,
                        CNBGDestructableBuffer& out, bool machine_scope);
// Why the thread's last NBGProtectBuffer or NBGUnprotectBuffer failed when its error number
// cannot say it, in words that tell the user what to do (the machine id is missing or cannot be
// read); "" when it gave no reason of its own or succeeded.
const char* NBGProtectionFailureReason();

#endif  // NIMBRAGENERIC_CNBGCRYPTOSVCSOSPROTECTION_H_
