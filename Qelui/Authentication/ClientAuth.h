// ClientAuth: the authentication methods of a logon in which a person proves who they are to
// the vault without the password exchange, and the SecurID second step the vault can ask for
// after any first method. The logon exchange (qelglbl/logon/LogonExchange.cpp) dispatches to them
// by authentication kind, on the data connection of the Logon request:
//
//   kind 2   AuthenticateChallengeResponse  an 80-byte challenge answered with the user's key
//   kind 7   AuthenticateRADIUS             the password, then RADIUS challenge rounds
//   kind 8   AuthenticateLDAP               the password, checked by the vault's directory
//   kind 12  AuthenticateToken              token data
//   step 4   AuthenticateSecurID            passcode, next tokencode and new PIN dialogue
//
// Each method returns 1 on success with the seal that protects the rest of the logon in
// *out_seal (a seal of its own for the challenge, a clone of the block's seal for the others),
// or a negative authentication result for AuthResultToMessage: -75 nothing or no valid answer
// received, -76 the request not sent, -80 the identity block not sent, -112 the token record
// not sent, -93 a crypto failure (with QELCM027S and its step in the error buffer), -71 no way
// to ask for a passcode, -87 / -88 a SecurID block not received / not sent, -70 cancelled, or
// the vault's or a callback's result.
//
// RADIUS, LDAP and token send what the user typed as it is (sealed with the block's seal): the
// logon refuses them without a pre-authenticated secured session (QELCM080E), so they always
// travel under the pre-authentication seal. Every buffer that held a password, an answer, a
// passcode, a PIN or a key is wiped before it is released. Nothing here throws.
//
// The answers a person gives come through the user-interface callbacks: a RADIUS challenge
// through UIRadiusChallenge (slot 60), a SecurID passcode or new PIN through the prompt table
// of the SecurID record. RadiusAnswers and SecurIDAnswers (RadiusAnswers.h) are the ready
// callbacks that answer from given texts or from a prompt on the terminal.
#ifndef QELUI_AUTHENTICATION_CLIENTAUTH_H_
#define QELUI_AUTHENTICATION_CLIENTAUTH_H_

#include <cstddef>
#include <cstdint>

#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "qelglbl/transport/Comm_server_block.h"

// The user's key of a challenge logon: 80 bytes.
inline constexpr size_t kChallengeKeySize = 80;

// Method record of kind 2 (owned by the caller).
struct ChallengeKeyCredentials {
  const uint8_t* pIdentity = nullptr;  // the identity block, sent as it is
  uint8_t Key[kChallengeKeySize] = {};
  int32_t iIdentityLength = 0;
};

// Method record of kind 7 (owned by the caller).
struct RadiusCredentials {
  void* pUnused = nullptr;
  const char* szPassword = nullptr;  // local code page, NUL-terminated
  const char* szState = nullptr;     // the RADIUS state to start from; may be null
  void* pOwner = nullptr;            // handed to the prompt callback
};

// Method record of kind 8; the automatic kinds build one from the password.
struct LdapCredentials {
  CNBGI18NDestructibleString Password;
};

// Method record of kind 12; the automatic kinds build one from the password.
struct TokenCredentials {
  CNBGI18NDestructibleString TokenData;
};

// The answer buffers of the SecurID prompts: 24 characters and a NUL.
inline constexpr int kSecurIDAnswerSize = 25;

struct SecurIDCredentials;

// What a passcode prompt gets. |iMode| is 'P' (a passcode), 'T' (the next tokencode) or 'N'
// (a passcode after a new PIN).
struct SecurIDPasscodePrompt {
  SecurIDCredentials* pCredentials;
  QelSocket* pSocket;
  int32_t iMode;
  char* szErrorBuffer;
  ISymmetricSeal* pSeal;
  char* szAnswer;
  int* pAnswerSize;
  Comm_server_block* pContext;
};
// What a new-PIN prompt gets.
struct SecurIDNewPinPrompt {
  SecurIDCredentials* pCredentials;
  QelSocket* pSocket;
  char* szErrorBuffer;
  ISymmetricSeal* pSeal;
  char* szAnswer;
  int* pAnswerSize;
  Comm_server_block* pContext;
  int iErrorBufferSize;
};

// Results of the prompts: the answer is in the buffer; the user cancelled; a new PIN cannot be
// set here. Any other result ends the step with it.
enum : int {
  kSecurIDAnswered = -92,
  kSecurIDCancelled = -70,
  kSecurIDNoNewPin = -95,
};

struct SecurIDPromptTable {
  int (*pfnAskPasscode)(SecurIDPasscodePrompt* prompt);
  int (*pfnAskNewPin)(SecurIDNewPinPrompt* prompt);
};

// The secondary record of a SecurID second step (owned by the caller).
struct SecurIDCredentials {
  const char* szPasscode = nullptr;  // null: asked for through the prompt table
  void* pOwner = nullptr;            // for the message boxes
  SecurIDPromptTable* pPrompts = nullptr;
  int32_t iTries = 0;  // set to 3 by the step
};

int AuthenticateChallengeResponse(QelSocket* socket, ChallengeKeyCredentials* credentials,
                                  int errorSize, char* errorBuffer, ISymmetricSeal** out_seal,
                                  const BINVERSIONINFO* vaultVersion, Comm_server_block* block);
int AuthenticateRADIUS(QelSocket* socket, RadiusCredentials* credentials, int errorSize,
                       char* errorBuffer, ISymmetricSeal** out_seal,
                       const BINVERSIONINFO* vaultVersion, Comm_server_block* block);
int AuthenticateLDAP(QelSocket* socket, LdapCredentials* credentials, int errorSize,
                     char* errorBuffer, ISymmetricSeal** out_seal,
                     const BINVERSIONINFO* vaultVersion, Comm_server_block* block);
int AuthenticateToken(QelSocket* socket, TokenCredentials* credentials, int errorSize,
                      char* errorBuffer, ISymmetricSeal** out_seal,
                      const BINVERSIONINFO* vaultVersion, Comm_server_block* block);

// The SecurID step under |seal| (the first method's). 1 when the vault accepted, otherwise the
// last result.
int AuthenticateSecurID(QelSocket* socket, SecurIDCredentials* credentials, int errorSize,
                        char* errorBuffer, ISymmetricSeal* seal, Comm_server_block* block);
// One passcode (mode "P") or next tokencode ("T") block, and one new-PIN block ("U"): the
// vault's result, or -93 (random generator), -88 (send), -87 (receive or wrong reply kind), -70
// when the user cancelled meanwhile (which wins over any other result).
int SecurIDSendTokencode(QelSocket* socket, ISymmetricSeal* seal, int nextTokencode,
                         int errorSize, char* errorBuffer, const char* text,
                         Comm_server_block* block);
int SecurIDNextTokenOrPin(QelSocket* socket, ISymmetricSeal* seal, int errorSize,
                          char* errorBuffer, const char* text, Comm_server_block* block);

// The SecurID block: 30 bytes, numbers little-endian.
inline constexpr size_t kSecurIDBlockSize = 30;
enum : int32_t {
  kSecurIDBlockPasscode = 1,
  kSecurIDBlockPasscodeReply = 2,
  kSecurIDBlockNewPin = 4,
  kSecurIDBlockNewPinReply = 5,
};
// The vault's results in a SecurID reply.
enum : int32_t {
  kSecurIDAccepted = 1,
  kSecurIDWrongPasscode = -66,
  kSecurIDWantsNextTokencode = -90,
  kSecurIDWantsNewPin = -91,
};

#endif  // QELUI_AUTHENTICATION_CLIENTAUTH_H_
