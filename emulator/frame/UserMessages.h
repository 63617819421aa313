// The error texts of the user services (emulator/services/UserService.cpp), as rows of EMU_MESSAGES
// (emulator/frame/EmuMessages.h): EMU_MESSAGE(ID, CODE, FORMAT), one %s each. Codes are what tests
// and the README name: never renumber. A user that exists already is kEmuUserExists
// (emulator/frame/CatalogueMessages.h).
#ifndef EMULATOR_USERMESSAGES_H_
#define EMULATOR_USERMESSAGES_H_

#define EMU_USER_MESSAGES(EMU_MESSAGE)                                               \
  EMU_MESSAGE(kEmuSSHKeyExists, "QELTS886E", "The user already has the SSH key %s.") \
  EMU_MESSAGE(kEmuUnknownSSHKey, "QELTS887E", "SSH key %s was not found.")         \
  EMU_MESSAGE(kEmuUnixIdTaken, "QELTS888E", "Unix user id %s belongs to another user.")

#endif  // EMULATOR_USERMESSAGES_H_
