#include "nimbrageneric/crypto/CryptoSignature.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "nimbrageneric/crypto/OpensslToolKeys.h"
#include "tscpdef/ProviderCommon.h"
#include "tscpdef/tscpdef.h"

namespace {

using Buf = std::vector<unsigned char>;

Buf Text(const std::string& text) { return Buf(text.begin(), text.end()); }

// The message of CryptoSignatureException thrown by |step|, or "" when none was thrown.
template <typename Step>
std::string ThrownText(Step step) {
  try {
    step();
  } catch (const CryptoSignatureException& e) {
    return e.what();
  }
  return "";
}

// true when |text| is |prefix| followed by a decimal number.
bool IsPrefixAndNumber(const std::string& text, const std::string& prefix) {
  if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) {
    return false;
  }
  return text.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// Owns key objects made during a test.
class KeyObjects {
 public:
  KeyObjects() = default;
  KeyObjects(const KeyObjects&) = delete;
  KeyObjects& operator=(const KeyObjects&) = delete;
  ~KeyObjects() { Clear(); }
  // Frees every key; before the library stops, which the keys' algorithms belong to.
  void Clear() {
    for (tscrypto_asymkey*& key : keys_) {
      tscrypto_asymkey_free(&key);
    }
    keys_.clear();
  }
  tscrypto_asymkey** New() {
    keys_.push_back(nullptr);
    return &keys_.back();
  }

 private:
  std::deque<tscrypto_asymkey*> keys_;  // cells stay where they are as keys are added
};

struct AlgorithmCase {
  const char* name;
  OpensslKeyKind kind;
  const char* digest;     // openssl dgst's option
  size_t signature_size;  // outside form
  size_t key_size;
};

const AlgorithmCase kAlgorithms[] = {
    {"RS512", OpensslKeyKind::kRsa4096, "-sha512", 512, 512},
    {"ES256", OpensslKeyKind::kP256, "-sha256", 64, 32},
};

std::unique_ptr<CryptoSignature> MakeSignature(const std::string& name) {
  if (name == "RS512") {
    return std::make_unique<RsaSha512Signature>();
  }
  return std::make_unique<EcdsaSha256Signature>();
}

// The messages every known-answer check signs: empty, short, and longer than a digest block.
std::vector<Buf> Messages() {
  Buf long_message(1000);
  for (size_t i = 0; i < long_message.size(); ++i) {
    long_message[i] = static_cast<unsigned char>(i * 7 + 3);
  }
  return {Buf(), Text("abc"), long_message};
}

// One algorithm against keys and signatures of the openssl tool.
class SignatureTest : public CryptoLibraryFixture,
                      public ::testing::WithParamInterface<AlgorithmCase> {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    if (!OpensslTool::Available()) {
      NB_PEER_UNAVAILABLE("openssl", testpeer::Installed("openssl"), OpensslTool::kMissing);
    }
    signature_ = MakeSignature(GetParam().name);
    key_ = &OpensslTool::Key(GetParam().kind);
    ASSERT_FALSE(key_->public_der.empty()) << "openssl could not make the test key";
  }
  void TearDown() override {
    keys_.Clear();
    CryptoLibraryFixture::TearDown();
  }

  // The envelope of the Base64 public key |der|, read as the algorithm reads published keys.
  EvpPkeyPtr PublicEnvelope(const Buf& der) {
    tscrypto_asymkey** key = keys_.New();
    signature_->DecodeKeyBase64(OpensslTool::Base64(der), key);
    return signature_->EnvelopeKey(*key, false);
  }
  EvpPkeyPtr PrivateEnvelope() {
    Buf encoding = OpensslTool::Base64(key_->private_der);
    signature_->ConvertBase64ToCryptolibEncoding(encoding, true);
    tscrypto_asymkey** key = keys_.New();
    EXPECT_EQ(tscrypto_asymkey_import(encoding.size(), encoding.data(), key), 0);
    return signature_->EnvelopeKey(*key, true);
  }

  // openssl dgst's signature of |message|, in the outside form.
  Buf OpensslSign(const Buf& message, EVP_PKEY* envelope) {
    OpensslTool::Write("msg.bin", message);
    EXPECT_EQ(OpensslTool::Run(std::string("dgst ") + GetParam().digest + " -sign " +
                               key_->private_pem + " -out sig.bin msg.bin"),
              0);
    Buf outside;
    signature_->UnpackSignature(envelope, OpensslTool::Read("sig.bin"), outside);
    return outside;
  }
  // Whether openssl dgst accepts the outside-form |signature| of |message|.
  bool OpensslVerifies(const Buf& message, const Buf& signature, EVP_PKEY* envelope) {
    Buf native;
    signature_->PackSignature(envelope, signature, native);
    OpensslTool::Write("msg.bin", message);
    OpensslTool::Write("sig.bin", native);
    return OpensslTool::Run(std::string("dgst ") + GetParam().digest + " -verify " +
                            key_->public_pem + " -signature sig.bin msg.bin") == 0;
  }

  std::unique_ptr<CryptoSignature> signature_;
  const OpensslKey* key_ = nullptr;
  KeyObjects keys_;
};

TEST_P(SignatureTest, SignaturesOfOpensslVerify) {
  const EvpPkeyPtr envelope = PublicEnvelope(key_->public_der);
  tscrypto_asymkey** key = keys_.New();
  signature_->DecodeKeyBase64(OpensslTool::Base64(key_->public_der), key);
  EXPECT_EQ(signature_->GetKeySize(*key), GetParam().key_size);
  for (const Buf& message : Messages()) {
    SCOPED_TRACE(message.size());
    const Buf signature = OpensslSign(message, envelope.get());
    EXPECT_EQ(signature.size(), GetParam().signature_size);
    EXPECT_TRUE(signature_->Verify(envelope.get(), message, signature));
  }
}

TEST_P(SignatureTest, OurSignaturesVerifyWithOpenssl) {
  const EvpPkeyPtr private_envelope = PrivateEnvelope();
  const EvpPkeyPtr public_envelope = PublicEnvelope(key_->public_der);
  for (const Buf& message : Messages()) {
    SCOPED_TRACE(message.size());
    Buf signature;
    signature_->Sign(private_envelope.get(), message, signature);
    EXPECT_EQ(signature.size(), GetParam().signature_size);
    EXPECT_TRUE(OpensslVerifies(message, signature, public_envelope.get()));
    EXPECT_TRUE(signature_->Verify(public_envelope.get(), message, signature));
    // The tool's check is not vacuous: the same signature of another message is refused.
    Buf other = message;
    other.push_back('!');
    EXPECT_FALSE(OpensslVerifies(other, signature, public_envelope.get()));
  }
}

TEST_P(SignatureTest, AChangedByteOfMessageSignatureOrKeyIsRefused) {
  const EvpPkeyPtr envelope = PublicEnvelope(key_->public_der);
  Buf message(64);
  for (size_t i = 0; i < message.size(); ++i) {
    message[i] = static_cast<unsigned char>(i);
  }
  const Buf signature = OpensslSign(message, envelope.get());
  ASSERT_TRUE(signature_->Verify(envelope.get(), message, signature));

  for (size_t i = 0; i < message.size(); ++i) {
    Buf changed = message;
    changed[i] ^= 0x01;
    EXPECT_FALSE(signature_->Verify(envelope.get(), changed, signature)) << "message byte " << i;
  }
  for (size_t i = 0; i < signature.size(); ++i) {
    Buf changed = signature;
    changed[i] ^= 0x01;
    EXPECT_FALSE(signature_->Verify(envelope.get(), message, changed)) << "signature byte " << i;
  }
  // Every byte of the published key: the key no longer reads, or it is another key.
  for (size_t i = 0; i < key_->public_der.size(); ++i) {
    Buf der = key_->public_der;
    der[i] ^= 0x01;
    bool verified = false;
    const std::string thrown = ThrownText([&] {
      const EvpPkeyPtr other = PublicEnvelope(der);
      verified = signature_->Verify(other.get(), message, signature);
    });
    EXPECT_FALSE(verified) << "key byte " << i;
    if (!thrown.empty()) {
      EXPECT_TRUE(IsPrefixAndNumber(
          thrown, "CryptoSignature::DecodeKeyBase64:Failed to decode public key, code: "))
          << "key byte " << i << ": " << thrown;
    }
  }
}

TEST_P(SignatureTest, SignaturesOfAnotherSizeAreRefusedWithoutThrowing) {
  const EvpPkeyPtr envelope = PublicEnvelope(key_->public_der);
  const Buf message = Text("abc");
  Buf signature = OpensslSign(message, envelope.get());
  Buf longer = signature;
  longer.push_back(0);
  Buf shorter(signature.begin(), signature.end() - 1);
  for (const Buf& bad : {Buf(), shorter, longer}) {
    SCOPED_TRACE(bad.size());
    EXPECT_FALSE(signature_->Verify(envelope.get(), message, bad));
  }
}

TEST_P(SignatureTest, APublicKeyCannotSign) {
  const EvpPkeyPtr envelope = PublicEnvelope(key_->public_der);
  Buf signature;
  EXPECT_TRUE(IsPrefixAndNumber(
      ThrownText([&] { signature_->Sign(envelope.get(), Text("abc"), signature); }),
      "CryptoSignature::Sign:Unable to sign, error "));
}

// The key of the other algorithm is refused at every step that takes a key.
TEST_P(SignatureTest, TheOtherAlgorithmsKeyIsRefused) {
  const bool rsa = GetParam().kind == OpensslKeyKind::kRsa4096;
  const OpensslKey& other =
      OpensslTool::Key(rsa ? OpensslKeyKind::kP256 : OpensslKeyKind::kRsa4096);
  ASSERT_FALSE(other.public_der.empty());

  tscrypto_asymkey** key = keys_.New();
  EXPECT_TRUE(IsPrefixAndNumber(
      ThrownText([&] { signature_->DecodeKeyBase64(OpensslTool::Base64(other.public_der), key); }),
      "CryptoSignature::DecodeKeyBase64:Failed to decode public key, code: "));
  EXPECT_EQ(*key, nullptr);

  // A key object of the other algorithm, read by that algorithm.
  const std::unique_ptr<CryptoSignature> other_signature = MakeSignature(rsa ? "ES256" : "RS512");
  other_signature->DecodeKeyBase64(OpensslTool::Base64(other.public_der), key);
  const std::string bind = std::string(rsa ? "RsaSignature" : "EcdsaSignature") +
                           "::AssignKeyToEnvelope:Unable to bind new key to its envelope, error ";
  EXPECT_TRUE(IsPrefixAndNumber(ThrownText([&] { signature_->EnvelopeKey(*key, false); }), bind));
  EXPECT_NE(ThrownText([&] { signature_->GetKeySize(*key); }), "");

  const EvpPkeyPtr envelope = other_signature->EnvelopeKey(*key, false);
  Buf signature(GetParam().signature_size);
  EXPECT_EQ(ThrownText([&] { signature_->Verify(envelope.get(), Text("abc"), signature); }),
            "CryptoSignature::Verify:Key does not belong to the algorithm.");
  EXPECT_EQ(ThrownText([&] { signature_->Sign(envelope.get(), Text("abc"), signature); }),
            "CryptoSignature::Sign:Key does not belong to the algorithm.");
}

INSTANTIATE_TEST_SUITE_P(Algorithms, SignatureTest, ::testing::ValuesIn(kAlgorithms),
                         [](const auto& info) { return std::string(info.param.name); });

class SignatureKeyTextTest : public CryptoLibraryFixture {};

TEST_F(SignatureKeyTextTest, MalformedBase64KeysAreRefusedWithTheirTexts) {
  const std::string kEmpty = "CryptoSignature::ConvertBase64ToCryptolibEncoding:key is empty";
  // No OpenSSL call fails in our Base64 reader: its code is always 0.
  const std::string kNotBase64 =
      "CryptoSignature::ConvertBase64ToCryptolibEncoding:Decoding public key in base64 failed, "
      "error 0";
  const std::string kNotAKey =
      "CryptoSignature::DecodeKeyBase64:Failed to decode public key, code: ";
  const Buf spki =
      OpensslTool::Available() ? OpensslTool::Key(OpensslKeyKind::kP256).public_der : Buf();
  Buf spki_base64 = OpensslTool::Base64(spki);
  Buf two_zeros = spki_base64;
  two_zeros.insert(two_zeros.end(), {0, 0});
  Buf truncated_base64 = OpensslTool::Base64(Buf(spki.begin(), spki.begin() + spki.size() / 2));
  Buf longer = spki;
  longer.push_back(0x00);
  Buf unused_bit = spki;  // the bit string of the point claims one unused bit
  if (unused_bit.size() > 25) {
    unused_bit[25] = 0x01;
  }
  struct Case {
    const char* why;
    Buf text;
    std::string message;  // exact, or the prefix of a message ending in OpenSSL's code
    bool code_follows;
    bool needs_tool;
  } cases[] = {
      {"empty", Buf(), kEmpty, false, false},
      {"only the terminating zero byte", Buf{0}, kNotBase64, false, false},
      {"a character outside the alphabet", Text("MFkw*BMG"), kNotBase64, false, false},
      {"a length that is not a multiple of four", Text("MFkwEwY"), kNotBase64, false, false},
      {"padding in the middle", Text("MF==EwYH"), kNotBase64, false, false},
      {"only padding", Text("===="), kNotBase64, false, false},
      {"two terminating zero bytes", two_zeros, kNotBase64, false, true},
      {"Base64 of bytes that are no key", Text("AAAAAAAA"), kNotAKey, true, false},
      {"half of a key", truncated_base64, kNotAKey, true, true},
      {"a key followed by another byte", OpensslTool::Base64(longer), kNotAKey, true, true},
      {"a key in a form that is not DER", OpensslTool::Base64(unused_bit), kNotAKey, true, true},
  };
  const EcdsaSha256Signature es256;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.needs_tool && !OpensslTool::Available()) {
      continue;
    }
    tscrypto_asymkey* key = nullptr;
    const std::string thrown = ThrownText([&] { es256.DecodeKeyBase64(c.text, &key); });
    if (c.code_follows) {
      EXPECT_TRUE(IsPrefixAndNumber(thrown, c.message)) << thrown;
    } else {
      EXPECT_EQ(thrown, c.message);
    }
    EXPECT_EQ(key, nullptr);
  }
  if (OpensslTool::Available()) {
    // The same key text reads with one terminating zero byte.
    spki_base64.push_back(0);
    tscrypto_asymkey* key = nullptr;
    EXPECT_EQ(ThrownText([&] { es256.DecodeKeyBase64(spki_base64, &key); }), "");
    EXPECT_NE(key, nullptr);
    tscrypto_asymkey_free(&key);
  }
}

TEST_F(SignatureKeyTextTest, KeyEncodingPutsTheHeaderBeforeTheDecodedBytes) {
  Buf data(91);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<unsigned char>(255 - i);
  }
  struct Case {
    std::unique_ptr<CryptoSignature> signature;
    bool is_private;
  } cases[] = {{std::make_unique<EcdsaSha256Signature>(), true},
               {std::make_unique<RsaSha512Signature>(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature->GetAlgorithmId());
    Buf encoding = OpensslTool::Base64(data);
    encoding.push_back(0);  // a terminating zero byte is not part of the text
    c.signature->ConvertBase64ToCryptolibEncoding(encoding, c.is_private);
    ASSERT_EQ(encoding.size(), 103u);
    const Buf header(encoding.begin(), encoding.begin() + 12);
    EXPECT_EQ(header, (Buf{0, 0, 0, static_cast<unsigned char>(c.signature->GetAlgorithmId()), 0, 0,
                           0, static_cast<unsigned char>(c.is_private ? 1 : 0), 0, 0, 0, 91}));
    EXPECT_EQ(Buf(encoding.begin() + 12, encoding.end()), data);
  }
  // A refused text is left as it was.
  Buf text = Text("not base64!");
  EXPECT_NE(
      ThrownText([&] { EcdsaSha256Signature().ConvertBase64ToCryptolibEncoding(text, false); }),
      "");
  EXPECT_EQ(text, Text("not base64!"));
}

TEST(CryptoSignatureTest, AlgorithmNamesAreComparedExactly) {
  const struct {
    const char* name;
    int id;
  } cases[] = {{"ES256", 4},  {"RS512", 3},  {"es256", 0}, {"rs512", 0},
               {"ES2560", 0}, {"RS512 ", 0}, {"", 0},      {"ES384", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(CryptoSignature::GetSignatureAlgorithmId(c.name), c.id) << c.name;
  }
}

TEST(CryptoSignatureTest, EachAlgorithmNamesItsDigestAndProvider) {
  const RsaSha512Signature rs512;
  const EcdsaSha256Signature es256;
  EXPECT_EQ(EVP_MD_get_type(rs512.GetDigest()), NID_sha512);
  EXPECT_EQ(EVP_MD_get_type(es256.GetDigest()), NID_sha256);
  EXPECT_EQ(rs512.GetAlgorithmId(), static_cast<uint32_t>(TSCRYPTO_ASYM_RSA4096));
  EXPECT_EQ(es256.GetAlgorithmId(), static_cast<uint32_t>(TSCRYPTO_ASYM_ECDSA256_R1));
  EXPECT_EQ(ThrownText([&] { rs512.GetKeyProperties(); }), "Method not implemented");
  ICryptoKeyProperties* properties = es256.GetKeyProperties();
  EXPECT_NE(properties, nullptr);
  EXPECT_EQ(EcdsaSha256Signature().GetKeyProperties(), properties) << "one object per process";
}

TEST(CryptoSignatureTest, AnotherOpenSslMajorVersionIsRefusedWithoutALockReference) {
  const int locks = tscrypto_openssl_locks_count();
  {
    const RsaSha512Signature held;
    EXPECT_EQ(tscrypto_openssl_locks_count(), locks + 1);
  }
  EXPECT_EQ(tscrypto_openssl_locks_count(), locks);
  tscpdef_override_openssl_version(0x1000215FUL);  // the 1.0.2u release
  EXPECT_EQ(ThrownText([] { EcdsaSha256Signature refused; }),
            "CryptoSignature::Init:Wrong OpenSSL version");
  tscpdef_override_openssl_version(0);
  EXPECT_EQ(tscrypto_openssl_locks_count(), locks);
}

// The ECDSA signature forms, on envelopes of our own.
class EcdsaFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p256_.reset(EVP_EC_gen("P-256"));
    ASSERT_TRUE(p256_);
  }
  EvpPkeyPtr p256_;
  EcdsaSha256Signature es256_;
};

// DER of SEQUENCE { INTEGER r, INTEGER s } from the content bytes of the two integers.
Buf EcdsaDer(const Buf& r, const Buf& s) {
  Buf der = {0x30, static_cast<unsigned char>(4 + r.size() + s.size()), 0x02,
             static_cast<unsigned char>(r.size())};
  der.insert(der.end(), r.begin(), r.end());
  der.push_back(0x02);
  der.push_back(static_cast<unsigned char>(s.size()));
  der.insert(der.end(), s.begin(), s.end());
  return der;
}

TEST_F(EcdsaFormTest, AShortRIsRightAlignedAndPacksBackToTheSameDer) {
  const Buf r(31, 0x11);  // one byte short of the field
  Buf s(33, 0x9C);        // a full 32-byte number with its high bit set, after a zero byte
  s[0] = 0x00;
  const Buf der = EcdsaDer(r, s);
  Buf fixed;
  es256_.UnpackSignature(p256_.get(), der, fixed);
  ASSERT_EQ(fixed.size(), 64u);
  Buf expected(1, 0x00);
  expected.insert(expected.end(), r.begin(), r.end());
  expected.insert(expected.end(), s.begin() + 1, s.end());
  EXPECT_EQ(fixed, expected);
  Buf back;
  es256_.PackSignature(p256_.get(), fixed, back);
  EXPECT_EQ(back, der);
}

TEST_F(EcdsaFormTest, FormsThatDoNotFitTheCurveAreRefusedWithTheirTexts) {
  Buf out;
  EXPECT_EQ(ThrownText([&] { es256_.PackSignature(p256_.get(), Buf(63, 1), out); }),
            "EcdsaSignature::PackSignature:Signature size is inconsistent with the field prime "
            "size (p: 32, 2p: 64, s: 63).");
  Buf r(33, 0x22);  // a 33-byte number
  r[0] = 0x01;
  EXPECT_EQ(ThrownText([&] { es256_.UnpackSignature(p256_.get(), EcdsaDer(r, Buf{1}), out); }),
            "EcdsaSignature::UnpackSignature:Signature param sizes are inconsistent with the field "
            "prime size (p: 32, r: 33, s: 1).");
  for (const Buf& bad : {Buf(), Buf{0x30, 0x03, 0x02, 0x01}, Buf(70, 0x41)}) {
    EXPECT_TRUE(
        IsPrefixAndNumber(ThrownText([&] { es256_.UnpackSignature(p256_.get(), bad, out); }),
                          "EcdsaSignature::UnpackSignature:Can't unpack DER-encoded signature. "));
  }
  EXPECT_TRUE(out.empty()) << "a refused form writes nothing";
}

TEST_F(EcdsaFormTest, AnRsaEnvelopeHasNoSignatureForm) {
  const EvpPkeyPtr rsa(EVP_RSA_gen(1024));
  ASSERT_TRUE(rsa);
  const std::string kNotEc = "EcdsaSignature::PackSignature:Key is not an Elliptic Curve key.";
  Buf out;
  EXPECT_EQ(ThrownText([&] { es256_.PackSignature(rsa.get(), Buf(64, 1), out); }), kNotEc);
  EXPECT_EQ(ThrownText([&] { es256_.UnpackSignature(rsa.get(), Buf(8, 1), out); }), kNotEc);
  EXPECT_EQ(ThrownText([&] { es256_.PackSignature(nullptr, Buf(64, 1), out); }), kNotEc);
  // RS512 passes its signatures through unchanged.
  const RsaSha512Signature rs512;
  rs512.PackSignature(rsa.get(), Buf{1, 2, 3}, out);
  EXPECT_EQ(out, (Buf{1, 2, 3}));
}

}  // namespace
