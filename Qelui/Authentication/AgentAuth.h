// AgentAuth: how a machine component rather than a person obtains a session.
//
// AuthenticateAgent is the method of authentication kind 6: under a seal the agent already
// shares with the vault, the vault sends a challenge (80 bytes, 16 from a vault of 2.0 or older)
// and the agent answers with the digest of its secret and the challenge (64 bytes, 20 from the
// old vaults); the challenge then keys the seal of the rest of the logon.
//
// NTAuthenticateThroughPipe asks the machine's Windows-authentication agent for a ticket over
// its pipe. The pipe "\\<host>\pipe\Tessaly_NT_Authentication_Pipe" is a Unix-domain socket of
// kind SOCK_SEQPACKET (so each request and answer keeps its boundaries) named
// "Tessaly_NT_Authentication_Pipe" in the user's pipe folder (nbos_get_pipe_dir: mode 0700); only
// the local host has one. Both ends accept only a peer running as their own user (SO_PEERCRED).
//
//   uint8_t initial_key[80];            // random, kept by the caller for the logon
//   uint8_t ticket[400];
//   int ticket_len = sizeof(ticket);
//   int rc = NTAuthenticateThroughPipe("localhost", TSCRYPTO_SYM_AES256, agent_key, 5000,
//                                      initial_key, &ticket_len, ticket);
//
// The request is the client's random symmetric key (exported: 4-byte big-endian algorithm id,
// the key bytes, 4 zero bytes) encrypted with RSA-OAEP under the public half of the agent key,
// then the 88-byte request block ("512" and a NUL, 4 random bytes, the 80-byte initial key)
// encrypted under that symmetric key in CBC with PKCS#7 padding, its random IV in front
// (tscrypto_cipher_init_encrypt_iv). The agent's answer is handed back unchanged.
#ifndef QELUI_AUTHENTICATION_AGENTAUTH_H_
#define QELUI_AUTHENTICATION_AGENTAUTH_H_

#include <cstddef>
#include <cstdint>

#include "crypto/tscrypto_asymkey.h"
#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "qelglbl/transport/Comm_server_block.h"

// Method record of kind 6 (owned by the caller).
struct AgentCredentials {
  CNBGI18NString* pSecret = nullptr;
  ISymmetricSeal* pAgentSeal = nullptr;  // shared with the vault; required
};

// 1 on success with the new seal in *out_seal; -93 crypto failure or no agent seal (QELCM027S
// with its step), -75 no challenge, -76 digest not sent, -71 hash algorithm not available.
int AuthenticateAgent(QelSocket* socket, AgentCredentials* credentials, int errorSize,
                      char* errorBuffer, ISymmetricSeal** out_seal,
                      const BINVERSIONINFO* vaultVersion, Comm_server_block* block);

// The pipe's leaf name, and the largest request or answer that travels on it.
inline constexpr char kNTAuthPipeLeaf[] = "Tessaly_NT_Authentication_Pipe";
inline constexpr size_t kNTAuthMessageSize = 714;
// The request block and its marker.
inline constexpr size_t kNTAuthRequestBlockSize = 88;
inline constexpr char kNTAuthRequestMarker[4] = {'5', '1', '2', '\0'};
inline constexpr size_t kNTAuthInitialKeySize = 80;

// Waits until the pipe |pipeName| ("\\<host>\pipe\<leaf>") takes a connection, at most
// |waitMs| milliseconds while it is busy, and opens it: the connected descriptor, or -1 with
// errno (EBUSY when it stayed busy, EACCES for a peer of another user, ENOENT for no such pipe
// or a host other than this one).
int OpenNTAuthPipe(const char* pipeName, int waitMs);

// 0 on success (the answer copied, its length in *answerLength); -1 the pipe cannot be opened,
// -2 the pipe is busy, -3 message mode cannot be set, -4 write failed, -5 read failed (also an
// answer longer than a pipe message), -6 any crypto failure, -7 host name missing or too long,
// or the answer longer than *answerLength. |waitMs| also bounds the wait for the answer.
int NTAuthenticateThroughPipe(const char* hostName, uint32_t symAlgId,
                              const tscrypto_asymkey* agentKey, int waitMs,
                              const uint8_t* initialKey, int* answerLength, uint8_t* answer);

// The path of the pipe socket for |pipeName|, or false (another host, a malformed name, no
// usable pipe folder).
bool NTAuthPipePath(const char* pipeName, char* out, size_t size);

#endif  // QELUI_AUTHENTICATION_AGENTAUTH_H_
