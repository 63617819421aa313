// CNBGCredFileFactory: the certificates that PKI credential files name, found in the system
// stores or chosen by the user.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TSPKI/tspki_cert.h"
#include "TSPKI/tspki_select.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactoryInternal.h"

using namespace credfactory;

namespace {

// The identity buffer of a selection request: a CERT_INFO, then room for the issuer and the
// serial number.
constexpr uint32_t kIdentityCapacity = 500;

}  // namespace

int CNBGCredFileFactory::FindCertificate(const CERT_INFO* id, const char* pin, X509** out_cert,
                                         TSPKI_ExtKey** out_key) {
  if (id == nullptr) {
    return -19;
  }
  if ((id->Issuer.cbData > 0 && id->Issuer.pbData == nullptr) ||
      (id->SerialNumber.cbData > 0 && id->SerialNumber.pbData == nullptr)) {
    return TSPKI_E_INVALID;
  }
  // The issuer and then the serial number right behind a copy of the CERT_INFO, its two data
  // pointers holding their offsets from the end of it.
  const size_t needed = sizeof(CERT_INFO) + size_t{id->Issuer.cbData} + id->SerialNumber.cbData;
  std::vector<uint8_t> buffer(needed > kIdentityCapacity ? needed : kIdentityCapacity);
  CERT_INFO copy = *id;
  copy.Issuer.pbData = nullptr;  // offset 0
  copy.SerialNumber.pbData = reinterpret_cast<uint8_t*>(uintptr_t{id->Issuer.cbData});
  std::memcpy(buffer.data(), &copy, sizeof(copy));
  if (id->Issuer.cbData > 0) {
    std::memcpy(buffer.data() + sizeof(CERT_INFO), id->Issuer.pbData, id->Issuer.cbData);
  }
  if (id->SerialNumber.cbData > 0) {
    std::memcpy(buffer.data() + sizeof(CERT_INFO) + id->Issuer.cbData, id->SerialNumber.pbData,
                id->SerialNumber.cbData);
  }
  TSPKI_CertSelectRequest request{};
  request.size = sizeof(request);
  request.flags = TSPKI_SELECT_LOOKUP;
  request.identity_capacity = static_cast<uint32_t>(buffer.size());
  request.identity = buffer.data();
  request.out_cert = out_cert;
  request.out_key = out_key;
  request.pin = pin;
  return TSPKI_SelectCertificate(nullptr, nullptr, &request);
}

int CNBGCredFileFactory::SelectCertificate(void* module, CERT_INFO& out_id,
                                           MuscleString* out_subject) {
  std::vector<uint8_t> buffer(kIdentityCapacity);
  X509* cert = nullptr;
  TSPKI_CertSelectRequest request{};
  request.size = sizeof(request);
  request.flags = TSPKI_SELECT_DIALOG;
  request.identity_capacity = kIdentityCapacity;
  request.identity = buffer.data();
  request.out_cert = &cert;
  const int rc = TSPKI_SelectCertificate(module, nullptr, &request);
  if (rc != TSPKI_OK) {
    Trace(__LINE__, "%s", "No certificate was chosen");
    return -1;
  }
  CERT_INFO chosen;
  std::memcpy(&chosen, buffer.data(), sizeof(chosen));
  const auto issuer_at = reinterpret_cast<uintptr_t>(chosen.Issuer.pbData);
  const auto serial_at = reinterpret_cast<uintptr_t>(chosen.SerialNumber.pbData);
  const uint64_t room = kIdentityCapacity - sizeof(CERT_INFO);
  // A certificate whose identity did not fit the buffer comes back as a zeroed buffer: an
  // empty identity names no certificate.
  const bool usable = chosen.Issuer.cbData > 0 && chosen.SerialNumber.cbData > 0 &&
                      issuer_at + chosen.Issuer.cbData <= room &&
                      serial_at + chosen.SerialNumber.cbData <= room &&
                      chosen.Issuer.cbData <= out_id.Issuer.cbData &&
                      chosen.SerialNumber.cbData <= out_id.SerialNumber.cbData &&
                      out_id.Issuer.pbData != nullptr && out_id.SerialNumber.pbData != nullptr;
  if (!usable) {
    Trace(__LINE__, "%s", "The chosen certificate's identity does not fit");
    TSPKI_CertFree(cert);
    return -1;
  }
  const uint8_t* data = buffer.data() + sizeof(CERT_INFO);
  std::memcpy(out_id.Issuer.pbData, data + issuer_at, chosen.Issuer.cbData);
  out_id.Issuer.cbData = chosen.Issuer.cbData;
  std::memcpy(out_id.SerialNumber.pbData, data + serial_at, chosen.SerialNumber.cbData);
  out_id.SerialNumber.cbData = chosen.SerialNumber.cbData;
  out_id.dwVersion = 0;
  if (out_subject != nullptr) {
    char* subject = TSPKI_CertGetSubjectText(cert, TSPKI_NAME_TEXT_FLAGS);
    out_subject->AssignChars(subject != nullptr ? subject : "");
    std::free(subject);
  }
  TSPKI_CertFree(cert);
  return 0;
}
