// CNBSVault: the vault parameter file (schema Vault.conf, rows in VaultConf.def): the schema
// and the reader.
#include <cstddef>
#include <string>
#include <type_traits>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/CNBGCredFileProxy.h"
#include "nimbrageneric/parms/CNBGParmAttrs.h"
#include "nimbrageneric/parms/CNBGParmVals.h"
#include "nimbrageneric/parms/CNBGParmsDescriptor.h"
#include "nimbrageneric/parms/CNBGParmsException.h"
#include "nimbrageneric/parms/CNBGParmsStreamFile.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "records/SNBGEnumNames.h"

namespace {

constexpr const char* kClassName = "class CNBSVault";
// The ProxyType code of NOPROXY (SNBGProxyTypeNames).
constexpr int32_t kNoProxy = 4;

void AddString(CNBGParmsDescriptor& node, const char* name, bool mandatory, int32_t max_len,
               bool blanks, bool commas, int32_t max_values, const char* refused,
               const char* default_text) {
  CNBGParmStringAttr* attr = default_text != nullptr
                                 ? node.AddStringParm(name, mandatory, MuscleString(default_text))
                                 : node.AddStringParm(name, mandatory);
  attr->SetMaxLength(max_len);
  if (refused != nullptr) {
    attr->SetIllegalChars(refused);
  }
  if (blanks) {
    attr->AllowBlanks();
  }
  if (commas) {
    attr->AllowCommas();
  }
  attr->SetMaxValues(max_values);
}

// The reads of the rows that fill a member of SNBGVaultDetails; a row whose target is nullptr
// is read by the reader itself. A key that is absent leaves its member as it was.
template <typename Member>
void ReadNumeric(const CNBGParmsStream& reader, const char* path, Member member,
                 SNBGVaultDetails& details) {
  if constexpr (!std::is_null_pointer_v<Member>) {
    int32_t number = 0;
    if (reader.GetNumericValue(path, number) == 0) {
      details.*member = static_cast<std::remove_reference_t<decltype(details.*member)>>(number);
    }
  }
}

template <typename Member>
void ReadString(const CNBGParmsStream& reader, const char* path, Member member,
                SNBGVaultDetails& details) {
  if constexpr (!std::is_null_pointer_v<Member>) {
    MuscleString text;
    if (reader.GetStringValue(path, text) == 0) {
      details.*member = text;
    }
  }
}

template <typename Member>
void ReadYesNo(const CNBGParmsStream& reader, const char* path, Member member,
               SNBGVaultDetails& details) {
  if constexpr (!std::is_null_pointer_v<Member>) {
    bool flag = false;
    if (reader.GetYesNoValue(path, flag) == 0) {
      details.*member = flag;
    }
  }
}

template <typename Member>
void ReadIP(const CNBGParmsStream& reader, const char* path, Member member,
            SNBGVaultDetails& details) {
  if constexpr (!std::is_null_pointer_v<Member>) {
    reader.GetIPValue(path, details.*member);
  }
}

template <typename Table, typename Member>
void ReadChoice(const CNBGParmsStream& reader, const char* path, Member member,
                SNBGVaultDetails& details) {
  if constexpr (!std::is_null_pointer_v<Member>) {
    MuscleString word;
    if (reader.GetStringValue(path, word) != 0) {
      return;
    }
    if (const SNBGEnumName* row = Table::FindByName(word.Cstr())) {
      details.*member = row->code;
    }
  }
}

MuscleString Filler(uint32_t length) { return MuscleString(std::string(length, '*').c_str()); }

// The reader keeps its texts in strings that do not wipe. Before it goes, the proxy password's
// entry is overwritten with a filler of the same length: a string reuses its storage for a text
// that fits, so the bytes of the password are replaced where they lie.
class SecretEntryWiper {
 public:
  explicit SecretEntryWiper(CNBGParmsStream& reader) : m_reader(reader) {}
  SecretEntryWiper(const SecretEntryWiper&) = delete;
  SecretEntryWiper& operator=(const SecretEntryWiper&) = delete;
  ~SecretEntryWiper() {
    CNBGParmValue* entry = m_reader.FindParm("\\ProxyPassword");
    if (entry == nullptr) {
      return;
    }
    for (uint32_t index = 1; index <= entry->GetCount(); ++index) {
      try {
        // The text is replaced before it is checked again, so a check that fails on the filler
        // (a value that was too long) has still overwritten it.
        entry->SetTextAt(static_cast<int32_t>(index),
                         Filler(entry->GetTexts()[index - 1].Length()));
      } catch (...) {
      }
    }
    entry->SetRawValue(Filler(entry->GetRawValue().Length()));
    entry->SetLine(Filler(entry->GetLine().Length()), entry->GetLineNumber());
  }

 private:
  CNBGParmsStream& m_reader;
};

}  // namespace

std::unique_ptr<CNBGParmsDescriptor> CNBSVault::BuildConfDescriptor() {
  auto root = std::make_unique<CNBGParmsDescriptor>("Vault.conf");
  std::unique_ptr<CNBGParmsDescriptor> section;
  CNBGParmsDescriptor* node = root.get();
#define NB_CONF_STRING(NAME, MANDATORY, MAX_LEN, BLANKS, COMMAS, MAX_VALUES, REFUSED, DEFAULT, \
                       TARGET)                                                                 \
  AddString(*node, #NAME, MANDATORY, MAX_LEN, BLANKS, COMMAS, MAX_VALUES, REFUSED, DEFAULT);
#define NB_CONF_IP(NAME, MANDATORY, MAX_VALUES, TARGET) \
  node->AddIPParm(#NAME, MANDATORY, true)->SetMaxValues(MAX_VALUES);
#define NB_CONF_NUMERIC(NAME, MINIMUM, MAXIMUM, DEFAULT, TARGET) \
  node->AddNumericParm(#NAME, false, MINIMUM, MAXIMUM, DEFAULT);
#define NB_CONF_YESNO(NAME, DEFAULT, TARGET) node->AddYesNoParm(#NAME, false, DEFAULT);
#define NB_CONF_CHOICE(NAME, NAMES_TABLE, DEFAULT, TARGET) \
  node->AddChoiceParm(#NAME, false, NAMES_TABLE::NamesList(), DEFAULT);
#define NB_CONF_SECTION(NAME)                                                        \
  section = std::make_unique<CNBGParmsDescriptor>(#NAME, #NAME, kParmsSectionNamed); \
  node = section.get();
#define NB_CONF_SECTION_END()          \
  root->AddSection(section.release()); \
  node = root.get();
#include "nimbraserver/agent/VaultConf.def"
  return root;
}

const CNBGParmsDescriptor& CNBSVault::GetConfDescriptor() {
  static const std::unique_ptr<CNBGParmsDescriptor> schema = BuildConfDescriptor();
  return *schema;
}

int CNBSVault::LoadConfFile(const destructablestring& command_proxy_password) {
  const char* path = m_confFile.Cstr();
  NBS_LOG(kClassName, 8, "Loading vault [%s] conf file [%s]...", m_name.Cstr(), path);
  if (m_definedFromDetails) {
    return 0;
  }
  int result = 0;
  {
    // Read once and dropped at the end of this block; the vault keeps only what it read.
    CNBGParmsStreamFile reader("Vault.conf", m_confFile, "=", ",;", "#", "[", "]", "", "", false,
                               true);
    SecretEntryWiper wiper(reader);
    reader.SetDescriptor(&GetConfDescriptor());
    // Nothing of a file that does not read or does not match the schema is used: the vault
    // would be registered without addresses and fail only at its first use. A file that does not
    // read is a syntax error; one that reads but does not match the schema gets the warnings of
    // its reading; the parser's reason follows either.
    try {
      reader.Load();
    } catch (const CNBGParmsException& e) {
      NBG_RECORD(kClassName, "NBSVM004E", m_name.Cstr(), path);
      return e.RecordError(true);
    }
    try {
      reader.Validate();
    } catch (const CNBGParmsException& e) {
      NBG_RECORD(kClassName, "NBSVM003W", m_name.Cstr(), path);
      return e.RecordError(true);
    }
    result = ReadConf(reader, command_proxy_password);
  }
  if (result < 0) {
    return result;
  }
  CNBGIP address;
  m_connectionMgr->GetConnectAddress(address);
  NBS_LOG(kClassName, 8, "Vault [%s] conf file loaded successfully. Vault address = [%s].",
          m_name.Cstr(), address.GetAddress().Cstr());
  return result;
}

int CNBSVault::ReadConf(CNBGParmsStream& reader, const destructablestring& command_proxy_password) {
  const char* path = m_confFile.Cstr();
  int result = 0;

  MuscleString file_name;
  reader.GetStringValue("\\Vault", file_name);
  // A vault without a name is a read for the file's own name: nothing to differ from.
  if (m_name.Length() != 0 && !m_name.EqualsNoCase(file_name)) {
    result = NBG_RECORD(kClassName, "NBSVM001W", m_name.Cstr(), path);
  }
  m_details.VaultName = file_name;

  MuscleString mode_word;
  m_distributedMode = kDistributedNo;
  if (reader.GetStringValue("\\DistributedVaults", mode_word) == 0) {
    if (const SNBGEnumName* row = SNBGDistributedVaultsModeNames::FindByName(mode_word.Cstr())) {
      m_distributedMode = row->code;
    }
  }
  m_connectionMgr = MakeConnectionMgr(m_distributedMode);

  const auto* list = dynamic_cast<const CNBGParmIPValue*>(reader.FindParm("\\Address"));
  for (int32_t index = 1; list != nullptr && GetAddressCount() < kMaxAddresses; ++index) {
    CNBGIP address;
    if (list->GetIP(index, address) != 0) {
      break;
    }
    const int rc = m_connectionMgr->AddAddress(address);
    if (rc != 0) {
      result = rc;
      break;
    }
  }
  if (result < 0) {
    return result;
  }
  if (GetAddressCount() == 0) {
    return NBG_RECORD(kClassName, "NBSVM033E", m_name.Cstr());
  }
  if (list != nullptr && list->GetCount() > static_cast<uint32_t>(kMaxAddresses)) {
    return NBG_RECORD(kClassName, "NBSVM034E", m_name.Cstr(), kMaxAddresses);
  }

#define NB_CONF_STRING(NAME, MANDATORY, MAX_LEN, BLANKS, COMMAS, MAX_VALUES, REFUSED, DEFAULT, \
                       TARGET)                                                                 \
  ReadString(reader, "\\" #NAME, TARGET, m_details);
#define NB_CONF_IP(NAME, MANDATORY, MAX_VALUES, TARGET) \
  ReadIP(reader, "\\" #NAME, TARGET, m_details);
#define NB_CONF_NUMERIC(NAME, MINIMUM, MAXIMUM, DEFAULT, TARGET) \
  ReadNumeric(reader, "\\" #NAME, TARGET, m_details);
#define NB_CONF_YESNO(NAME, DEFAULT, TARGET) ReadYesNo(reader, "\\" #NAME, TARGET, m_details);
#define NB_CONF_CHOICE(NAME, NAMES_TABLE, DEFAULT, TARGET) \
  ReadChoice<NAMES_TABLE>(reader, "\\" #NAME, TARGET, m_details);
#define NB_CONF_SECTION(NAME)
#define NB_CONF_SECTION_END()
#include "nimbraserver/agent/VaultConf.def"

  int32_t failback = 0;
  if (reader.GetNumericValue("\\FailbackInterval", failback) == 0) {
    m_failbackInterval = failback;
  }
  destructablestring file_password;
  reader.GetStringValue("\\ProxyPassword", file_password);
  m_details.ProxyPwd = file_password;

  const SNBGVaultDetails& details = m_details;
  if (details.bTrustSSC && !details.bPreAuthSecuredSession) {
    return NBG_RECORD(kClassName, "NBSVM042E", m_name.Cstr());
  }
  if (details.bAllowSSCFor3PartyAuth && !(details.bPreAuthSecuredSession && details.bTrustSSC)) {
    return NBG_RECORD(kClassName, "NBSVM041E", m_name.Cstr());
  }

  const bool proxy = details.ProxyType != kNoProxy;
  if (proxy && details.bBehindFirewall) {
    return NBG_RECORD(kClassName, "NBSVM031E", m_name.Cstr());
  }
  if (proxy && !details.ProxyAddress.IsValid()) {
    return NBG_RECORD(kClassName, "NBSVM032E", m_name.Cstr());
  }
  if (command_proxy_password.Length() != 0) {
    if (!proxy) {
      return NBG_RECORD(kClassName, "NBSVM038E");
    }
    if (file_password.Length() != 0) {
      return NBG_RECORD(kClassName, "NBSVM036E");
    }
    if (details.ProxyCredentials.Length() != 0) {
      return NBG_RECORD(kClassName, "NBSVM037E");
    }
    if (details.ProxyUser.Length() == 0) {
      return NBG_RECORD(kClassName, "NBSVM039E");
    }
    m_details.ProxyPwd = command_proxy_password;
  }
  if (proxy && details.ProxyCredentials.Length() != 0) {
    const int rc = ReadProxyCredentialFile();
    if (rc != 0) {
      return rc;
    }
  }
  return result;
}

int CNBSVault::ReadProxyCredentialFile() {
  const CNBGWinFSFileName path(m_details.ProxyCredentials);
  CNBGCredFileFactory factory;
  CNBGCredFile* loaded = nullptr;
  factory.LoadCredFile(path, loaded, false);
  const std::unique_ptr<CNBGCredFile> file(loaded);
  if (file == nullptr) {
    return NBG_RECORD(kClassName, "NBSVM024E", path.Cstr());
  }
  int type = -1;
  file->GetCredFileType(type);
  auto* proxy_file = dynamic_cast<CNBGCredFileProxy*>(file.get());
  if (type != kCredFileTypeProxy || proxy_file == nullptr || file->Deserialize() != 0) {
    return NBG_RECORD(kClassName, "NBSVM025E", path.Cstr());
  }
  CNBGI18NString user = proxy_file->GetProxyUser();
  const char* user_text = user.GetUTF8();
  m_details.ProxyUser = Stringic(user_text != nullptr ? user_text : "");
  file->LoadVerificationAttributes();
  const int rc = proxy_file->GetProxyPassword(m_details.ProxyPwd);
  if (rc != 0) {
    return rc;
  }
  m_details.ProxyDomainName = proxy_file->GetProxyAuthDomain();
  return 0;
}
