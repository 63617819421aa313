// The five mode handlers of quillset and the readers of each mode's restriction options.
// Each handler fills a secret-file request from the option table and has the credential-file
// library write (or convert) the file named by the context; 0 on success, else a failure
// value (a negative message number, -1, or the library's result).
#ifndef QUILLSET_MODEHANDLERS_H_
#define QUILLSET_MODEHANDLERS_H_

#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/SNBGCreateSecretFileRecords.h"
#include "quillset/ToolContext.h"

int HandlePasswordCommand(ToolContext& context);
int HandlePKICommand(ToolContext& context);
int HandleProxyCommand(ToolContext& context);
int HandleConvertCommand(ToolContext& context);
int HandleKeyPairCommand(ToolContext& context);

inline constexpr int kCommandCount = 5;
// Fills |out_rows| (kCommandCount rows): Password, PKI, PROXY, Convert, KeyPair.
void BuildCommandTable(CommandRecord* out_rows);

// The handler of the first command row with |index|; null when none.
CommandHandler FindCommandHandler(const ToolContext& context, int index);

// Copy one mode's restriction and protection options into |out_verifies|: a text takes the
// option's value when it is set (else the empty text), a flag takes IsSet.
void ReadPasswordRestrictions(const ToolContext& context,
                              SNBGCreateSecretFileVerifiesParms& out_verifies);
void ReadPKIRestrictions(const ToolContext& context,
                         SNBGCreateSecretFileVerifiesParms& out_verifies);
void ReadProxyRestrictions(const ToolContext& context,
                           SNBGCreateSecretFileVerifiesParms& out_verifies);
void ReadKeyPairRestrictions(const ToolContext& context,
                             SNBGCreateSecretFileVerifiesParms& out_verifies);
// The validation set of Convert: application type, executable path, OS user; the fourth text
// stays empty.
void ReadConvertRestrictions(const ToolContext& context, NBGValidationSet& out_set);

#endif  // QUILLSET_MODEHANDLERS_H_
