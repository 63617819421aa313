#include "nimbrageneric/credfiles/NBGCertificateId.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The issuer of the hand-written PKI file, as make_credfile_v2_vectors.py encodes it (CN, then
// O), written most specific entry first as certificates show names: the text's last entry is
// the name's first.
constexpr char kIssuerText[] = "O=Orvane,CN=Orvane Test CA";
constexpr char kIssuerDerHex[] =
    "302A3117301506035504030C0E4F7276616E652054657374204341310F300D060355040A0C064F7276616E65";

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct Identifier {
  uint8_t issuer[1024] = {};
  uint8_t serial[1024] = {};
  CERT_INFO info{0, {sizeof(serial), serial}, {sizeof(issuer), issuer}};
  std::vector<uint8_t> Issuer() const { return {issuer, issuer + info.Issuer.cbData}; }
  std::vector<uint8_t> Serial() const { return {serial, serial + info.SerialNumber.cbData}; }
};

TEST(CertificateIdTest, BuiltIdentifierMatchesTheCertificateItNames) {
  // A certificate with that issuer and serial number, made by OpenSSL.
  X509* cert = X509_new();
  ASSERT_NE(cert, nullptr);
  X509_NAME* name = X509_get_issuer_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Orvane Test CA"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Orvane"), -1, -1, 0);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x0102A0FF);
  unsigned char* der = nullptr;
  const int der_len = i2d_X509_NAME(X509_get_issuer_name(cert), &der);
  ASSERT_GT(der_len, 0);
  const std::vector<uint8_t> cert_issuer(der, der + der_len);
  OPENSSL_free(der);
  BIGNUM* serial_bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr);
  std::vector<uint8_t> cert_serial(static_cast<size_t>(BN_num_bytes(serial_bn)));
  BN_bn2lebinpad(serial_bn, cert_serial.data(), static_cast<int>(cert_serial.size()));
  BN_free(serial_bn);
  X509_free(cert);

  Identifier id;
  char error[256] = {};
  ASSERT_EQ(NBGBuildCertificateId("0102A0FF", kIssuerText, &id.info, error, sizeof(error)), 0)
      << error;
  EXPECT_EQ(id.Issuer(), cert_issuer);
  EXPECT_EQ(id.Serial(), cert_serial);
  EXPECT_EQ(id.Issuer(), FromHex(kIssuerDerHex));
  EXPECT_EQ(id.Serial(), (std::vector<uint8_t>{0xFF, 0xA0, 0x02, 0x01}));

  // Another serial number or issuer names another certificate.
  Identifier other;
  ASSERT_EQ(NBGBuildCertificateId("0102A0FE", "O=Other,CN=Orvane Test CA", &other.info, error,
                                  sizeof(error)),
            0);
  EXPECT_NE(other.Serial(), cert_serial);
  EXPECT_NE(other.Issuer(), cert_issuer);
}

TEST(CertificateIdTest, IssuerTextRules) {
  const struct {
    const char* text;
    const char* same_as;
  } kCases[] = {
      // Unknown attribute types and empty values are skipped.
      {"O=Orvane,XX=ignored,OU=,CN=Orvane Test CA", kIssuerText},
      // A backslash takes the next character literally.
      {"O=Orv\\,ane,CN=Orvane Test CA", "O=Orv\\,ane,CN=Orvane Test CA"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Identifier a;
    Identifier b;
    char error[256] = {};
    ASSERT_EQ(NBGBuildCertificateId("01", c.text, &a.info, error, sizeof(error)), 0) << error;
    ASSERT_EQ(NBGBuildCertificateId("01", c.same_as, &b.info, error, sizeof(error)), 0);
    EXPECT_EQ(a.Issuer(), b.Issuer());
  }
  Identifier escaped;
  char error[256] = {};
  ASSERT_EQ(NBGBuildCertificateId("01", "O=a\\,b", &escaped.info, error, sizeof(error)), 0);
  const std::vector<uint8_t> issuer = escaped.Issuer();
  const std::string_view unescaped = "a,b";
  EXPECT_NE(std::search(issuer.begin(), issuer.end(), unescaped.begin(), unescaped.end()),
            issuer.end());
}

TEST(CertificateIdTest, UnusableSerialOrIssuerIsRefusedWithAReason) {
  const struct {
    const char* serial;
    const char* issuer;
    uint32_t capacity;
    const char* reason;
  } kCases[] = {
      {"ABC", kIssuerText, 1024, "serial number"},  // odd number of characters
      {"", kIssuerText, 1024, "serial number"},
      {"0G", kIssuerText, 1024, "serial number"},  // not hexadecimal
      {"0102", kIssuerText, 1, "serial number"},   // beyond the caller's capacity
      {"01", kIssuerText, 20, "issuer"},           // the issuer's DER is 44 bytes
      {"01", "C=TooLong", 1024, "issuer"},         // a country has two letters
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.serial);
    Identifier id;
    id.info.SerialNumber.cbData = c.capacity;
    id.info.Issuer.cbData = c.capacity;
    char error[256] = {};
    EXPECT_EQ(NBGBuildCertificateId(c.serial, c.issuer, &id.info, error, sizeof(error)), -1);
    EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
  }
}

TEST(CertificateIdTest, BlobRoundTripAndBounds) {
  Identifier id;
  char error[256] = {};
  ASSERT_EQ(NBGBuildCertificateId("0102A0FF", kIssuerText, &id.info, error, sizeof(error)), 0);
  uint32_t size = 0;
  EXPECT_EQ(NBGWriteCertificateId(&id.info, nullptr, &size), 0);
  EXPECT_EQ(size, 8u + 44u + 4u);
  std::vector<uint8_t> blob(size);
  uint32_t small = size - 1;
  EXPECT_EQ(NBGWriteCertificateId(&id.info, blob.data(), &small), 0);
  ASSERT_EQ(NBGWriteCertificateId(&id.info, blob.data(), &size), 1);
  EXPECT_EQ(blob[0], 44u);  // little-endian lengths first
  EXPECT_EQ(blob[4], 4u);

  Identifier back;
  ASSERT_EQ(NBGReadCertificateId(blob.data(), size, &back.info), 1);
  EXPECT_EQ(back.Issuer(), id.Issuer());
  EXPECT_EQ(back.Serial(), id.Serial());

  std::vector<uint8_t> huge = blob;
  huge[3] = 0xFF;  // an issuer length near 4 GB must not wrap the sum
  huge[7] = 0xFF;
  const struct {
    const char* name;
    const uint8_t* data;
    uint32_t len;
    uint32_t capacity;
  } kBad[] = {
      {"null blob", nullptr, 0, 1024},
      {"7 bytes", blob.data(), 7, 1024},
      {"one byte short", blob.data(), size - 1, 1024},
      {"lengths beyond the blob", huge.data(), size, 1024},
      {"issuer beyond the caller's buffer", blob.data(), size, 43},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.name);
    Identifier out;
    out.info.Issuer.cbData = c.capacity;
    EXPECT_EQ(NBGReadCertificateId(c.data, c.len, &out.info), 0);
    EXPECT_EQ(out.info.Issuer.cbData, c.capacity);  // untouched
  }
  EXPECT_EQ(NBGWriteCertificateId(nullptr, blob.data(), &size), 0);
}

}  // namespace
