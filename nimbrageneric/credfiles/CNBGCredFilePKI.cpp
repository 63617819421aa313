#include "nimbrageneric/credfiles/CNBGCredFilePKI.h"

#include <cstring>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/credfiles/NBGCredFileV2Support.h"

namespace {

constexpr char kClassName[] = "class CNBGCredFilePKI";
constexpr char kSourceName[] = "CNBGCredFilePKI";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

CNBGCredFilePKI::CNBGCredFilePKI(CNBGParmsStreamFile* stream, bool quiet) : CNBGCredFile(stream) {
  SetCredFileType(kCredFileTypePKI);
  if (stream != nullptr) {
    stream->SetDescriptor(&GetDescriptor());
    NBGCredLoadAndValidate(*stream, quiet, /*always_load=*/true, kClassName);
  }
}

CNBGCredFilePKI::~CNBGCredFilePKI() {
  m_serial.Clear();
  m_issuer.Clear();
  m_pin.Clear();
  m_blob.Clear();
}

const CNBGParmsDescriptor& CNBGCredFilePKI::GetDescriptor() {
  static const CNBGParmsDescriptor* const descriptor = [] {
    auto* schema = new CNBGParmsDescriptor(kDescriptorName);
    schema->AddStringParm(kNBGKeyPKI, true);
    schema->AddStringParm(kNBGKeyPin, false);
    AddCommonParms(*schema);
    return schema;
  }();
  return *descriptor;
}

int CNBGCredFilePKI::GetUserNameI18N(CNBGI18NString& out_name) {
  MuscleString stored;
  if (NBGCredReadKey(*GetStream(), kNBGKeyPKI, stored) != 0) {
    const MuscleString path = GetStreamFilePath();
    NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSPK021E", path.Cstr());
    throw CNBGExceptionAssertion(CNBGError::Current(), kClassName, "Nimb",
                                 CNBGWinFSFileName(kSourceName), __LINE__);
  }
  out_name = NBGCredDecodeText(*this, stored);
  return 0;
}

int CNBGCredFilePKI::GetUserName(Stringic& out_name) {
  CNBGI18NString name;
  const int rc = GetUserNameI18N(name);
  out_name = Stringic(name.IsEmpty() ? "" : name.GetAscii());
  return rc;
}

int CNBGCredFilePKI::ReadCertificateBlob(CNBGDestructableBuffer& out) {
  out.Clear();
  const MuscleString path = GetStreamFilePath();
  MuscleString text;
  if (NBGCredReadKey(*GetStream(), kNBGKeyPKI, text) != 0) {
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSPK022E", path.Cstr());
  }
  // Stored input is checked before it is decoded: a stray character is a damaged file, not a
  // byte of some value.
  const uint32_t bytes = text.Length() / 2;
  if (text.Length() % 2 != 0) {
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSPK023E", path.Cstr());
  }
  out.Resize(bytes, true);
  for (uint32_t i = 0; i < bytes; ++i) {
    const int high = HexDigit(text.Cstr()[2 * i]);
    const int low = HexDigit(text.Cstr()[2 * i + 1]);
    if (high < 0 || low < 0) {
      out.Clear();
      return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSPK023E", path.Cstr());
    }
    out.GetData()[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return 0;
}

int CNBGCredFilePKI::GetCertificateInfo(CERT_INFO** out_info, const char** out_pin) {
  *out_info = nullptr;
  *out_pin = nullptr;
  const MuscleString path = GetStreamFilePath();
  int rc = ReadCertificateBlob(m_blob);
  if (rc != 0) {
    return rc;
  }
  if (m_blob.GetSize() == 0) {
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSPK022E", path.Cstr());
  }
  m_certInfo = CERT_INFO{};
  m_issuer.Resize(kIdBufferSize, false);
  m_serial.Resize(kIdBufferSize, false);
  m_certInfo.Issuer = NBGCertBlob{kIdBufferSize, m_issuer.GetData()};
  m_certInfo.SerialNumber = NBGCertBlob{kIdBufferSize, m_serial.GetData()};
  if (NBGReadCertificateId(m_blob.GetData(), m_blob.GetSize(), &m_certInfo) != 1) {
    m_certInfo = CERT_INFO{};
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSPK023E", path.Cstr());
  }
  MuscleString sealed;
  NBGCredReadKey(*GetStream(), kNBGKeyPin, sealed);
  m_pin.Clear();
  if (sealed.Length() > 0) {
    rc = NBGCredUnsealSecret(*this, kClassName, sealed, /*try_alternate=*/false, nullptr,
                             "Failed to get certificate information",
                             "Failed to get certificate information", m_pin);
    if (rc != 0) {
      return rc;
    }
    if (m_pin.GetSize() == 0) {
      m_pin.Assign("", 1);
    }
    *out_pin = reinterpret_cast<const char*>(m_pin.GetData());
  }
  *out_info = &m_certInfo;
  return 0;
}

int CNBGCredFilePKI::SetCertificateBlob(CNBGDestructableBuffer& blob) {
  destructablestring text;
  if (blob.ToHex(text, /*append=*/false) != 0) {
    return -1;
  }
  return NBGCredWriteKey(*GetStream(), kNBGKeyPKI, text);
}

int CNBGCredFilePKI::SetCertificateInfo(const CERT_INFO* info, const char* pin) {
  const MuscleString path = GetStreamFilePath();
  m_certInfo = CERT_INFO{};
  uint32_t size = 0;
  NBGWriteCertificateId(info, nullptr, &size);
  if (info == nullptr || size == 0) {
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSPK023E", path.Cstr());
  }
  m_blob.Clear();
  m_blob.Resize(size, false);
  if (NBGWriteCertificateId(info, m_blob.GetData(), &size) != 1) {
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSPK023E", path.Cstr());
  }
  if (SetCertificateBlob(m_blob) != 0) {
    return -1;
  }
  if (pin == nullptr) {
    return 0;
  }
  const size_t pin_len = std::strlen(pin);
  m_pin.Assign(pin, static_cast<uint32_t>(pin_len + 1));
  destructablestring sealed;
  const int rc = NBGCredSealSecret(*this, kClassName, m_pin.GetData(), static_cast<int>(pin_len),
                                   "Failed to set certificate information", sealed);
  if (rc != 0) {
    return rc;
  }
  return NBGCredWriteKey(*GetStream(), kNBGKeyPin, sealed);
}

int CNBGCredFilePKI::BuildCertificateId(const char* serial_text, const char* issuer_text,
                                        CERT_INFO* in_out, char* error, size_t error_size) {
  return NBGBuildCertificateId(serial_text, issuer_text, in_out, error, error_size);
}
