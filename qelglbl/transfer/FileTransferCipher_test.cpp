#include "qelglbl/transfer/FileTransferCipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_errors.h"

namespace {

class FileTransferCipherTest : public CryptoLibraryFixture {
 protected:
  static std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
      v[i] = static_cast<uint8_t>(seed + i * 31);
    }
    return v;
  }
  static std::vector<uint8_t> Blob(uint32_t alg, uint8_t seed) {
    uint32_t len = 0;
    EXPECT_EQ(tscrypto_symalg_get_key_size(alg, &len), 0);
    tscrypto_symkey* key = nullptr;
    EXPECT_EQ(tscrypto_symkey_create(alg, len, Pattern(len, seed).data(), &key), 0);
    std::vector<uint8_t> blob(kTransferKeyBlobSize);
    EXPECT_EQ(tscrypto_symkey_export(key, blob.size(), blob.data()), 0);
    tscrypto_symkey_free(&key);
    return blob;
  }
};

// The key field a store writes gives the same key back to the retrieve, in every mode.
TEST_F(FileTransferCipherTest, KeyFieldRoundTripsInEveryMode) {
  const std::vector<uint8_t> wrapping = Blob(TSCRYPTO_SYM_AES256, 9);
  const std::vector<uint8_t> session = Pattern(kTransferKeyBlobSize, 77);
  const int modes[] = {kTransferKeyExported, kTransferKeyWrapped, kTransferKeyWrappedAlt,
                       kTransferKeySession, 7};
  for (int mode : modes) {
    SCOPED_TRACE(mode);
    TransferKey made;
    const std::vector<uint8_t> field_in = mode == kTransferKeySession ? session : Blob(2, 40);
    ASSERT_EQ(made.FromHeaderField(mode == kTransferKeySession ? mode : kTransferKeyExported,
                                   field_in.data(), wrapping.data(), session.data(), 2, true),
              0);
    uint8_t field[kTransferKeyBlobSize];
    uint8_t digest[kTransferDigestSize];
    ASSERT_EQ(made.ToHeaderField(mode, wrapping.data(), TSCRYPTO_HASH_SHA1, true, field, digest),
              0);
    const bool wrapped = mode == kTransferKeyWrapped || mode == kTransferKeyWrappedAlt;
    EXPECT_EQ(wrapped, std::vector<uint8_t>(digest, digest + 20) != std::vector<uint8_t>(20, 0))
        << "only a wrapped key carries the wrapping key's digest";
    TransferKey back;
    ASSERT_EQ(back.FromHeaderField(mode, field, wrapping.data(), session.data(), 2, true), 0);
    EXPECT_EQ(std::memcmp(back.get()->key, made.get()->key, made.get()->key_len), 0);
    if (wrapped) {
      EXPECT_NE(std::memcmp(field, made.get()->key, made.get()->key_len), 0)
          << "the key never travels in the clear when it is wrapped";
    }
  }
}

// A key field of raw bytes (a mode outside 1 to 4) gives as many key bytes as the key of the
// algorithm the header names has, for the session's algorithm: lengths that differ are refused,
// never cut or stretched to fit.
TEST_F(FileTransferCipherTest, ARawKeyFieldTakesTheKeyLengthOfTheHeadersAlgorithm) {
  const std::vector<uint8_t> field = Pattern(kTransferKeyBlobSize, 3);
  const struct {
    const char* name;
    uint32_t sym;
    uint32_t length_of;
    int rc;
    size_t key_len;
  } kCases[] = {
      {"the same algorithm", TSCRYPTO_SYM_AES256, TSCRYPTO_SYM_AES256, 0, 32},
      {"no algorithm named: the session's", TSCRYPTO_SYM_AES128, 0, 0, 16},
      {"a shorter key named", TSCRYPTO_SYM_AES256, TSCRYPTO_SYM_AES128, TSCRYPTO_E_KEY_LENGTH, 0},
      {"a longer key named", TSCRYPTO_SYM_AES128, TSCRYPTO_SYM_AES256, TSCRYPTO_E_KEY_LENGTH, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TransferKey key;
    ASSERT_EQ(key.FromHeaderField(7, field.data(), nullptr, nullptr, c.sym, true, c.length_of),
              c.rc);
    if (c.rc == 0) {
      ASSERT_NE(key.get(), nullptr);
      EXPECT_EQ(key.get()->key_len, c.key_len);
      EXPECT_EQ(std::memcmp(key.get()->key, field.data(), c.key_len), 0);
    }
  }
}

// The chained cipher is plain CBC from the given value, with no chaining value written in front
// and none expected, continued across runs.
TEST_F(FileTransferCipherTest, ChainedCipherIsCbcAcrossRuns) {
  const std::vector<uint8_t> blob = Blob(TSCRYPTO_SYM_AES256, 3);
  TransferKey key;
  ASSERT_EQ(key.FromHeaderField(kTransferKeyExported, blob.data(), nullptr, nullptr, 2, true), 0);
  const std::vector<uint8_t> iv = Pattern(16, 5);
  const std::vector<uint8_t> plain = Pattern(3 * kTransferBlockSize, 11);
  ChainedBlockCipher enc;
  ASSERT_EQ(enc.Start(key.get(), true, iv.data()), 0);
  std::vector<uint8_t> ours(plain.size());
  ASSERT_EQ(enc.Run(plain.data(), kTransferBlockSize, ours.data()), 0);
  ASSERT_EQ(enc.Run(plain.data() + kTransferBlockSize, 2 * kTransferBlockSize,
                    ours.data() + kTransferBlockSize),
            0);

  std::vector<uint8_t> evp(plain.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.get()->key, iv.data()), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  ASSERT_EQ(EVP_EncryptUpdate(ctx, evp.data(), &n, plain.data(), static_cast<int>(plain.size())),
            1);
  EVP_CIPHER_CTX_free(ctx);
  ASSERT_EQ(static_cast<size_t>(n), plain.size());
  EXPECT_EQ(ours, std::vector<uint8_t>(evp.begin(), evp.begin() + n));

  // Decryption restarted in the middle from the chaining value of the block before.
  ChainedBlockCipher dec;
  ASSERT_EQ(dec.Start(key.get(), false, ours.data() + kTransferBlockSize - 16), 0);
  std::vector<uint8_t> back(2 * kTransferBlockSize);
  ASSERT_EQ(dec.Run(ours.data() + kTransferBlockSize, back.size(), back.data()), 0);
  EXPECT_EQ(back, std::vector<uint8_t>(plain.begin() + kTransferBlockSize, plain.end()));
}

// The digest of a run is the digest of its 508-byte records: chaining value, ciphertext, zeros.
TEST_F(FileTransferCipherTest, DigestCoversTheRecordOfEachBlock) {
  const std::vector<uint8_t> chain = Pattern(16, 1);
  const std::vector<uint8_t> blocks = Pattern(2 * kTransferBlockSize, 2);
  std::vector<uint8_t> records;
  for (size_t i = 0; i < 2; ++i) {
    const uint8_t* c = i == 0 ? chain.data() : blocks.data() + kTransferBlockSize - 16;
    records.insert(records.end(), c, c + 16);
    records.insert(records.end(), blocks.begin() + i * kTransferBlockSize,
                   blocks.begin() + (i + 1) * kTransferBlockSize);
    records.insert(records.end(), kTransferRecordChainRoom - 16, 0);
  }
  ASSERT_EQ(records.size(), 2 * kTransferRecordSize);
  uint8_t expected[64] = {};
  size_t len = 0;
  ASSERT_EQ(tscrypto_hash(TSCRYPTO_HASH_SHA2_512, records.size(), records.data(), sizeof expected,
                          &len, expected),
            0);
  TransferDigest digest;
  ASSERT_EQ(digest.Init(TSCRYPTO_HASH_SHA2_512), 0);
  ASSERT_EQ(digest.AddRecords(chain.data(), blocks.data(), 1, 16), 0);
  // A saved state continues where it stopped.
  uint8_t saved[kResumeHashStateSize];
  ASSERT_EQ(digest.Save(saved, sizeof saved), 0);
  TransferDigest resumed;
  ASSERT_EQ(resumed.Restore(saved, sizeof saved), 0);
  ASSERT_EQ(resumed.AddRecords(blocks.data() + kTransferBlockSize - 16,
                               blocks.data() + kTransferBlockSize, 1, 16),
            0);
  uint8_t out[kTransferDigestSize];
  ASSERT_EQ(resumed.Final(out, &len), 0);
  EXPECT_EQ(std::memcmp(out, expected, 64), 0);
}

// The digest's worker gives what the digest gives in the caller's thread, with its thread or
// without one: the same digest of records (of 16- and 8-byte chaining values) and bytes handed
// over in many pieces (more than its queue holds), the same copies and saved states at the
// points between them. Its first failure stays, and the work after it is skipped.
TEST_F(FileTransferCipherTest, DigestWorkerMatchesTheDigestInItsOrder) {
  const std::vector<uint8_t> chain = Pattern(16, 7);
  const std::vector<uint8_t> blocks = Pattern(100 * kTransferBlockSize, 8);
  auto final_of = [](TransferDigest& d) {
    std::vector<uint8_t> out(kTransferDigestSize);
    size_t len = 0;
    EXPECT_EQ(d.Final(out.data(), &len), 0);
    return out;
  };
  auto final_of_copy = [&](const tscrypto_hash_ctx* copy) {
    TransferDigest d;
    EXPECT_EQ(d.CopyFrom(copy), 0);
    return final_of(d);
  };
  for (const size_t block_size : {size_t{16}, size_t{8}}) {
    // In the caller's thread: the pieces, a copy after the 40th, a saved state after the 70th.
    TransferDigest inline_digest;
    ASSERT_EQ(inline_digest.Init(TSCRYPTO_HASH_SHA2_512), 0);
    tscrypto_hash_ctx* inline_copy = nullptr;
    std::vector<uint8_t> inline_saved(kResumeHashStateSize);
    for (size_t i = 0; i < 100; ++i) {
      const uint8_t* c = i == 0 ? chain.data() : blocks.data() + i * kTransferBlockSize - block_size;
      ASSERT_EQ(i % 3 == 2 ? inline_digest.AddBytes(blocks.data() + i * kTransferBlockSize, 77)
                           : inline_digest.AddRecords(c, blocks.data() + i * kTransferBlockSize,
                                                      1, block_size),
                0);
      if (i == 40) {
        ASSERT_EQ(inline_digest.Copy(&inline_copy), 0);
      }
      if (i == 70) {
        ASSERT_EQ(inline_digest.Save(inline_saved.data(), inline_saved.size()), 0);
      }
    }
    const std::vector<uint8_t> expected = final_of(inline_digest);
    const std::vector<uint8_t> expected_copy = final_of_copy(inline_copy);
    tscrypto_hash_free(&inline_copy);
    for (const bool threaded : {true, false}) {
      SCOPED_TRACE(testing::Message() << "block size " << block_size << ", thread " << threaded);
      TransferDigest digest;
      ASSERT_EQ(digest.Init(TSCRYPTO_HASH_SHA2_512), 0);
      tscrypto_hash_ctx* copy = nullptr;
      std::vector<uint8_t> saved(kResumeHashStateSize, 0xEE);
      uint64_t copied = 0;
      {
        DigestWorker worker(&digest);
        if (threaded) {
          ASSERT_TRUE(worker.Start());
        }
        EXPECT_EQ(worker.started(), threaded);
        // The chaining value is taken when the work is given: the caller's copy may change.
        std::vector<uint8_t> first_chain = chain;
        for (size_t i = 0; i < 100; ++i) {
          const uint8_t* c = i == 0 ? first_chain.data()
                                    : blocks.data() + i * kTransferBlockSize - block_size;
          if (i % 3 == 2) {
            worker.AddBytes(blocks.data() + i * kTransferBlockSize, 77);
          } else {
            worker.AddRecords(c, blocks.data() + i * kTransferBlockSize, 1, block_size);
          }
          if (i == 0) first_chain.assign(16, 0);
          if (i == 40) copied = worker.CopyTo(&copy);
          if (i == 70) worker.SaveTo(saved.data(), saved.size());
        }
        ASSERT_EQ(worker.Wait(copied), 0);
        EXPECT_EQ(final_of_copy(copy), expected_copy);
        ASSERT_EQ(worker.WaitAll(), 0);
      }
      tscrypto_hash_free(&copy);
      EXPECT_EQ(saved, inline_saved);
      EXPECT_EQ(final_of(digest), expected);
    }
  }
  // A failure (a chaining value longer than any block) is kept; what follows is not done.
  TransferDigest digest;
  ASSERT_EQ(digest.Init(TSCRYPTO_HASH_SHA2_512), 0);
  DigestWorker worker(&digest);
  ASSERT_TRUE(worker.Start());
  const uint64_t good = worker.AddBytes(blocks.data(), 100);
  EXPECT_EQ(worker.Wait(good), 0);
  const std::vector<uint8_t> long_chain(32, 1);
  worker.AddRecords(long_chain.data(), blocks.data(), 1, 20);
  tscrypto_hash_ctx* copy = nullptr;
  const uint64_t after = worker.CopyTo(&copy);
  EXPECT_EQ(worker.Wait(after), TSCRYPTO_E_BAD_ARGUMENT);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(worker.WaitAll(), TSCRYPTO_E_BAD_ARGUMENT);
}

}  // namespace
