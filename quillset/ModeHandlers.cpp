#include "quillset/ModeHandlers.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/SNBGCreateSecretFileParms.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "platform/nbos_system.h"
#include "quillset/QuillsetRecord.h"
#include "records/SNBGEnumNames.h"

namespace {

using Verifies = SNBGCreateSecretFileVerifiesParms;

// The modes that have restrictions, as columns of the tables below.
enum Column { kPasswordColumn, kPKIColumn, kProxyColumn, kKeyPairColumn, kColumns };
constexpr int kNone = -1;

// Option ids of each restriction by mode (kNone: the mode does not set it).
struct TextRestriction {
  destructablestring Verifies::*field;
  int ids[kColumns];
};
struct FlagRestriction {
  unsigned char Verifies::*field;
  int ids[kColumns];
};

constexpr TextRestriction kTextRestrictions[] = {
    {&Verifies::AppType, {6, 24, kNone, 41}},
    {&Verifies::ExePath, {7, 25, 33, 42}},
    {&Verifies::OSUsername, {10, 28, 36, 45}},
};
constexpr FlagRestriction kFlagRestrictions[] = {
    {&Verifies::IPAddress, {8, 26, 34, 43}},
    {&Verifies::Hostname, {9, 27, 35, 44}},
    {&Verifies::MachineGUID, {11, kNone, kNone, 46}},
    {&Verifies::DiskSignature, {12, kNone, kNone, 47}},
    {&Verifies::EntropyFile, {13, kNone, kNone, 48}},
    {&Verifies::HSMProtection, {14, kNone, kNone, kNone}},
    {&Verifies::MachineDataProtection, {15, kNone, kNone, 49}},
    {&Verifies::UserDataProtection, {16, kNone, kNone, 50}},
};

// A logon presents its operating-system user as "<short host name>\<user>": a plain user name
// binds that user on this machine, so it is written in that form. A name that names its
// machine or domain stays as it was given.
void QualifyOSUser(destructablestring& user) {
  if (user.Length() == 0 || user.IndexOfChar('\\') >= 0) {
    return;
  }
  char host[256] = {};
  if (nbos_get_host_name(host, sizeof host) == 0 || host[0] == '\0') {
    return;
  }
  if (char* dot = std::strchr(host, '.'); dot != nullptr) {
    *dot = '\0';
  }
  destructablestring qualified;
  qualified.AssignChars(host, static_cast<uint32_t>(std::strlen(host)));
  qualified.AppendChar('\\');
  qualified.Append(user);
  user = qualified;
}

void ReadRestrictions(const ToolContext& context, Column column, Verifies& out) {
  for (const TextRestriction& text : kTextRestrictions) {
    if (text.ids[column] != kNone) {
      GetStringOptionInto(context, text.ids[column], out.*text.field);
    }
  }
  QualifyOSUser(out.OSUsername);
  for (const FlagRestriction& flag : kFlagRestrictions) {
    if (flag.ids[column] != kNone) {
      bool on = false;
      GetYesNoOption(context, flag.ids[column], on);
      out.*flag.field = on ? 1 : 0;
    }
  }
}

// The option's value whether or not it was set: mandatory options, options with a default
// worth keeping, and values pre-filled from an existing file that the prompt showed.
const char* ValueOf(const ToolContext& context, int id) {
  const int at = FindOptionRecord(context, id);
  return at >= 0 ? context.options[at].value : "";
}
// The option's value when it was set, else the empty text.
const char* SetValueOf(const ToolContext& context, int id) {
  const int at = FindOptionRecord(context, id);
  return at >= 0 && context.options[at].IsSet == 1 ? context.options[at].value : "";
}
bool IsOn(const ToolContext& context, int id) {
  bool on = false;
  GetYesNoOption(context, id, on);
  return on;
}

bool IsOn(const ToolContext& context, int id);

// The request's common fields. |display_id| is the mode's DisplayRestrictions option, which
// the request carries on to the library.
SNBGCreateSecretFileParms& Start(SNBGCreateSecretFileParms& parms, const ToolContext& context,
                                 int version, int type, int display_id) {
  parms.SecretFileName = CNBGWinFSFileName(*context.file_name);
  parms.SecretFileVersion = version;
  parms.SecretFileType = type;
  parms.DisplayRestrictions = IsOn(context, display_id) ? 1 : 0;
  return parms;
}

int Create(SNBGCreateSecretFileParms& parms) {
  SNBGSecretFileData result;
  CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
  return svcs != nullptr ? svcs->CreateSecretFile(parms, result) : -1;
}

}  // namespace

void ReadPasswordRestrictions(const ToolContext& context, Verifies& out_verifies) {
  ReadRestrictions(context, kPasswordColumn, out_verifies);
}
void ReadPKIRestrictions(const ToolContext& context, Verifies& out_verifies) {
  ReadRestrictions(context, kPKIColumn, out_verifies);
}
void ReadProxyRestrictions(const ToolContext& context, Verifies& out_verifies) {
  ReadRestrictions(context, kProxyColumn, out_verifies);
}
void ReadKeyPairRestrictions(const ToolContext& context, Verifies& out_verifies) {
  ReadRestrictions(context, kKeyPairColumn, out_verifies);
}

void ReadConvertRestrictions(const ToolContext& context, NBGValidationSet& out_set) {
  GetStringOptionInto(context, 51, out_set.ClientApp);
  GetStringOptionInto(context, 52, out_set.AppPath);
  GetStringOptionInto(context, 53, out_set.OSUser);
  out_set.AdditionalInformation.Wipe();
}

int HandlePasswordCommand(ToolContext& context) {
  return NBGBoundary([&]() -> int {
    SNBGCreateSecretFileParms parms;
    Start(parms, context, 3, kCredFileTypePassword, 1);
    SNBGCreateSecretFilePasswordParms& password = parms.PasswordParms;
    password.UserName = CNBGI18NString(2, ValueOf(context, 0));
    password.Password.AssignUTF8(ValueOf(context, 4));
    const SNBGEnumName* auth = SNBGExternalAuthTypeNames::FindByName(ValueOf(context, 5));
    if (auth == nullptr) {
      return QS_RECORD("NBSCF001E", *context.file_name,
                       "<ExternalAuth> value must be one of the following: LDAP,Radius,None.");
    }
    password.ExternalAuth = auth->code;
    password.DisableSyncPasswordToDR = IsOn(context, 2) ? 1 : 0;
    ReadPasswordRestrictions(context, parms.VerifiesParms);
    if (parms.VerifiesParms.HSMProtection != 0) {
      parms.HSMProtectionParms.InitToken = IsOn(context, 17) ? 1 : 0;
      parms.HSMProtectionParms.DllPath = CNBGWinFSFileName(ValueOf(context, 18));
      parms.HSMProtectionParms.Pin.AssignUTF8(SetValueOf(context, 19));
    }
    return Create(parms);
  });
}

int HandlePKICommand(ToolContext& context) {
  return NBGBoundary([&]() -> int {
    SNBGCreateSecretFileParms parms;
    Start(parms, context, 2, kCredFileTypePKI, 23);
    parms.PKIParms.CertIssuer = Stringic(SetValueOf(context, 20));
    parms.PKIParms.CertSerial = Stringic(SetValueOf(context, 21));
    parms.PKIParms.Pin = destructablestring(SetValueOf(context, 22));
    ReadPKIRestrictions(context, parms.VerifiesParms);
    return Create(parms);
  });
}

int HandleProxyCommand(ToolContext& context) {
  return NBGBoundary([&]() -> int {
    SNBGCreateSecretFileParms parms;
    Start(parms, context, 2, kCredFileTypeProxy, 32);
    parms.ProxyParms.ProxyUser = CNBGI18NString(2, ValueOf(context, 29));
    parms.ProxyParms.ProxyPassword = destructablestring(ValueOf(context, 30));
    parms.ProxyParms.ProxyAuthDomain = Stringic(ValueOf(context, 31));
    ReadProxyRestrictions(context, parms.VerifiesParms);
    return Create(parms);
  });
}

int HandleKeyPairCommand(ToolContext& context) {
  return NBGBoundary([&]() -> int {
    SNBGCreateSecretFileParms parms;
    Start(parms, context, 3, kCredFileTypeKeyPair, 38);
    parms.KeyPairParms.UserName = CNBGI18NString(2, ValueOf(context, 37));
    parms.KeyPairParms.DisableSyncKeyToDR = IsOn(context, 39) ? 1 : 0;
    ReadKeyPairRestrictions(context, parms.VerifiesParms);
    return Create(parms);
  });
}

int HandleConvertCommand(ToolContext& context) {
  NBGValidationSet set;
  ReadConvertRestrictions(context, set);
  const NBGValidationSet alternate;
  CNBGCredFileFactory factory;
  CNBGCredFile* file = nullptr;
  int status = NBGBoundary([&] {
    return factory.LoadCredFileWithAttributes(CNBGWinFSFileName(*context.file_name), file, false,
                                              set, alternate);
  });
  std::unique_ptr<CNBGCredFile> owned(file);
  if (status == 0 && owned != nullptr && owned->GetVersion() >= 3) {
    return 0;
  }
  if (status == 0) {
    // The file loaded but kept its version (a kind that stays at version 2): say so, rather
    // than show the reason why it did not read as version 3.
    QS_RECORD("NBSTM073E");
    status = -1;
  }
  // The newest reason is shown once, by the end-of-run output.
  CNBGError& error = CNBGError::Current();
  std::snprintf(context.error_text, sizeof(context.error_text), "%s",
                error.GetLastErrorTextOf("Nimb").Cstr());
  error.Clear();
  return status;
}

void BuildCommandTable(CommandRecord* out_rows) {
  const struct {
    int index;
    const char* name;
    const char* description;
    CommandHandler handler;
  } kRows[kCommandCount] = {
      {kCommandPassword, "Password", "Create Password secret file", HandlePasswordCommand},
      {kCommandPKI, "PKI", "Create PKI secret file", HandlePKICommand},
      {kCommandProxy, "PROXY", "Create PROXY secret file", HandleProxyCommand},
      {kCommandConvert, "Convert", "Convert an old secret file to new format",
       HandleConvertCommand},
      {kCommandKeyPair, "KeyPair", "Create Key Pair secret file", HandleKeyPairCommand},
  };
  for (int i = 0; i < kCommandCount; ++i) {
    out_rows[i] = CommandRecord{};
    out_rows[i].index = kRows[i].index;
    std::snprintf(out_rows[i].name, sizeof(out_rows[i].name), "%s", kRows[i].name);
    std::snprintf(out_rows[i].description, sizeof(out_rows[i].description), "%s",
                  kRows[i].description);
    out_rows[i].handler = kRows[i].handler;
  }
}

CommandHandler FindCommandHandler(const ToolContext& context, int index) {
  for (int i = 0; context.commands != nullptr && i < context.command_count; ++i) {
    if (context.commands[i].index == index) {
      return context.commands[i].handler;
    }
  }
  return nullptr;
}
