// The cryptographic half of the Windows-authentication logon: the client's key, the initial
// session key and the agent's ticket.
#include <atomic>

#include "crypto/tscrypto_keyfile.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcsInternal.h"

namespace {

constexpr int kInitialKeySize = 80;
constexpr int kNoPipeClient = -1;

// Set once at start-up by the library that holds the pipe client.
std::atomic<CNBGCryptoSvcs::NTAuthPipeFn> g_pipe_function{nullptr};

}  // namespace

void CNBGCryptoSvcs::SetNTAuthPipeFunction(NTAuthPipeFn function) { g_pipe_function = function; }

int CNBGCryptoSvcs::GetNTAuthTicket(const char* key_file, const char* agent_host, int timeout_ms,
                                    unsigned char* initial_key, unsigned char* ticket,
                                    int* ticket_len) {
  // 1. The client's key; nothing else is done without it.
  tscrypto_asymkey* key = nullptr;
  if (const int rc = tscrypto_keyfile_read(key_file, &key); rc != 0) {
    return NBG_CRYPTO_RECORD("NBSGS032E", rc);
  }
  int result = 0;
  // 2. The initial session key.
  int count = kInitialKeySize;
  if (const int rc = GetRandomBytes(initial_key, &count); rc != 0) {
    result = NBG_CRYPTO_RECORD("NBSGS033E", rc);
  } else {
    // 3. The agent's ticket.
    const NTAuthPipeFn pipe = g_pipe_function.load();
    const int status = pipe != nullptr
                       ? pipe(agent_host, static_cast<uint32_t>(GetPreferredSymmetricAlg()), key,
                              timeout_ms, initial_key, ticket_len, ticket)
                       : kNoPipeClient;
    if (status != 0) {
      result = NBG_CRYPTO_RECORD("NBSGS034E", status);
    }
  }
  // 4. The key goes in every case; its failure decides only when nothing failed before.
  if (const int rc = tscrypto_asymkey_free(&key); rc != 0 && result == 0) {
    result = NBG_CRYPTO_RECORD("NBSGS035E", rc);
  }
  return result;
}
