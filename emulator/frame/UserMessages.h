// The error texts of the user services (emulator/services/UserService.cpp), as rows of EMU_MESSAGES
// (emulator/frame/EmuMessages.h): EMU_MESSAGE(ID, CODE, FORMAT), one %s each. Codes are what tests
// and the README name: never renumber. A user that exists already is kEmuUserExists
// (emulator/frame/CatalogueMessages.h).
#ifndef EMULATOR_USERMESSAGES_H_
#define EMULATOR_USERMESSAGES_H_

#define EMU_USER_MESSAGES(EMU_MESSAGE)                                               \
  EMU_MESSAGE(kEmuSSHKeyExists, "QELTS886E", "The user already has the SSH key %s.") \
  EMU_MESSAGE(kEmuUnknownSSHKey, "QELTS887E", "SSH key %s was not found.")         \
  EMU_MESSAGE(kEmuUnixIdTaken, "QELTS888E", "Unix user id %s belongs to another user.") \
  EMU_MESSAGE(kEmuUserDisabled, "QELTS940E", "User %s is disabled and may not log on.")     \
  EMU_MESSAGE(kEmuUserExpired, "QELTS941E",                                                 \
              "The account of User %s has expired: it may not log on.")                     \
  EMU_MESSAGE(kEmuClientNotAllowed, "QELTS942E",                                            \
              "User %s may not log on with this client application.")                       \
  EMU_MESSAGE(kEmuUnknownIdentifier, "QELTS943E", "No user has the identifier %s.")         \
  EMU_MESSAGE(kEmuNoUserToImpersonate, "QELTS944E",                                         \
              "No vault user stands for the account %s.")                                   \
  EMU_MESSAGE(kEmuTicketRefused, "QELTS945E", "The impersonation of User %s was refused.")

#endif  // EMULATOR_USERMESSAGES_H_
