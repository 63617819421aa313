// The error texts of the user services (emulator/UserService.cpp), as rows of EMU_MESSAGES
// (emulator/EmuMessages.h): EMU_MESSAGE(ID, CODE, FORMAT), one %s each. Codes are what tests
// and the README name: never renumber.
#ifndef EMULATOR_USERMESSAGES_H_
#define EMULATOR_USERMESSAGES_H_

#define EMU_USER_MESSAGES(EMU_MESSAGE)                                               \
  EMU_MESSAGE(kEmuUserExists, "QELTS880E", "User %s already exists.")                \
  EMU_MESSAGE(kEmuSSHKeyExists, "QELTS881E", "The user already has the SSH key %s.") \
  EMU_MESSAGE(kEmuUnknownSSHKey, "QELTS882E", "SSH key %s was not found.")

#endif  // EMULATOR_USERMESSAGES_H_
