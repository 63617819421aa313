#include "TSPKI/tspki_cert.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "TSPKI/TestPki.h"

namespace {

using testpki::CertProfile;
using testpki::TestPki;
using testpki::X509Ptr;

using testpki::Pki;

std::string Text(char* text) {
  std::string copy = text != nullptr ? text : "<null>";
  std::free(text);
  return copy;
}

TEST(CertTest, ReadsPemAndDerFilesAndRefusesOthers) {
  testpki::TempFolder dir;
  ASSERT_TRUE(TestPki::WritePem(dir.File("a.pem"), {Pki().Server()}));
  unsigned char* der = nullptr;
  const int der_len = i2d_X509(Pki().Server(), &der);
  ASSERT_GT(der_len, 0);
  std::ofstream(dir.File("a.der"), std::ios::binary).write(reinterpret_cast<char*>(der), der_len);
  std::ofstream(dir.File("junk.pem")) << "not a certificate\n";

  for (const char* name : {"a.pem", "a.der"}) {
    SCOPED_TRACE(name);
    X509* cert = nullptr;
    ASSERT_EQ(TSPKI_CertReadFile(dir.File(name).c_str(), &cert), TSPKI_OK);
    EXPECT_EQ(TSPKI_CertCompare(cert, Pki().Server()), 0);
    TSPKI_CertFree(cert);
  }
  X509* cert = nullptr;
  EXPECT_EQ(TSPKI_CertReadFile(dir.File("junk.pem").c_str(), &cert), TSPKI_E_OPENSSL);
  EXPECT_EQ(TSPKI_CertReadFile(dir.File("missing.pem").c_str(), &cert), TSPKI_E_OPENSSL);
  EXPECT_EQ(cert, nullptr);

  ASSERT_EQ(TSPKI_CertFromDer(der, static_cast<size_t>(der_len), &cert), TSPKI_OK);
  EXPECT_EQ(TSPKI_CertCompare(cert, Pki().Server()), 0);
  TSPKI_CertFree(cert);
  EXPECT_EQ(TSPKI_CertFromDer(der, static_cast<size_t>(der_len) - 1, &cert), TSPKI_E_OPENSSL);
  OPENSSL_free(der);
}

TEST(CertTest, SubjectTextIsMostSpecificFirstAndParsesBackToTheSameName) {
  EXPECT_EQ(Text(TSPKI_CertGetSubjectText(Pki().Server(), TSPKI_NAME_TEXT_FLAGS)),
            "CN=localhost,O=Orvane Test,C=US");
  EXPECT_EQ(Text(TSPKI_CertGetIssuerText(Pki().Server(), TSPKI_NAME_TEXT_FLAGS)),
            "CN=Orvane Test CA,O=Orvane Test,C=US");
  // The comma-plus separator bit is required.
  EXPECT_EQ(TSPKI_CertGetSubjectText(Pki().Server(), 0x1100000), nullptr);

  // A value with a comma and one with a backslash are escaped, and the text parses back.
  auto key = TestPki::NewRsaKey();
  CertProfile wanted;
  wanted.subject = "C=US,O=Acme\\ Labs,CN=Joe";
  X509Ptr cert = TestPki::MakeCert(wanted, key.get(), nullptr, nullptr);
  ASSERT_NE(cert, nullptr);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "OU", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Sales, East"), -1, -1, 0);
  const std::string text = Text(TSPKI_CertGetSubjectText(cert.get(), TSPKI_NAME_TEXT_FLAGS));
  EXPECT_EQ(text, "OU=Sales\\, East,CN=Joe,O=Acme\\\\ Labs,C=US");
  X509_NAME* parsed = nullptr;
  ASSERT_EQ(TSPKI_NameNew(&parsed), TSPKI_OK);
  char msg[256] = {};
  ASSERT_EQ(TSPKI_NameFromText(text.c_str(), parsed, msg, sizeof(msg)), TSPKI_OK) << msg;
  EXPECT_EQ(X509_NAME_cmp(parsed, subject), 0);
  EXPECT_EQ(X509_NAME_entry_count(parsed), 4);
  TSPKI_NameFree(&parsed);
  EXPECT_EQ(parsed, nullptr);
}

TEST(CertTest, CommonNameFingerprintAndKeyBits) {
  char cn[64];
  ASSERT_EQ(TSPKI_CertGetCommonName(Pki().Server(), cn, sizeof(cn)), TSPKI_OK);
  EXPECT_STREQ(cn, "localhost");
  ASSERT_EQ(TSPKI_CertGetCommonName(Pki().Server(), cn, 4), TSPKI_OK);
  EXPECT_STREQ(cn, "loc");  // cut to the buffer, terminated
  EXPECT_EQ(TSPKI_CertGetCommonName(Pki().Server(), cn, 0), TSPKI_E_INVALID);

  unsigned char fp[20];
  ASSERT_EQ(TSPKI_CertGetFingerprint(Pki().Server(), TSPKI_FINGERPRINT_SHA1, 20, fp), TSPKI_OK);
  unsigned char* der = nullptr;
  const int der_len = i2d_X509(Pki().Server(), &der);
  unsigned char expected[20];
  EVP_Digest(der, static_cast<size_t>(der_len), expected, nullptr, EVP_sha1(), nullptr);
  OPENSSL_free(der);
  EXPECT_EQ(std::memcmp(fp, expected, 20), 0);
  EXPECT_EQ(TSPKI_CertGetFingerprint(Pki().Server(), 2, 20, fp), TSPKI_E_FINGERPRINT_TYPE);
  EXPECT_EQ(TSPKI_CertGetFingerprint(Pki().Server(), 1, 19, fp), TSPKI_E_BUFFER_SMALL);

  EXPECT_EQ(TSPKI_CertGetKeyBits(Pki().Server()), 2048);
  X509* empty = X509_new();
  EXPECT_EQ(TSPKI_CertGetKeyBits(empty), TSPKI_E_OPENSSL);
  X509_free(empty);

  int suitable = -1;
  ASSERT_EQ(TSPKI_CertCheckPurpose(Pki().Server(), "sslclient", 0, &suitable), TSPKI_OK);
  EXPECT_EQ(suitable, 1);
  EXPECT_EQ(TSPKI_CertCheckPurpose(Pki().Server(), "nosuchpurpose", 0, &suitable), TSPKI_E_OPENSSL);
}

TEST(CertTest, ValidityTimesAreReadFromBothTimeForms) {
  const struct {
    const char* text;  // UTCTime has 12 digits, GeneralizedTime 14
    int year, mon, mday, hour, min, sec;
  } kCases[] = {
      {"491231235959Z", 2049, 11, 31, 23, 59, 59},  // two-digit years below 50 are 20YY
      {"500101000000Z", 1950, 0, 1, 0, 0, 0},       // the others 19YY
      {"20610203040506Z", 2061, 1, 3, 4, 5, 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    X509Ptr cert(X509_dup(Pki().Server()), X509_free);
    ASSERT_EQ(ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), c.text), 1);
    ASSERT_EQ(ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), c.text), 1);
    for (auto get : {TSPKI_CertGetNotAfter, TSPKI_CertGetNotBefore}) {
      struct tm tm;
      std::memset(&tm, 0x55, sizeof(tm));
      ASSERT_EQ(get(cert.get(), &tm), TSPKI_OK);
      EXPECT_EQ(tm.tm_year, c.year - 1900);
      EXPECT_EQ(tm.tm_mon, c.mon);
      EXPECT_EQ(tm.tm_mday, c.mday);
      EXPECT_EQ(tm.tm_hour, c.hour);
      EXPECT_EQ(tm.tm_min, c.min);
      EXPECT_EQ(tm.tm_sec, c.sec);
      EXPECT_EQ(tm.tm_wday, 0);
      EXPECT_EQ(tm.tm_yday, 0);
      EXPECT_EQ(tm.tm_isdst, 0);
    }
  }
  EXPECT_EQ(TSPKI_CertGetNotAfter(Pki().Server(), nullptr), TSPKI_E_INVALID);
}

TEST(CertTest, PublicEncryptIsOaepUnderTheCertificateKey) {
  const unsigned char secret[80] = {1, 2, 3, 4};
  unsigned char out[256];
  int out_len = 0;
  ASSERT_EQ(
      TSPKI_CertPublicEncrypt(Pki().Server(), secret, sizeof(secret), out, sizeof(out), &out_len),
      TSPKI_OK);
  ASSERT_EQ(out_len, 256);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Pki().ServerKey(), nullptr);
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1());
  unsigned char plain[256];
  size_t plain_len = sizeof(plain);
  ASSERT_EQ(EVP_PKEY_decrypt(ctx, plain, &plain_len, out, static_cast<size_t>(out_len)), 1);
  EVP_PKEY_CTX_free(ctx);
  ASSERT_EQ(plain_len, sizeof(secret));
  EXPECT_EQ(std::memcmp(plain, secret, sizeof(secret)), 0);

  unsigned char big[256 - 41] = {};
  EXPECT_EQ(TSPKI_CertPublicEncrypt(Pki().Server(), big, sizeof(big), out, sizeof(out), &out_len),
            TSPKI_E_INVALID);  // one byte more than OAEP-SHA-1 holds
  EXPECT_EQ(TSPKI_CertPublicEncrypt(Pki().Server(), secret, sizeof(secret), out, 255, &out_len),
            TSPKI_E_INVALID);

  EVP_PKEY* ec = EVP_EC_gen("P-256");
  CertProfile wanted;
  X509Ptr ec_cert = TestPki::MakeCert(wanted, ec, nullptr, nullptr);
  EXPECT_EQ(TSPKI_CertPublicEncrypt(ec_cert.get(), secret, 16, out, sizeof(out), &out_len),
            TSPKI_E_NOT_RSA);
  EVP_PKEY_free(ec);
}

TEST(CertTest, SubjectAltNamesWithTheirKinds) {
  X509Ptr cert(X509_dup(Pki().Server()), X509_free);
  X509_delete_ext(cert.get(), X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(
      nullptr, &ctx, NID_subject_alt_name,
      "DNS:Host.Example,IP:10.1.2.3,IP:::1,email:a@b.example,URI:http://x.example/,"
      "RID:1.2.3.4,dirName:dir_sect");
  if (ext == nullptr) {
    // Without a configuration there is no section for dirName: use the others.
    ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name,
                              "DNS:Host.Example,IP:10.1.2.3,IP:::1,email:a@b.example,"
                              "URI:http://x.example/,RID:1.2.3.4");
  }
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert.get(), ext, -1);
  X509_EXTENSION_free(ext);

  int count = 0;
  GENERAL_NAMES* list = nullptr;
  ASSERT_EQ(TSPKI_CertGetSubjectAltNames(cert.get(), &count, &list), TSPKI_OK);
  ASSERT_EQ(count, 6);
  const struct {
    const char* text;
    int kind;  // -1: left as it was
  } kExpected[] = {
      {"Host.Example", TSPKI_SAN_DNS},      {"10.1.2.3", TSPKI_SAN_IP},
      {"IP Address:<invalid>", -1},         {"a@b.example", TSPKI_SAN_EMAIL},
      {"http://x.example/", TSPKI_SAN_URI}, {"", TSPKI_SAN_REGISTERED_ID},
  };
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    char text[64] = {};
    int kind = -1;
    ASSERT_EQ(TSPKI_SubjectAltNameGetText(list, i, text, sizeof(text), &kind), TSPKI_OK);
    EXPECT_STREQ(text, kExpected[i].text);
    EXPECT_EQ(kind, kExpected[i].kind);
  }
  char text[8];
  int kind = 0;
  ASSERT_EQ(TSPKI_SubjectAltNameGetText(list, 0, text, sizeof(text), &kind), TSPKI_OK);
  EXPECT_STREQ(text, "Host.Ex");  // cut, terminated
  EXPECT_EQ(TSPKI_SubjectAltNameGetText(list, count, text, sizeof(text), &kind), TSPKI_E_OPENSSL);
  EXPECT_EQ(TSPKI_SubjectAltNameGetText(list, -1, text, sizeof(text), &kind), TSPKI_E_INVALID);
  TSPKI_FreeSubjectAltNames(&list);
  EXPECT_EQ(list, nullptr);

  ASSERT_EQ(TSPKI_CertGetSubjectAltNames(Pki().SelfSigned(), &count, &list), TSPKI_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list, nullptr);
}

TEST(CertTest, HostNameMatch) {
  auto key = TestPki::NewRsaKey();
  CertProfile wildcard;
  wildcard.subject = "O=Orvane Test,CN=*.example";
  wildcard.dns_names = {"www.example"};
  X509Ptr wild = Pki().Issue(wildcard, key.get());
  CertProfile no_cn;
  no_cn.subject = "O=Orvane Test";
  no_cn.dns_names = {"localhost"};
  X509Ptr nameless = Pki().Issue(no_cn, key.get());
  CertProfile v6;
  v6.subject = "CN=v6";
  v6.ip_addresses = {"::1"};
  X509Ptr six = Pki().Issue(v6, key.get());

  const struct {
    const char* name;
    X509* cert;
    const char* host;
    const char* address;
    int rc;
    int match;
  } kCases[] = {
      {"common name", Pki().Server(), "localhost", "10.0.0.1", TSPKI_OK, 1},
      {"case ignored", Pki().Server(), "LocalHost", "10.0.0.1", TSPKI_OK, 1},
      {"address entry", Pki().Server(), "other", "127.0.0.1", TSPKI_OK, 1},
      {"neither", Pki().Server(), "other", "127.0.0.2", TSPKI_OK, 0},
      {"no wildcard matching", wild.get(), "a.example", "10.0.0.1", TSPKI_OK, 0},
      {"the asterisk itself", wild.get(), "*.Example", "10.0.0.1", TSPKI_OK, 1},
      {"DNS entry", wild.get(), "WWW.example", "10.0.0.1", TSPKI_OK, 1},
      {"IPv6 entries never match", six.get(), "x", "::1", TSPKI_OK, 0},
      // Without a common name the alternative names are not consulted.
      {"no common name", nameless.get(), "localhost", "127.0.0.1", TSPKI_E_OPENSSL, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int match = -1;
    EXPECT_EQ(TSPKI_CertMatchHostName(c.cert, c.host, c.address, &match), c.rc);
    EXPECT_EQ(match, c.match);
  }
  int match = 0;
  EXPECT_EQ(TSPKI_CertMatchHostName(Pki().Server(), nullptr, "x", &match), TSPKI_E_INVALID);
}

}  // namespace
