// SrpServer: the vault's side of the SRP-6 password logon, for the vault emulator. The vault
// keeps a salt and a verifier per user, never the password; it answers the client's public
// value with its own, checks the client's proof and sends its own proof.
//
//   SrpVerifier record;
//   SrpServer::MakeVerifier(TSCRYPTO_HASH_SHA1, rng, user, password, 16, &record);  // stored
//   SrpServer server(rng, TSCRYPTO_HASH_SHA1);
//   server.Begin(record);
//   server.GetPublic(sizeof(b_pub), b_pub);            // B, with the salt, to the client
//   server.SetClientPublic(a_len, a_pub);              // A from the client
//   if (server.VerifyClientProof(m1_len, m1) != 0) { ...refuse the logon... }
//   server.GetServerProof(sizeof(m2), &m2_len, m2);    // M2 to the client
//   server.GetSessionKey(TSCRYPTO_SYM_AES256, TSCRYPTO_SRP_KEY_PREMASTER, ...);
//
// The group and formulas are the client's (nimbrageneric/crypto/tscrypto_srp.h), seen from the
// other side: B = (k v + g^b) mod N, u = H(A | B), S = (A v^u)^b mod N, with k = 3 and every
// number hashed as its minimal big-endian bytes. Functions return 0 or a code of
// crypto/tscrypto_errors.h; every secret is wiped when the object goes.
#ifndef EMULATOR_SRPSERVER_H_
#define EMULATOR_SRPSERVER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_rng.h"

// What the vault stores for one user.
struct SrpVerifier {
  std::vector<unsigned char> salt;
  std::vector<unsigned char> verifier;  // v = g^x mod N, minimal big-endian bytes
};

class SrpServer {
 public:
  // A fresh salt of `salt_len` random bytes and its verifier.
  static int MakeVerifier(uint32_t hash_id, tscrypto_rng* rng, std::string_view user,
                          std::string_view password, size_t salt_len, SrpVerifier* out_record);
  // The verifier for a given salt.
  static int MakeVerifierWithSalt(uint32_t hash_id, std::string_view user,
                                  std::string_view password, const std::vector<unsigned char>& salt,
                                  SrpVerifier* out_record);

  // `rng` stays the caller's and must outlive the object.
  SrpServer(tscrypto_rng* rng, uint32_t hash_id);
  SrpServer(const SrpServer&) = delete;
  SrpServer& operator=(const SrpServer&) = delete;
  ~SrpServer();

  // Draws b and computes B for the user's record. 1043 when called twice.
  int Begin(const SrpVerifier& record);
  // B right-aligned in `out`, zero-padded in front; 8 when it does not fit.
  int GetPublic(size_t out_size, unsigned char* out) const;
  // A from the client: 22 longer than the group, 1044 when A mod N is 0 (which would fix S).
  int SetClientPublic(size_t len, const unsigned char* a_pub);
  // 0 when the client's proof matches, 1002 otherwise (a wrong password lands here).
  int VerifyClientProof(size_t len, const unsigned char* proof);
  // The server's proof; 1043 until the client's proof was verified.
  int GetServerProof(size_t out_size, size_t* out_len, unsigned char* out) const;
  // As tscrypto_srp_get_session_key, after the client's proof was verified.
  int GetSessionKey(uint32_t sym_id, int kind, size_t out_size, unsigned char* out,
                    size_t* out_len) const;

 private:
  tscrypto_rng* rng_;
  uint32_t hash_id_;
  BnCtxPtr ctx_;
  BignumPtr v_;
  BignumPtr b_;
  std::vector<unsigned char> b_pub_;
  std::vector<unsigned char> a_pub_;
  std::vector<unsigned char> s_;  // wiped by the destructor
  std::vector<unsigned char> m1_;
  bool verified_ = false;
};

#endif  // EMULATOR_SRPSERVER_H_
