#include "nimbrageneric/crypto/CryptoManager.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/EncryptThenMacSymSeal.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"

namespace {

class CryptoManagerTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
  }
  void TearDown() override {
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }
  ISymmetricSeal* Make(int type, int role) {
    int error = 0;
    return tscrypto_symseal_create(type, TSCRYPTO_SYM_AES256, 80, material_.data(), rng_, role,
                                   &error);
  }
  static std::vector<unsigned char> SealFrame(CryptoManager& manager,
                                              const std::vector<unsigned char>& frame) {
    uint32_t size = 0;
    EXPECT_EQ(manager.GetSealedSize(static_cast<uint32_t>(frame.size()), &size), 0);
    std::vector<unsigned char> out(size);
    uint32_t len = 0;
    EXPECT_EQ(manager.SealWithCopy(static_cast<uint32_t>(frame.size()), frame.data(), size, &len,
                                   out.data()),
              0);
    out.resize(len);
    return out;
  }

  tscrypto_rng* rng_ = nullptr;
  const std::vector<unsigned char> material_ = std::vector<unsigned char>(80, 0x31);
};

TEST_F(CryptoManagerTest, HashAndEncryptFramesReachASecondManager) {
  ISymmetricSeal* seal = Make(1, 1);
  CryptoManager writer(seal);
  CryptoManager reader(seal);
  const std::vector<unsigned char> frame = Bytes("a tunnel frame");
  const std::vector<unsigned char> sealed = SealFrame(writer, frame);
  uint32_t max = 0;
  ASSERT_EQ(reader.GetMaxUnsealedSize(static_cast<uint32_t>(sealed.size()), &max), 0);
  std::vector<unsigned char> out(max);
  uint32_t len = 0;
  ASSERT_EQ(
      reader.Unseal(static_cast<uint32_t>(sealed.size()), sealed.data(), max, &len, out.data()), 0);
  out.resize(len);
  EXPECT_EQ(out, frame);
  tscrypto_symseal_free(&seal);
  // The managers hold their own clones.
  EXPECT_EQ(reader.Unseal(static_cast<uint32_t>(sealed.size()), sealed.data(), max, &len,
                          std::vector<unsigned char>(max).data()),
            0);
}

TEST_F(CryptoManagerTest, FramesOnCopiesDrawConsecutiveNumbers) {
  ISymmetricSeal* seal = Make(2, 1);
  ISymmetricSeal* vault = Make(2, 0);
  {
    CryptoManager manager(seal);
    const std::vector<unsigned char> first = SealFrame(manager, Bytes("one"));
    const std::vector<unsigned char> second = SealFrame(manager, Bytes("two"));
    // Decrypt the headers by hand: numbers 0 and 1, both naming -1 as previous.
    for (const auto& [sealed, number] : {std::pair{first, 0}, std::pair{second, 1}}) {
      tscrypto_symkey* key = nullptr;
      ASSERT_EQ(seal->GetKey(&key), 0);
      tscrypto_cipher_ctx* ctx = nullptr;
      ASSERT_EQ(tscrypto_cipher_init_decrypt_iv(key, 0, &ctx), 0);
      unsigned char header[16];
      size_t len = 0;
      ASSERT_EQ(tscrypto_cipher_decrypt_update(ctx, 0, 32, sealed.data(), 16, &len, header), 0);
      tscrypto_cipher_free(&ctx);
      tscrypto_symkey_free(&key);
      EXPECT_EQ(header[7], number);
      EXPECT_EQ(std::vector<unsigned char>(header + 8, header + 16),
                std::vector<unsigned char>(8, 0xff));
    }
    std::vector<unsigned char> out;
    ASSERT_EQ(vault->Unseal(first, out), 0);
    ASSERT_EQ(vault->Unseal(second, out), 0);
    EXPECT_EQ(out, Bytes("two"));
  }
  // Destroying the manager leaves the seal it was built from working.
  std::vector<unsigned char> sealed;
  ASSERT_EQ(seal->Seal(Bytes("after"), sealed), 0);
  std::vector<unsigned char> out;
  ASSERT_EQ(vault->Unseal(sealed, out), 0);
  tscrypto_symseal_free(&vault);
  tscrypto_symseal_free(&seal);
}

TEST_F(CryptoManagerTest, WritersOnSeveralThreadsNeverRepeatANumber) {
  ISymmetricSeal* seal = Make(2, 1);
  ISymmetricSeal* vault = Make(2, 0);
  CryptoManager manager(seal);
  std::vector<std::vector<unsigned char>> frames[4];
  std::vector<std::thread> writers;
  for (auto& mine : frames) {
    writers.emplace_back([&manager, &mine] {
      for (int i = 0; i < 50; ++i) {
        mine.push_back(SealFrame(manager, std::vector<unsigned char>(40, 7)));
      }
    });
  }
  for (auto& t : writers) {
    t.join();
  }
  // Every frame names the manager's last sent (-1) as previous, so any order is accepted;
  // a second delivery of any of them is not.
  std::vector<unsigned char> out;
  for (const auto& mine : frames) {
    for (const auto& frame : mine) {
      ASSERT_EQ(vault->Unseal(frame, out), 0);
    }
  }
  EXPECT_EQ(vault->Unseal(frames[2][10], out), TSCRYPTO_E_REPLAY_SEEN);
  tscrypto_symseal_free(&vault);
  tscrypto_symseal_free(&seal);
}

TEST_F(CryptoManagerTest, DigestAndBlockCiphers) {
  ISymmetricSeal* seal = Make(3, 1);
  CryptoManager manager(seal);
  tscrypto_symseal_free(&seal);
  unsigned char digest[64];
  uint32_t len = 0;
  ASSERT_EQ(manager.Digest(TSCRYPTO_HASH_SHA1, 3, reinterpret_cast<const unsigned char*>("abc"),
                           sizeof(digest), &len, digest),
            0);
  EXPECT_EQ(ToHex(digest, len), "a9993e364706816aba3e25717850c26c9cd0d89d");
  tscrypto_symkey* key = nullptr;
  ASSERT_EQ(tscrypto_symkey_create(TSCRYPTO_SYM_AES128, 16, material_.data(), &key), 0);
  const std::vector<unsigned char> plain = Bytes("twenty bytes of text");
  std::vector<unsigned char> enc(48), dec(48);
  uint32_t enc_len = 0, dec_len = 0;
  ASSERT_EQ(manager.Encrypt(key, 1, static_cast<uint32_t>(plain.size()), plain.data(), 48, &enc_len,
                            enc.data()),
            0);
  EXPECT_EQ(enc_len, 32u);
  ASSERT_EQ(manager.Decrypt(key, 1, enc_len, enc.data(), 48, &dec_len, dec.data()), 0);
  dec.resize(dec_len);
  EXPECT_EQ(dec, plain);
  EXPECT_EQ(manager.FreeKey(&key), 0);
  EXPECT_EQ(key, nullptr);
}

}  // namespace
