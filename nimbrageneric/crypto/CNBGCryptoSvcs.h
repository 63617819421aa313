// CNBGCryptoSvcs: the one object through which the framework uses cryptography.
//
//   CNBGCryptoSvcs::SetFIPSMode(false);             // before start-up: only stored
//   CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();  // starts tscrypto on first use
//   if (svcs == nullptr) { ... }                    // key-length check failed
//   unsigned char salt[16];
//   int salt_len = sizeof(salt);
//   svcs->GetRandomBytes(salt, &salt_len);
//   ...
//   CNBGCryptoSvcs::Shutdown();                     // stops the library, last of all
//
// Start-up (GetInstance) runs tscrypto_init with the stored FIPS mode, sets the preferred
// algorithms (AES-256, OpenSSL generator, SHA-1, RSA-2048), registers the built-in providers,
// freezes the registries and seeds one process-wide generator with 64 bytes of the operating
// system. A failing step throws CNBGExceptionAssertion (code: the step's status) and leaves the
// library stopped, so a later GetInstance starts over. FIPS mode is off unless asked for; when
// asked for and OpenSSL cannot provide it, start-up throws with code 1171.
//
// Operations return 0 for success. Failures are recorded as coded messages (NBSGE..., NBSGP...)
// in the thread's CNBGError and returned as a negative message number, or are the library's
// own status, as each operation says. Secrets never reach a message text; every temporary that
// held one is wiped.
#ifndef NIMBRAGENERIC_CNBGCRYPTOSVCS_H_
#define NIMBRAGENERIC_CNBGCRYPTOSVCS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/tscrypto_asymkey.h"
#include "crypto/tscrypto_rng.h"
#include "crypto/tscrypto_symkey.h"
#include "nimbrageneric/crypto/SNBGBase64Records.h"
#include "nimbrageneric/crypto/SNBGPasswordPolicy.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/util/CNBGBuffer.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

// Bits of a credential file's verification flags; each selects one key material.
enum : int {
  kNBGVerifyClientApp = 0x01,
  kNBGVerifyExePath = 0x02,
  kNBGVerifyIpAddress = 0x04,
  kNBGVerifyOsUser = 0x08,
  kNBGVerifyAdditionalInfo = 0x10,
  kNBGVerifyHostName = 0x20,
};

// One slot of a material text array: a zero-terminated text of at most 2052 characters.
inline constexpr int kNBGMaterialTextSize = 2053;

struct SNBGCreateSecretFileParms;
struct SNBGSecretFileData;

// One key material: its type (the flag bit of its kind, 0 while unfilled) and its text.
struct SNBGKeyMaterial {
  int32_t type;
  char text[kNBGMaterialTextSize];
};

class CNBGCryptoSvcs {
 public:
  // The operating system's random source used to seed the generator: fills |len| bytes and
  // returns a status that is negative on failure.
  using SystemRandomFn = long (*)(unsigned char* out, size_t len);

  CNBGCryptoSvcs(const CNBGCryptoSvcs&) = delete;
  CNBGCryptoSvcs& operator=(const CNBGCryptoSvcs&) = delete;
  // Frees the generator and stops the library.
  virtual ~CNBGCryptoSvcs();

  // --- Start-up, shutdown, FIPS mode ---

  // The started instance, starting the library on first use. Null when the preferred
  // algorithm's exported key is not 40 bytes long. Throws CNBGExceptionAssertion when a
  // start-up step fails (the library is stopped again).
  static CNBGCryptoSvcs* GetInstance();
  // Destroys the instance (stopping the library); logs the end also when nothing ran. Callers
  // must have stopped using the instance.
  static void Shutdown();
  // Switches FIPS mode now when the library runs (throws CNBGExceptionAssertion, the stored
  // mode unchanged, when refused) and stores it for the next start-up. Off by default.
  static void SetFIPSMode(bool mode);
  // True when OpenSSL runs in FIPS mode now.
  static bool IsFIPSMode();
  // While set, every FIPS switch follows the presence of "NBAdvancedFIPSCryptography".
  static void EnableFIPSFromEnvironment(bool enable);
  // The process-wide generator; null before start-up and after shutdown.
  static tscrypto_rng* GetRandomGenerator();
  // The preferred ids of the symmetric and hash classes (2 and 1 after start-up).
  static int GetPreferredSymmetricAlg();
  static int GetPreferredHashAlg();
  // Replaces the seeding source (null restores getrandom). For tests of failing seeds.
  static void SetSystemRandomSource(SystemRandomFn source);

  // --- Encodings, hashes, random data, passwords ---

  // Upper-case hexadecimal of |count| bytes plus a zero. |in_out_len|: the capacity on entry,
  // 2 * count + 1 on return. Too small: NBSGE011E (code 1), -1, nothing changed.
  int HexEncode(const unsigned char* data, int count, char* out_text, int* in_out_len);
  // Decodes (|count_plus_one| - 1) / 2 pairs (either case). |in_out_len|: the capacity on
  // entry, the bytes written on return. NBSGE012E with code 1 (too small) or 2 (not hex), -1.
  int HexDecode(const char* text, int count_plus_one, unsigned char* out, int* in_out_len);
  // Base64 of the parms' buffer into the result. -1 for an empty buffer; 0 without output
  // when no room could be had.
  int Base64Encode(const SNBGBase64EncodeParms& parms, SNBGBase64EncodeResult& result);
  // The decoded bytes (the "=" of the padding yield none). -1 for an empty or malformed text.
  int Base64Decode(const SNBGBase64DecodeParms& parms, SNBGBase64DecodeResult& result);
  // Decoding without the padding's bytes. Throws CNBGExceptionAssertion ("Failed converting
  // buffer to base64") and empties |out| on failure.
  virtual void DecodeBase64(std::vector<unsigned char>& out, const std::string& text);
  // One-shot digest of |hash_id|: the library's status; |out_digest| unchanged on failure.
  int HashBuffer(const CNBGBuffer& data, CNBGBuffer& out_digest, int* out_len, int hash_id);
  // *count random bytes from the process generator: the library's status.
  int GetRandomBytes(unsigned char* out, const int* count);
  // A password following |policy| (length 1 to 170). NBSGP001E, NBSGP007E to NBSGP011E.
  int GeneratePassword(const SNBGPasswordPolicy& policy, MuscleString& out_password);
  // A 39-character password without the characters of |exclude|.
  int GenerateRandomPassword(MuscleString& out_password, const MuscleString& exclude);

  // --- Symmetric key objects (CNBGCryptoKeyGen) ---

  // A random key of |key_len| bytes for |sym_alg| into *out_key.
  int GenerateKey(int key_len, tscrypto_symkey** out_key, int sym_alg);
  int ImportKey(int blob_len, const unsigned char* blob, tscrypto_symkey** out_key);
  int ExportKey(const tscrypto_symkey* key, int size, unsigned char* out);
  int GetExportedKeySize(const tscrypto_symkey* key, int* out_size);
  // Wipes and frees the key, clears *key.
  int DestroyKey(tscrypto_symkey** key);
  // Block-by-block encryption without padding: the input must be whole cipher blocks (16
  // bytes for AES), and |out| gets as many bytes. Input with a trailing partial block is
  // refused (NBSGE005E with TSCRYPTO_E_NOT_WHOLE_BLOCKS), as is any other failure (NBSGE005E
  // with its code); |out| is then empty.
  int EncryptWithKey(tscrypto_symkey** key, int sym_alg, int hash_alg,
                     const CNBGDestructableBuffer& plain, CNBGBuffer& out);
  int DecryptWithKey(tscrypto_symkey** key, int sym_alg, int hash_alg, const CNBGBuffer& cipher,
                     CNBGDestructableBuffer& out);

  // --- Key materials and derived-key encryption ---

  // The materials that |flags| select, in the fixed order application, path, IP address, host
  // name, user, additional information, from the |given| records (the application name is
  // lower-cased in place) or the machine. *out_materials is malloc'ed (wipe and free it);
  // untouched when no flag is set. NBSGE013E and -1 on failure.
  int GetKeyMaterials(int flags, SNBGKeyMaterial* given, int given_count,
                      SNBGKeyMaterial** out_materials, int* out_count);
  // The same from six texts (null: none), as a malloc'ed array of kNBGMaterialTextSize slots.
  int GetMaterialTexts(int flags, const char* client_app, const char* exe_path,
                       const char* ip_address, const char* host_name, const char* os_user,
                       const char* additional_info, char** out_texts, int* out_count);
  // SHA-1 counter derivation over the concatenated texts; *out_material malloc'ed, none for
  // no text. NBSGE009E with the library's code.
  int DeriveKeyMaterial(const char* texts, int count, unsigned int* out_len,
                        unsigned char** out_material);
  // The 28-character Base64 of SHA-1 of |name|. -1 with a reason written on failure.
  static int GetApplicationId(const char* name, int capacity, char* out_text, int reason_capacity,
                              char* out_reason);
  // |len| bytes of SHA-512 counter derivation over |in|. -1 for no length or input.
  int Mask(const CNBGDestructableBuffer& in, CNBGDestructableBuffer& out, int len);
  // Seals under the key of the materials (the constant key without any) as upper-case hex with
  // a zero; |out| is sized len * 3 + 108. NBSGE008E with the library's code.
  int EncryptBufferWithAlg(const unsigned char* data, int len, int sym_alg, const char* texts,
                           int count, CNBGDestructableBuffer& out);
  int EncryptBuffer(const unsigned char* data, int len, const char* texts, int count,
                    CNBGDestructableBuffer& out);
  // Opens a hex text of EncryptBuffer; |add_zero| appends one zero byte. NBSGE007E.
  int DecryptBufferWithAlg(const char* hex, int len, int sym_alg, const char* texts, int count,
                           CNBGDestructableBuffer& out, bool add_zero);
  int DecryptBuffer(const char* hex, int len, const char* texts, int count,
                    CNBGDestructableBuffer& out, bool add_zero);
  // Opens a hex text sealed under the constant key (old files): the library's status, nothing
  // recorded. Legacy: symmetric algorithm 3 (triple DES).
  int DecryptWithConstKeyAlg(const char* hex, int len, int sym_alg, CNBGDestructableBuffer& out);
  int DecryptWithConstKey(const char* hex, int len, CNBGDestructableBuffer& out);
  int DecryptWithLegacyConstKey(const char* hex, int len, CNBGDestructableBuffer& out);
  // Binary sealing under a key derived from |entropy|, or from the constant entropy when it is
  // empty. NBSGE008E / NBSGE007E: the negative message number.
  int EncryptWithEntropy(const CNBGDestructableBuffer& in, const CNBGDestructableBuffer& entropy,
                         CNBGDestructableBuffer& out, int sym_alg);
  int DecryptWithEntropy(const CNBGDestructableBuffer& in, const CNBGDestructableBuffer& entropy,
                         CNBGDestructableBuffer& out, int sym_alg);

  // --- Windows-authentication ticket ---

  // The client of the NT-authentication agent's pipe (NTAuthenticateThroughPipe of the
  // protocol client's authentication library, which sets it): host, symmetric algorithm, agent
  // key, wait time in ms, the 80-byte initial key, in/out answer length, answer. 0 or its
  // negative code.
  using NTAuthPipeFn = int (*)(const char* host, uint32_t sym_alg, const tscrypto_asymkey* key,
                               int wait_ms, const uint8_t* initial_key, int* answer_len,
                               uint8_t* answer);
  static void SetNTAuthPipeFunction(NTAuthPipeFn function);
  // Loads the client's private key from |key_file|, fills |initial_key| (80 bytes) with random
  // bytes and asks the agent of |agent_host| for a ticket, at most |timeout_ms|, into |ticket|
  // (*ticket_len: capacity in, length out). 0, or the negative message number of the first
  // failure: NBSGS032E (key file), NBSGS033E (random bytes), NBSGS034E (the pipe exchange, also
  // when no pipe client is set: -1), NBSGS035E (freeing the key). The key is freed whenever it
  // was loaded.
  int GetNTAuthTicket(const char* key_file, const char* agent_host, int timeout_ms,
                      unsigned char* initial_key, unsigned char* ticket, int* ticket_len);

  // --- Secret files (built with the credential files, nbgcredfiles) ---

  // Writes the file that |parms| describe through the creation function of its
  // SecretFileType (password, PKI, proxy, key pair). 0; that function's code; -1 after
  // NBSGS025E for another type.
  int CreateSecretFile(SNBGCreateSecretFileParms& parms, SNBGSecretFileData& out_data);

 private:
  // Runs the start-up steps; throws on the first failure after undoing the earlier ones.
  CNBGCryptoSvcs();
};

#endif  // NIMBRAGENERIC_CNBGCRYPTOSVCS_H_
