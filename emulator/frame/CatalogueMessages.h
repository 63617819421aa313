// The error texts of the services that the vault catalogue answers, as rows of EMU_MESSAGES
// (emulator/frame/EmuMessages.h): EMU_MESSAGE(ID, CODE, FORMAT), one %s each. Codes are what tests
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
  EMU_MESSAGE(kEmuFileLocked, "QELTS845E", "File %s is locked by another user.")             \
  EMU_MESSAGE(kEmuUnknownGroup, "QELTS870E", "Group %s was not found.")                        \
  EMU_MESSAGE(kEmuGroupExists, "QELTS871E", "Group %s already exists.")                        \
  EMU_MESSAGE(kEmuAlreadyAMember, "QELTS872E", "User %s is already a member of the group.")    \
  EMU_MESSAGE(kEmuNotAMember, "QELTS873E", "User %s is not a member of the group.")            \
  EMU_MESSAGE(kEmuUnknownLocation, "QELTS874E", "Location %s was not found.")                  \
  EMU_MESSAGE(kEmuLocationExists, "QELTS875E", "Location %s already exists.")                  \
  EMU_MESSAGE(kEmuLocationInUse, "QELTS876E", "Location %s still holds safes, groups or locations.") \
  EMU_MESSAGE(kEmuAreaExists, "QELTS880E", "Network area %s already exists.")                 \
  EMU_MESSAGE(kEmuUnknownArea, "QELTS881E", "Network area %s was not found.")                 \
  EMU_MESSAGE(kEmuAreaTrusted, "QELTS882E", "The user already trusts network area %s.")       \
  EMU_MESSAGE(kEmuAreaNotTrusted, "QELTS883E", "The user does not trust network area %s.")    \
  EMU_MESSAGE(kEmuUnknownLdapBranch, "QELTS884E", "LDAP branch %s was not found.")            \
  EMU_MESSAGE(kEmuUserExists, "QELTS885E", "User %s already exists.")                          \
  EMU_MESSAGE(kEmuUnknownRequest, "QELTS891E", "Request %s was not found.")                 \
  EMU_MESSAGE(kEmuNotYourRequest, "QELTS892E", "Request %s was made by another user.")      \
  EMU_MESSAGE(kEmuUnknownRule, "QELTS893E", "Rule %s was not found.")                      \
  EMU_MESSAGE(kEmuUnknownSecret, "QELTS894E", "Application secret %s was not found.")     \
  EMU_MESSAGE(kEmuNotRegistered, "QELTS895E", "You are not registered for notifications on %s.") \
  EMU_MESSAGE(kEmuUnknownMethod, "QELTS850E", "The vault has no business-logic method %s.")  \
  EMU_MESSAGE(kEmuUnknownProvisioning, "QELTS851E", "No provisioning of %s was found.")        \
  EMU_MESSAGE(kEmuUnknownProvisioningParameter, "QELTS852E",                                   \
              "The provisioning configuration has no parameter %s.")                          \
  EMU_MESSAGE(kEmuConfirmationSent, "QELTS853E",                                               \
              "The safe needs a confirmation to be opened: request %s waits for its supervisors.") \
  EMU_MESSAGE(kEmuConfirmationNeeded, "QELTS854E",                                             \
              "Safe %s needs a confirmed request to be opened.")

#endif  // EMULATOR_CATALOGUEMESSAGES_H_
