#include "nimbrageneric/credfiles/CNBGCredFileToken.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/credfiles/NBGCredFileV2Support.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcsHSM.h"

namespace {

constexpr char kClassName[] = "class CNBGCredFileToken";
constexpr char kSourceName[] = "CNBGCredFileToken";

std::mutex g_factoryMutex;
NBGAuthFileTokenFactory g_factory;

std::unique_ptr<INBGAuthFileToken> NewToken() {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  return g_factory ? g_factory() : NBGNewAuthFileToken();
}

int RecordTokenError(int code, unsigned long last_result) {
  return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSGN003E", code,
                        static_cast<int>(last_result));
}

int RecordWrongToken(const tscrypto_hsm_token_info& info) {
  return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSGN004E", info.token_label,
                        info.token_model, info.token_serial);
}

}  // namespace

CNBGCredFileToken::CNBGCredFileToken(CNBGParmsStreamFile* stream, bool quiet)
    : CNBGCredFilePassword(stream) {
  SetCredFileType(kCredFileTypeToken);
  if (stream != nullptr) {
    stream->SetDescriptor(&GetDescriptor());
  }
  LoadAndValidate(stream, quiet);
}

CNBGCredFileToken::~CNBGCredFileToken() { CloseToken(); }

const CNBGParmsDescriptor& CNBGCredFileToken::GetDescriptor() {
  static const CNBGParmsDescriptor* const descriptor = [] {
    auto* schema = new CNBGParmsDescriptor(kDescriptorName);
    schema->AddStringParm(kNBGKeyDllPath, true)->AllowBlanks();
    schema->AddStringParm(kNBGKeyPin, true);
    schema->AddStringParm(kNBGKeyTokenSerial, true);
    AddPasswordParms(*schema);
    AddCommonParms(*schema);
    return schema;
  }();
  return *descriptor;
}

void CNBGCredFileToken::SetTokenFactory(NBGAuthFileTokenFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = std::move(factory);
}

CNBGWinFSFileName CNBGCredFileToken::GetDllPath() {
  MuscleString text;
  NBGCredReadKey(*GetStream(), kNBGKeyDllPath, text);
  const uint32_t len = text.Length();
  if (len > 2 && text.Cstr()[0] == '"') {
    const uint32_t end = text.Cstr()[len - 1] == '"' ? len - 1 : len;
    return CNBGWinFSFileName(text.Substring(1, end).Cstr());
  }
  return CNBGWinFSFileName(text.Cstr());
}

Stringic CNBGCredFileToken::GetTokenSerial() {
  MuscleString text;
  NBGCredReadKey(*GetStream(), kNBGKeyTokenSerial, text);
  return Stringic(text);
}

int CNBGCredFileToken::GetPin(MuscleString& out) {
  out.AssignChars("");
  MuscleString sealed;
  const int rc = NBGCredReadKey(*GetStream(), kNBGKeyPin, sealed);
  if (rc != 0 || sealed.Length() == 0) {
    return rc;
  }
  CNBGDestructableBuffer plain;
  const int status = NBGCredUnsealSecret(*this, kClassName, sealed, /*try_alternate=*/false,
                                         nullptr, "Failed to get pin", "Failed to get pin", plain);
  if (status == 0 && plain.GetSize() > 0) {
    const char* text = reinterpret_cast<const char*>(plain.GetData());
    out.AssignChars(text, static_cast<uint32_t>(strnlen(text, plain.GetSize())));
  }
  return status;
}

int CNBGCredFileToken::OpenToken() {
  CloseToken();
  const int started =
      NBGBoundary([]() -> int { return CNBGCryptoSvcs::GetInstance() == nullptr ? -1 : 0; });
  if (started != 0) {
    return started;
  }
  MuscleString sealed;
  if (NBGCredReadKey(*GetStream(), kNBGKeyPin, sealed) != 0) {
    return -1;
  }
  // The working area of the PIN: wiped when it goes, whatever the outcome.
  CNBGDestructableBuffer pin;
  int rc = NBGCredUnsealSecret(*this, kClassName, sealed, /*try_alternate=*/false, nullptr,
                               "Failed to open token", "Failed to open token", pin);
  if (rc != 0) {
    return rc;
  }
  const size_t pin_len =
      pin.GetSize() > 0 ? strnlen(reinterpret_cast<const char*>(pin.GetData()), pin.GetSize()) : 0;
  if (pin_len >= kSecretBufferSize) {
    // Not a PIN this system writes; refused rather than cut.
    const MuscleString path = GetStreamFilePath();
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSCF034E", path.Cstr(), -1);
  }
  CNBGDestructableBuffer pin_text(kSecretBufferSize);
  if (pin_len > 0) {
    std::memcpy(pin_text.GetData(), pin.GetData(), pin_len);
  }
  pin.Clear();
  const CNBGWinFSFileName module = GetDllPath();
  if (module.Length() == 0) {
    return -1;
  }
  if (const std::string problem = NBGHSMModuleProblem(module.Cstr()); !problem.empty()) {
    const MuscleString path = GetStreamFilePath();
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSCF002E", path.Cstr(),
                          problem.c_str());
  }
  std::unique_ptr<INBGAuthFileToken> token = NewToken();
  rc = token->Open(module.Cstr(), kNBGHSMOpenTimeoutMs);
  if (rc != 0) {
    token->Close();
    return RecordTokenError(rc, 0);
  }
  auto fail = [&](int status) {
    token->Close();
    return status;
  };
  tscrypto_hsm_token_info info{};
  rc = token->FindToken(kNBGAuthFileTokenLabel, &info);
  if (rc != 0) {
    return fail(RecordTokenError(rc, token->LastResult()));
  }
  if (info.found == 0) {
    return fail(RecordWrongToken(info));
  }
  rc = token->Login(reinterpret_cast<const char*>(pin_text.GetData()));
  pin_text.Clear();
  if (rc != 0) {
    return fail(RecordTokenError(rc, token->LastResult()));
  }
  MuscleString serial;
  if (NBGCredReadKey(*GetStream(), kNBGKeyTokenSerial, serial) != 0) {
    return fail(-1);
  }
  if (strcasecmp(serial.Cstr(), info.token_serial) != 0) {
    return fail(RecordWrongToken(info));
  }
  m_token = std::move(token);
  return 0;
}

int CNBGCredFileToken::CloseToken() {
  if (m_token != nullptr) {
    m_token->Close();
    m_token.reset();
  }
  return 0;
}

int CNBGCredFileToken::GetPassword(CNBGI18NDestructibleString& out) {
  return LoadTokenPassword(out, false);
}

int CNBGCredFileToken::GetNewPassword(CNBGI18NDestructibleString& out) {
  return LoadTokenPassword(out, true);
}

int CNBGCredFileToken::SetPassword(CNBGI18NDestructibleString& value) {
  return StoreTokenPassword(value, false);
}

int CNBGCredFileToken::SetNewPassword(CNBGI18NDestructibleString& value) {
  return StoreTokenPassword(value, true);
}

int CNBGCredFileToken::LoadTokenPassword(CNBGI18NDestructibleString& out, bool is_new) {
  MuscleString sealed;
  const int rc =
      NBGCredReadKey(*GetStream(), is_new ? kNBGKeyNewPassword : kNBGKeyPassword, sealed);
  if (rc != 0) {
    out.Clear();
    return rc;
  }
  if (is_new && sealed.Length() == 0) {
    return 0;
  }
  out.Clear();
  int status = OpenToken();
  if (status != 0) {
    return status;
  }
  CNBGDestructableBuffer plain(kSecretBufferSize);
  size_t plain_len = 0;
  // One byte stays zero, so the text always ends inside the buffer.
  const int c = m_token->OpenHex(sealed.Length(), sealed.Cstr(), kSecretBufferSize - 1, &plain_len,
                                 plain.GetData());
  if (c != 0) {
    status = RecordTokenError(c, m_token->LastResult());
  }
  CloseToken();
  if (status == 0) {
    const char* text = reinterpret_cast<const char*>(plain.GetData());
    if (text[0] != '\0') {
      out.AssignAscii(text);
    }
  }
  return status;
}

int CNBGCredFileToken::StoreTokenPassword(CNBGI18NDestructibleString& value, bool is_new) {
  if (OpenToken() != 0) {
    return -1;
  }
  const char* text = value.IsEmpty() ? "" : value.GetAscii();
  CNBGDestructableBuffer sealed(kSecretBufferSize);
  size_t sealed_len = 0;
  int status = 0;
  const int c =
      m_token->SealHex(std::strlen(text), reinterpret_cast<const unsigned char*>(text),
                       kSecretBufferSize, &sealed_len, reinterpret_cast<char*>(sealed.GetData()));
  if (c != 0) {
    status = RecordTokenError(c, m_token->LastResult());
  } else {
    status = NBGCredWriteKey(*GetStream(), is_new ? kNBGKeyNewPassword : kNBGKeyPassword,
                             MuscleString(reinterpret_cast<const char*>(sealed.GetData())));
  }
  CloseToken();
  return status;
}
