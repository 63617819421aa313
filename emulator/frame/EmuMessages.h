// EmuMessages: the error texts that the emulator puts into end blocks. Every text begins with
// its nine-character message code, as the vault's do; the client only compares codes.
//
//   SetEntryError(&reply, kEmuUnknownService, "NoSuchServ");
//   // reply.rc == -1, reply.error_msg == "QELTS801E Service [NoSuchServ] is not known ..."
#ifndef EMULATOR_EMUMESSAGES_H_
#define EMULATOR_EMUMESSAGES_H_

#include <cstddef>

#include "emulator/frame/CatalogueMessages.h"
#include "emulator/frame/ReplyWriter.h"
#include "emulator/frame/UserMessages.h"

struct EmuMessage {
  const char* code;
  const char* format;  // one %s
};

// EMU_MESSAGE(ID, CODE, FORMAT). Codes are what tests and the README name: never renumber.
#define EMU_MESSAGES(EMU_MESSAGE)                                                                \
  EMU_MESSAGE(kEmuUnknownService, "QELTS801E", "Service [%s] is not known to this vault.")       \
  EMU_MESSAGE(kEmuMalformedRequest, "QELTS802E", "The request is malformed: %s.")                \
  EMU_MESSAGE(kEmuWrongTicket, "QELTS803E", "The request does not carry the ticket of %s.")      \
  EMU_MESSAGE(kEmuNoSession, "QELTS804E", "Service [%s] needs a logged-on session.")             \
  EMU_MESSAGE(kEmuNoDataConnection, "QELTS805E", "The data connection failed: %s.")              \
  EMU_MESSAGE(kEmuCertificateUnavailable, "QELTS806E",                                           \
              "The vault certificate is not available: %s.")                                     \
  EMU_MESSAGE(kEmuWrongPassword, "QELTS004E", "Authentication failure for User %s.")             \
  EMU_MESSAGE(kEmuUnknownUser, "QELTS811E", "User %s is not defined in this vault.")             \
  EMU_MESSAGE(kEmuUserLocked, "QELTS812E",                                                       \
              "User %s is suspended. Contact the vault administrator.")                          \
  EMU_MESSAGE(kEmuAlreadyLoggedOn, "QELTS515E", "User %s is already logged on.")              \
  EMU_MESSAGE(kEmuPasswordChangeFailed, "QELTS813E", "The password of User %s was not changed.") \
  EMU_MESSAGE(kEmuUnsupportedMethod, "QELTS814E",                                                \
              "Authentication method [%s] is not offered by this vault.")                        \
  EMU_MESSAGE(kEmuLogonNotOffered, "QELTS815E",                                                  \
              "Logon is not offered at vault version %s: the session information it would "      \
              "give has fields only from version 3.10 on.")                                       \
  EMU_MESSAGE(kEmuMethodNotOffered, "QELTS816E",                                                 \
              "The authentication method asked for is not the one of User %s.")                  \
  EMU_MESSAGE(kEmuTooManyRounds, "QELTS817E",                                                    \
              "User %s did not answer within the rounds this vault allows.")                     \
  EMU_MESSAGE(kEmuCertificateRefused, "QELTS818E",                                               \
              "The certificate offered for User %s is not accepted.")                            \
  EMU_MESSAGE(kEmuPasswordExpired, "QELTS203E",                                                 \
              "The password of User %s has expired and must be changed.")                        \
  EMU_MESSAGE(kEmuFileNotFound, "QELTS860E", "File [%s] does not exist.")                        \
  EMU_MESSAGE(kEmuFileCorrupted, "QELTS861E", "The file was refused: %s.")                       \
  EMU_MESSAGE(kEmuResumeRefused, "QELTS862E", "The store cannot be resumed: %s.")                \
  EMU_MESSAGE(kEmuRangeRefused, "QELTS863E", "The block cannot be served: %s.")                  \
  EMU_MESSAGE(kEmuFileStoreFailed, "QELTS864E", "The file cannot be kept: %s.")                  \
  EMU_MESSAGE(kEmuStoreInterrupted, "QELPE267E",                                                \
              "The file store was interrupted after record %s; it can be resumed.")              \
  EMU_MESSAGE(kEmuStoreResumable, "QELPE278E",                                                   \
              "File exists in staging area (code = 1): a store of %s can be resumed.")           \
  EMU_MESSAGE(kEmuFileNotOpen, "QELTS865E", "The file is not open: %s.")                         \
  EMU_MESSAGE(kEmuRetrieveNotConfirmed, "QELTS866E", "The retrieve was not confirmed: %s.")        \
  EMU_MESSAGE(kEmuTokenRefused, "QELTS890E", "The token is not accepted: %s.")                   \
  EMU_CATALOGUE_MESSAGES(EMU_MESSAGE)                                                            \
  EMU_USER_MESSAGES(EMU_MESSAGE)

enum EmuMessageId : int {
#define EMU_MESSAGE(ID, CODE, FORMAT) ID,
  EMU_MESSAGES(EMU_MESSAGE)
#undef EMU_MESSAGE
};

inline constexpr EmuMessage kEmuMessages[] = {
#define EMU_MESSAGE(ID, CODE, FORMAT) {CODE, FORMAT},
    EMU_MESSAGES(EMU_MESSAGE)
#undef EMU_MESSAGE
};

constexpr bool EmuCodesAreNineCharacters() {
  for (const EmuMessage& m : kEmuMessages) {
    size_t n = 0;
    while (m.code[n] != '\0') {
      ++n;
    }
    if (n != 9) {
      return false;
    }
  }
  return true;
}
static_assert(EmuCodesAreNineCharacters(), "every error text begins with a nine-character code");

// Fails |reply| with rc -1 and the message's text with |argument|.
void SetEntryError(EntryReply* reply, EmuMessageId id, const char* argument);
// Fails |reply| with |rc| and "|code| |text|" (the fault switch's own code).
void SetEntryErrorCode(EntryReply* reply, int32_t rc, const std::string& code, const char* text);

#endif  // EMULATOR_EMUMESSAGES_H_
