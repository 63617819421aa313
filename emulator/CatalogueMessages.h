// The error texts of the services that the vault catalogue answers, as rows of EMU_MESSAGES
// (emulator/EmuMessages.h): EMU_MESSAGE(ID, CODE, FORMAT), one %s each. Codes are what tests
// and the README name: never renumber.
#ifndef EMULATOR_CATALOGUEMESSAGES_H_
#define EMULATOR_CATALOGUEMESSAGES_H_

#define EMU_CATALOGUE_MESSAGES(EMU_MESSAGE)                                                    \
  EMU_MESSAGE(kEmuCatalogueFailed, "QELTS820E", "The vault catalogue failed: %s.")             \
  EMU_MESSAGE(kEmuUnknownSafe, "QELTS821E", "Safe %s was not found.")                          \
  EMU_MESSAGE(kEmuNoSafePermission, "QELTS822E",                                               \
              "You are not authorized to perform this action on safe %s.")                     \
  EMU_MESSAGE(kEmuSafeNotOpen, "QELTS823E", "Safe %s is not open.")                            \
  EMU_MESSAGE(kEmuSafeExists, "QELTS824E", "Safe %s already exists.")                          \
  EMU_MESSAGE(kEmuNoVaultPermission, "QELTS825E", "You are not authorized to %s.")             \
  EMU_MESSAGE(kEmuUnknownFolder, "QELTS826E", "Folder %s was not found.")                      \
  EMU_MESSAGE(kEmuFolderExists, "QELTS827E", "Folder %s already exists.")                      \
  EMU_MESSAGE(kEmuUnknownFile, "QELTS828E", "File %s was not found.")                          \
  EMU_MESSAGE(kEmuNotAnOwner, "QELTS829E", "User %s is not an owner of the safe.")             \
  EMU_MESSAGE(kEmuAlreadyAnOwner, "QELTS830E", "User %s is already an owner of the safe.")     \
  EMU_MESSAGE(kEmuBadParameter, "QELTS831E", "The value of parameter %s is not valid.")        \
  EMU_MESSAGE(kEmuCategoryExists, "QELTS832E", "File category %s already exists in the safe.") \
  EMU_MESSAGE(kEmuUnknownCategory, "QELTS833E", "File category %s was not found.")             \
  EMU_MESSAGE(kEmuNotShared, "QELTS834E", "The safe is not shared with %s.")                  \
  EMU_MESSAGE(kEmuFileLocked, "QELTS845E", "File %s is locked by another user.")           \
  EMU_MESSAGE(kEmuUnknownRequest, "QELTS880E", "Request %s was not found.")                 \
  EMU_MESSAGE(kEmuNotYourRequest, "QELTS881E", "Request %s was made by another user.")      \
  EMU_MESSAGE(kEmuUnknownRule, "QELTS882E", "Rule %s was not found.")                      \
  EMU_MESSAGE(kEmuUnknownSecret, "QELTS883E", "Application secret %s was not found.")     \
  EMU_MESSAGE(kEmuNotRegistered, "QELTS884E", "You are not registered for notifications on %s.")

#endif  // EMULATOR_CATALOGUEMESSAGES_H_
