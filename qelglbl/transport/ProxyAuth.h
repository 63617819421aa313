// ProxyAuth: the authentication texts the client offers an HTTP proxy -- the Basic credentials
// line and the NTLM (version 1) negotiate and authenticate messages, in their Base64 form.
//
//   char line[kProxyBasicHeaderCapacity];
//   if (BuildBasicAuthHeader(user, password, line, sizeof line) == 0) { ... }
//   char negotiate[kNtlmTextCapacity];
//   BuildNTLMNegotiate("DOMAIN", "HOST", negotiate, sizeof negotiate);
//   ...the proxy answers "Proxy-Authenticate: NTLM <challenge>"...
//   char answer[kNtlmTextCapacity];
//   if (BuildNTLMAuthenticate(user, password, "DOMAIN", "HOST", challenge, answer,
//                             sizeof answer) != 1) { ...refused challenge... }
//
// DES and MD4 come from OpenSSL's legacy provider, loaded once into a library context of this
// unit's own: the process's default context never offers them. Every buffer that held the
// password, its hashes or the encoded credentials is wiped before it is released.
#ifndef QELGLBL_PROXYAUTH_H_
#define QELGLBL_PROXYAUTH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Room for the Basic line of a 49-character user and password.
inline constexpr size_t kProxyBasicHeaderCapacity = 256;
// Room for the Base64 text of an NTLM message of this client (a 255-character domain, a host
// name, a 49-character user and both responses).
inline constexpr size_t kNtlmTextCapacity = 2048;
// The largest challenge message taken (decoded bytes).
inline constexpr size_t kNtlmMaxChallengeSize = 1023;

// Writes "Proxy-Authorization: Basic <Base64 of user:password>\r\n" into |out|. The credentials
// go to the proxy only: no "Authorization:" line, which a proxy passes on to the vault side.
// 0, or -1 when |capacity| is too small (|out| is then empty).
int BuildBasicAuthHeader(const char* user, const char* password, char* out, size_t capacity);

// The Base64 text of the negotiate message (type 1) for |domain| and |workstation| (taken as
// they are; the caller upper-cases them). 1, or 0 when |capacity| is too small.
int BuildNTLMNegotiate(const char* domain, const char* workstation, char* out, size_t capacity);

// The Base64 text of the authenticate message (type 3) answering |challengeBase64|. 1, or 0
// when the challenge is not Base64, decodes to more than kNtlmMaxChallengeSize bytes or to a
// message without its 8-byte server challenge, when DES or MD4 are not available, or when
// |capacity| is too small.
int BuildNTLMAuthenticate(const char* user, const char* password, const char* domain,
                          const char* workstation, const char* challengeBase64, char* out,
                          size_t capacity);

// The pieces of the exchange, for the tests that pin them against published values.
namespace ntlm {
// The 16-byte LM hash of |password| (upper-cased, cut to 14 characters). False without DES.
bool LmHash(const char* password, uint8_t out[16]);
// The 16-byte NT hash: MD4 of the password widened to 16 bits per byte. False without MD4.
bool NtHash(const char* password, uint8_t out[16]);
// The 24-byte response of a 16-byte hash to an 8-byte challenge. False without DES.
bool Response(const uint8_t hash[16], const uint8_t challenge[8], uint8_t out[24]);
// The odd-parity DES key spread from 7 bytes.
void DesKeyFrom7(const uint8_t in[7], uint8_t out[8]);
// Standard Base64 with padding, no line breaks.
std::string Base64Encode(const uint8_t* data, size_t size);
// False for text that is not Base64 or decodes to more than |limit| bytes.
bool Base64Decode(const char* text, size_t limit, std::vector<uint8_t>* out);
}  // namespace ntlm

#endif  // QELGLBL_PROXYAUTH_H_
