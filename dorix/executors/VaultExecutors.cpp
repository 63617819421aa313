// The executors of "DEFINE" and "DEFINEFROMFILE": vault definitions in the agent's registry.
#include <strings.h>

#include <cstring>
#include <string>

#include "TSPKI/tspki_store.h"
#include "dorix/MessageText.h"
#include "dorix/SessionServerState.h"
#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/VaultDefinition.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"

namespace {

// The registry of the agent that the session server started.
CNBSVaultMgr* Registry() {
  CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
  return agent == nullptr ? nullptr : agent->GetVaultMgr();
}

int NoRegistry() {
  return executor_failure("The session layer is not running: no vault can be defined.");
}

bool IsAlreadyDefined(int rc) { return rc > 0 && rc == CNBGMessages::CodeToNumber("NBSVM005W"); }

int AlreadyDefined(const Stringic& vault_name) {
  return executor_failure(std::string("Vault already exists. Cannot define vault ") +
                          vault_name.Cstr() + ".");
}

// The limits of the DEFINE parameters, checked before anything else.
struct LengthLimit {
  const char* parameter;
  size_t max_chars;
};
constexpr LengthLimit kDefineLimits[] = {
    {"VAULT", 255},        {"ADDRESS", 255},   {"PROXYAUTHDOMAIN", 255},
    {"PROXYPASSWORD", 49}, {"PROXYTYPE", 259},
};

bool IsPort(int32_t value) { return value >= 1 && value <= 65535; }

}  // namespace

int proxy_type_code(const char* word) {
  static constexpr const char* kWords[] = {"SOCKS4", "SOCKS5", "HTTPS", "HTTP", "NOPROXY"};
  for (int i = 0; i < 5; ++i) {
    if (word != nullptr && strcasecmp(word, kWords[i]) == 0) {
      return i;
    }
  }
  return 4;
}

std::string definition_inconsistency(const SNBGVaultDetails& details) {
  constexpr int kNoProxy = 4;
  if (details.bTrustSSC && !details.bPreAuthSecuredSession) {
    return "The vault definition is not consistent: TRUSTSSC=YES needs "
           "PREAUTHSECUREDSESSION=YES.";
  }
  if (details.bAllowSSCFor3PartyAuth && !details.bTrustSSC) {
    return "The vault definition is not consistent: ALLOWSSCFOR3PARTYAUTH=YES needs "
           "TRUSTSSC=YES.";
  }
  if (details.bBehindFirewall && details.ProxyType != kNoProxy) {
    return "The vault definition is not consistent: BEHINDFIREWALL=YES cannot be used with a "
           "proxy.";
  }
  if (details.bUseOnlyHTTP1_0 && !details.bBehindFirewall && details.ProxyType == kNoProxy) {
    return "The vault definition is not consistent: USEONLYHTTP1=YES needs BEHINDFIREWALL=YES "
           "or a proxy.";
  }
  return "";
}

std::string trust_list_refusal(const SNBGVaultDetails& details) {
  const char* list = details.CTLFileName.Cstr();
  if (list == nullptr || list[0] == '\0') {
    return "";
  }
  // Found from the file's kind and size alone: it is neither waited on nor read here.
  const char* why = TSPKI_TrustListRefusal(list);
  if (why == nullptr) {
    return "";
  }
  return "The certificate trust list file " + printable_text(list) + " " + why +
         " (a trust list is a regular file of at most 16 MB). Vault " +
         printable_text(details.VaultName.Cstr() == nullptr ? "" : details.VaultName.Cstr()) +
         " is not defined.";
}

int execute_define(ExecutionContext& context) {
  for (const LengthLimit& limit : kDefineLimits) {
    if (const int rc = check_param_length(context, limit.parameter, limit.max_chars); rc < 0) {
      return rc;
    }
  }
  CNBSVaultMgr* registry = Registry();
  if (registry == nullptr) {
    return NoRegistry();
  }
  SNBGAddVaultParms parms;
  // The vault's address may be a host name; one that does not parse ends the command with its
  // message before anything is defined.
  parms.Address = CNBGIP(Stringic(param_text_or_empty(context, "ADDRESS")), true);
  if (!parms.Address.IsValid()) {
    return -1;
  }
  // A port the vault parameter file would refuse is refused here too, before it is cast into
  // the definition's unsigned field.
  for (const char* name : {"PORT", "PROXYPORT"}) {
    if (has_param(context, name) && !IsPort(param_int(context, name, 0))) {
      return executor_failure(std::string("The value of ") + name +
                              " is not a port: give a number from 1 to 65535.");
    }
  }
  SNBGVaultDetails& details = parms.VaultDetails;
  details.VaultName = param_text_or_empty(context, "VAULT");
  details.Port = static_cast<uint32_t>(param_int(context, "PORT", 1858));
  details.Timeout = static_cast<uint32_t>(param_int(context, "TIMEOUT", 30));
  details.NTAuthAgentName = param_text_or_empty(context, "NTAUTHAGENTNAME");
  details.NTAuthAgentKeyFile = param_text_or_empty(context, "NTAUTHAGENTKEYFILENAME");
  const int proxy_type = proxy_type_code(param_text(context, "PROXYTYPE"));
  if (proxy_type != 4) {
    details.ProxyType = proxy_type;
    if (const char* proxy = param_text(context, "PROXYADDRESS"); proxy != nullptr) {
      details.ProxyAddress = CNBGIP(Stringic(proxy), true);
      if (!details.ProxyAddress.IsValid()) {
        return -1;
      }
    }
    details.ProxyPort = static_cast<uint32_t>(param_int(context, "PROXYPORT", 8080));
    details.ProxyUser = param_text_or_empty(context, "PROXYUSER");
  }
  details.ProxyPwd = param_text_or_empty(context, "PROXYPASSWORD");
  details.ProxyDomainName = param_text_or_empty(context, "PROXYAUTHDOMAIN");
  details.bBehindFirewall = param_yes(context, "BEHINDFIREWALL", false);
  if (proxy_type == 3 || details.bBehindFirewall) {
    details.bUseOnlyHTTP1_0 = param_yes(context, "USEONLYHTTP1", false);
  }
  details.NumOfRecordsPerSend = static_cast<uint32_t>(param_int(context, "NUMOFRECORDSPERSEND", 300));
  details.NumOfRecordsPerChunk =
      static_cast<uint32_t>(param_int(context, "NUMOFRECORDSPERCHUNK", 60));
  const int32_t reconnect = param_int(context, "RECONNECTPERIOD", -1);
  details.ReconnectPeriod = reconnect == -1 ? 60 : reconnect;
  details.bEnhancedSSL = param_yes(context, "ENHANCEDSSL", false);
  details.bPreAuthSecuredSession = param_yes(context, "PREAUTHSECUREDSESSION", false);
  // Without its own parameter a self-signed certificate is trusted exactly when the session is
  // secured before authentication.
  details.bTrustSSC = param_yes(context, "TRUSTSSC", details.bPreAuthSecuredSession);
  details.bAllowSSCFor3PartyAuth = param_yes(context, "ALLOWSSCFOR3PARTYAUTH", false);
  details.CTLFileName = process_ctl_file_name().c_str();
  if (std::string why = definition_inconsistency(details); !why.empty()) {
    return executor_failure(why);
  }
  SNBGSessionTransactionGenericResult result;
  const int rc = registry->AddVault(parms, result);
  if (IsAlreadyDefined(rc)) {
    return AlreadyDefined(details.VaultName);
  }
  return rc < 0 ? rc : 0;
}

int execute_define_from_file(ExecutionContext& context) {
  CNBSVaultMgr* registry = Registry();
  if (registry == nullptr) {
    return NoRegistry();
  }
  SNBGLoadVaultParms load;
  if (param_yes(context, "PROMPTFORPROXYPASSWORD", false)) {
    // The client asked for it on its console and sent the answer along (the server has none).
    const char* answer = param_text(context, "PROXYPASSWORD");
    if (answer == nullptr || answer[0] == '\0') {
      return executor_failure("Missing PROXYPASSWORD parameter");
    }
    load.ProxyPassword = destructablestring(answer, 50);
  }
  load.ParmFile = param_text_or_empty(context, "PARMFILE");
  load.VaultName = param_text_or_empty(context, "VAULT");
  if (load.VaultName.Length() == 0) {
    SNBGGetVaultFromConfFileParms from_file;
    from_file.ParmFile = load.ParmFile;
    SNBGVaultDetails read;
    if (const int rc = registry->GetVaultFromConfFile(from_file, read); rc < 0) {
      return rc;
    }
    load.VaultName = read.VaultName;
  }
  // The definition is checked before it is registered: a refused one leaves nothing behind.
  const int loaded = registry->LoadVault(load, [](const SNBGVaultDetails& read) {
    std::string why = definition_inconsistency(read);
    if (why.empty()) {
      why = trust_list_refusal(read);
    }
    return why.empty() ? 0 : executor_failure(why);
  });
  if (IsAlreadyDefined(loaded)) {
    return AlreadyDefined(load.VaultName);
  }
  if (loaded == CNBGMessages::CodeToNumber("NBSVM002E")) {
    // A file that names another vault: the reader's warning says which file and which names.
    for (const CNBGError::Entry& entry : CNBGError::Current().GetEntries()) {
      if (std::strcmp(entry.code, "NBSVM001W") == 0) {
        return executor_failure(std::string(entry.text.Cstr()) +
                                "\nGiven vault name must match vault name in parm file.\n");
      }
    }
  }
  if (loaded < 0) {
    return loaded;
  }
  SNBGGetVaultDetailsParms which;
  which.VaultName = load.VaultName;
  SNBGVaultDetails details;
  if (const int rc = registry->GetVaultDetails(which, details); rc < 0) {
    return rc;
  }
  SNBGIpAddressesList addresses;
  if (const int rc = registry->GetVaultAddresses(which, addresses); rc < 0) {
    return rc;
  }
  set_process_ctl_file_name(details.CTLFileName.Cstr() == nullptr ? "" : details.CTLFileName.Cstr());
  return 0;
}
