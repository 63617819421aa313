#include "nimbrageneric/crypto/EncryptThenMacSymSeal.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/FixedRngProvider.h"
#include "nimbrageneric/crypto/TestVectorFile.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"

namespace {

class EncryptThenMacTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
    client_ = Make(TSCRYPTO_SEAL_ROLE_CLIENT, rng_);
    vault_ = Make(TSCRYPTO_SEAL_ROLE_VAULT, rng_);
    ASSERT_NE(client_, nullptr);
    ASSERT_NE(vault_, nullptr);
  }
  void TearDown() override {
    tscrypto_symseal_free(&client_);
    tscrypto_symseal_free(&vault_);
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }
  ISymmetricSeal* Make(
      int role, tscrypto_rng* rng,
      const std::vector<unsigned char>& material = std::vector<unsigned char>(80, 0x5a)) {
    int error = 0;
    ISymmetricSeal* seal = tscrypto_symseal_create(
        TSCRYPTO_SEAL_ENCRYPT_THEN_MAC, TSCRYPTO_SYM_AES256, static_cast<uint32_t>(material.size()),
        material.data(), rng, role, &error);
    EXPECT_EQ(error, 0);
    return seal;
  }
  std::vector<unsigned char> SealBy(ISymmetricSeal* seal, const std::string& text) {
    std::vector<unsigned char> sealed;
    EXPECT_EQ(seal->Seal(Bytes(text), sealed), 0);
    return sealed;
  }

  // Seals and opens the hand-made vectors: two messages of the client's in a row (its kept MAC
  // state serves both) and one of the vault's.
  void ExpectHandMadeVectors() {
    TestVectorFile vectors(std::string(NB_TESTDATA_DIR) + "/seal_vectors.txt");
    ASSERT_EQ(FixedRngProvider::Register(FixedRngProvider::kAlgId), 0);
    tscrypto_rng* fixed = nullptr;
    ASSERT_EQ(tscrypto_rng_init(FixedRngProvider::kAlgId, &fixed), 0);
    const std::vector<unsigned char> material = vectors.Get("etm.material");
    ISymmetricSeal* client = Make(TSCRYPTO_SEAL_ROLE_CLIENT, fixed, material);
    ISymmetricSeal* vault = Make(TSCRYPTO_SEAL_ROLE_VAULT, fixed, material);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(vault, nullptr);

    const struct {
      ISymmetricSeal* seal;
      const char* iv;
      const char* plain;
      const char* sealed;
    } kCases[] = {
        {client, "etm.iv1", "etm.plain1", "etm.client.sealed1"},  // number 0, previous -1
        {client, "etm.iv2", "etm.plain2", "etm.client.sealed2"},  // number 1, previous 0
        {vault, "etm.iv1", "etm.plain1", "etm.vault.sealed1"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.sealed);
      FixedRngProvider::Queue(vectors.Get(c.iv));
      std::vector<unsigned char> sealed;
      ASSERT_EQ(c.seal->Seal(vectors.Get(c.plain), sealed), 0);
      EXPECT_EQ(sealed, vectors.Get(c.sealed));
    }
    // And the other side opens the hand-made bytes.
    ISymmetricSeal* vault2 = Make(TSCRYPTO_SEAL_ROLE_VAULT, fixed, material);
    std::vector<unsigned char> out;
    ASSERT_EQ(vault2->Unseal(vectors.Get("etm.client.sealed1"), out), 0);
    EXPECT_EQ(out, vectors.Get("etm.plain1"));
    ASSERT_EQ(vault2->Unseal(vectors.Get("etm.client.sealed2"), out), 0);
    EXPECT_EQ(out, vectors.Get("etm.plain2"));
    ISymmetricSeal* client2 = Make(TSCRYPTO_SEAL_ROLE_CLIENT, fixed, material);
    ASSERT_EQ(client2->Unseal(vectors.Get("etm.vault.sealed1"), out), 0);
    EXPECT_EQ(out, vectors.Get("etm.plain1"));
    for (ISymmetricSeal** s : {&client, &vault, &vault2, &client2}) {
      tscrypto_symseal_free(s);
    }
    tscrypto_rng_free(&fixed);
  }

  tscrypto_rng* rng_ = nullptr;
  ISymmetricSeal* client_ = nullptr;
  ISymmetricSeal* vault_ = nullptr;
};

TEST_F(EncryptThenMacTest, SizesAndShortInput) {
  EXPECT_EQ(client_->GetSealedSize(0), 112u);
  EXPECT_EQ(client_->GetSealedSize(16), 128u);
  EXPECT_EQ(client_->GetMaxUnsealedSize(50), 0u);
  EXPECT_EQ(client_->GetMaxUnsealedSize(112), 16u);
  std::vector<unsigned char> out(5, 1);
  EXPECT_EQ(vault_->Unseal(std::vector<unsigned char>(50, 1), out), TSCRYPTO_E_BUFFER_TOO_SMALL);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(vault_->Unseal(std::vector<unsigned char>(95, 1), out), TSCRYPTO_E_BUFFER_TOO_SMALL);
  const std::vector<unsigned char> plain(20, 3);
  std::vector<unsigned char> small(client_->GetSealedSize(20) - 1);
  uint32_t len = 0;
  EXPECT_EQ(
      client_->Seal(20, plain.data(), static_cast<uint32_t>(small.size()), &len, small.data()),
      TSCRYPTO_E_BUFFER_TOO_SMALL);
  // The refused seal used up no number: the vault still sees 0 first.
  ASSERT_EQ(vault_->Unseal(SealBy(client_, "first"), out), 0);
}

TEST_F(EncryptThenMacTest, RolesVerifyEachOther) {
  std::vector<unsigned char> out;
  ASSERT_EQ(vault_->Unseal(SealBy(client_, "to the vault"), out), 0);
  EXPECT_EQ(out, Bytes("to the vault"));
  ASSERT_EQ(client_->Unseal(SealBy(vault_, "to the client"), out), 0);
  EXPECT_EQ(out, Bytes("to the client"));
  // Two clients sign with the same key and verify with the other: neither accepts the other.
  ISymmetricSeal* other_client = Make(TSCRYPTO_SEAL_ROLE_CLIENT, rng_);
  EXPECT_EQ(other_client->Unseal(SealBy(client_, "same role"), out), TSCRYPTO_E_INTEGRITY);
  tscrypto_symseal_free(&other_client);
  // Other key material.
  ISymmetricSeal* stranger =
      Make(TSCRYPTO_SEAL_ROLE_VAULT, rng_, std::vector<unsigned char>(80, 9));
  EXPECT_EQ(stranger->Unseal(SealBy(client_, "wrong key"), out), TSCRYPTO_E_INTEGRITY);
  tscrypto_symseal_free(&stranger);
}

TEST_F(EncryptThenMacTest, EveryChangedByteIsRefusedBeforeDecryption) {
  const std::vector<unsigned char> sealed = SealBy(client_, "a frame worth protecting");
  std::vector<unsigned char> out;
  for (size_t i = 0; i < sealed.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<unsigned char> bad = sealed;
    bad[i] ^= 0x04;
    EXPECT_EQ(vault_->Unseal(bad, out), TSCRYPTO_E_INTEGRITY);
  }
  // Cut or lengthened messages too.
  std::vector<unsigned char> cut(sealed.begin(), sealed.end() - 1);
  EXPECT_EQ(vault_->Unseal(cut, out), TSCRYPTO_E_INTEGRITY);
  std::vector<unsigned char> longer = sealed;
  longer.push_back(0);
  EXPECT_EQ(vault_->Unseal(longer, out), TSCRYPTO_E_INTEGRITY);
  // Nothing was accepted, so the original still goes through.
  ASSERT_EQ(vault_->Unseal(sealed, out), 0);
}

// The vault's side refuses a replayed or reordered message of this system; this system's side
// takes the vault's messages in whatever numbering they come, each still opened whole.
TEST_F(EncryptThenMacTest, ReplayAndReorderingAreRefusedOnTheVaultsSideOnly) {
  const struct {
    const char* what;
    bool client_receives;
    int replayed;   // the status of a message opened again
    int reordered;  // of a message whose previous one has not arrived
  } cases[] = {
      {"vault receives", false, TSCRYPTO_E_REPLAY_SEEN, TSCRYPTO_E_REPLAY_PREVIOUS},
      {"client receives", true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ISymmetricSeal* sender = c.client_receives ? vault_ : client_;
    ISymmetricSeal* receiver = c.client_receives ? client_ : vault_;
    const std::vector<unsigned char> m0 = SealBy(sender, "zero");
    const std::vector<unsigned char> m1 = SealBy(sender, "one");
    const std::vector<unsigned char> m2 = SealBy(sender, "two");
    std::vector<unsigned char> out;
    ASSERT_EQ(receiver->Unseal(m0, out), 0);
    EXPECT_EQ(receiver->Unseal(m0, out), c.replayed);
    // m2 names m1 as its previous message, which has not arrived.
    EXPECT_EQ(receiver->Unseal(m2, out), c.reordered);
    ASSERT_EQ(receiver->Unseal(m1, out), 0);
    ASSERT_EQ(receiver->Unseal(m2, out), 0);
    EXPECT_EQ(out, Bytes("two"));
    EXPECT_EQ(receiver->Unseal(m1, out), c.replayed);
    // Whatever the numbering, a changed message is refused on both sides.
    std::vector<unsigned char> changed = m2;
    changed[changed.size() / 2] ^= 1;
    EXPECT_EQ(receiver->Unseal(changed, out), TSCRYPTO_E_INTEGRITY);
  }
}

TEST_F(EncryptThenMacTest, ReplayOutsideTheWindowIsRefused) {
  const std::vector<unsigned char> first = SealBy(client_, "old");
  std::vector<unsigned char> out;
  ASSERT_EQ(vault_->Unseal(first, out), 0);
  std::vector<unsigned char> last;
  for (int i = 0; i < 1100; ++i) {
    last = SealBy(client_, "filler");
    ASSERT_EQ(vault_->Unseal(last, out), 0);
  }
  // Number 0 has left the window; it was received, so it is not a late arrival either.
  EXPECT_EQ(vault_->Unseal(first, out), TSCRYPTO_E_REPLAY_ORDER);
  EXPECT_EQ(vault_->Unseal(last, out), TSCRYPTO_E_REPLAY_SEEN);
}

// Messages that never reached the vault: the next one is refused while it names a lost one as
// its previous, and taken once the seal names the last one delivered; a clone, and a seal that
// takes another's state, carry both marks.
TEST_F(EncryptThenMacTest, AfterLostMessagesTheNextNamesTheLastOneDelivered) {
  std::vector<unsigned char> out;
  ASSERT_EQ(vault_->Unseal(SealBy(client_, "delivered"), out), 0);
  client_->MessagesDelivered();
  (void)SealBy(client_, "lost");
  EXPECT_EQ(vault_->Unseal(SealBy(client_, "after the lost one"), out),
            TSCRYPTO_E_REPLAY_PREVIOUS);
  client_->MessagesLost();
  ASSERT_EQ(vault_->Unseal(SealBy(client_, "after the delivered one"), out), 0);
  EXPECT_EQ(out, Bytes("after the delivered one"));
  client_->MessagesDelivered();

  int status = -1;
  ISymmetricSeal* clone = client_->Clone(status);
  ASSERT_NE(clone, nullptr);
  ISymmetricSeal* taker = client_->Clone(status);
  ASSERT_NE(taker, nullptr);
  (void)SealBy(client_, "lost again");
  (void)SealBy(clone, "lost by the clone");
  clone->MessagesLost();
  ASSERT_EQ(vault_->Unseal(SealBy(clone, "the clone's next"), out), 0);
  ASSERT_TRUE(taker->TakeStateOf(*client_));
  taker->MessagesLost();
  ASSERT_EQ(vault_->Unseal(SealBy(taker, "the taker's next"), out), 0);
  tscrypto_symseal_free(&clone);
  tscrypto_symseal_free(&taker);
}

TEST_F(EncryptThenMacTest, ClonesShareTheCounterAndRekeyKeepsIt) {
  int status = -1;
  ISymmetricSeal* clone = client_->Clone(status);
  ASSERT_NE(clone, nullptr);
  std::vector<unsigned char> out;
  ASSERT_EQ(vault_->Unseal(SealBy(client_, "0"), out), 0);
  ASSERT_EQ(vault_->Unseal(SealBy(client_, "1"), out), 0);
  // The clone draws number 2 but names its own last sent (-1) as previous: accepted, as -1
  // lies below the window.
  ASSERT_EQ(vault_->Unseal(SealBy(clone, "2"), out), 0);
  tscrypto_symseal_free(&clone);

  const std::vector<unsigned char> next(80, 0x6b);
  ASSERT_EQ(client_->Rekey(next.data(), 80), 0);
  ASSERT_EQ(vault_->Rekey(next.data(), 80), 0);
  ASSERT_EQ(vault_->Unseal(SealBy(client_, "3"), out), 0);
  EXPECT_EQ(out, Bytes("3"));
  EXPECT_EQ(client_->Rekey(std::vector<unsigned char>(80, 0).data(), 80), TSCRYPTO_E_WEAK_KEY);
  EXPECT_EQ(client_->Rekey(next.data(), 16), TSCRYPTO_E_BUFFER_TOO_SMALL);
  client_->ReleaseKey();
  std::vector<unsigned char> sealed;
  EXPECT_NE(client_->Seal(Bytes("no key"), sealed), 0);
}

TEST_F(EncryptThenMacTest, TakesTheStateOfItsOwnLineageOnly) {
  int status = -1;
  ISymmetricSeal* stale = client_->Clone(status);
  ASSERT_NE(stale, nullptr);
  std::vector<unsigned char> out;
  ASSERT_EQ(vault_->Unseal(SealBy(client_, "0"), out), 0);
  ASSERT_EQ(vault_->Unseal(SealBy(client_, "1"), out), 0);
  ISymmetricSeal* rekeyed = client_->Clone(status);
  ASSERT_NE(rekeyed, nullptr);
  const std::vector<unsigned char> other_key(80, 0x6b);
  ASSERT_EQ(rekeyed->Rekey(other_key.data(), 80), 0);
  ISymmetricSeal* twin = Make(TSCRYPTO_SEAL_ROLE_CLIENT, rng_);  // same key, another lineage
  ISymmetricSeal* released = client_->Clone(status);
  ASSERT_NE(released, nullptr);
  released->ReleaseKey();
  struct Case {
    const char* what;
    ISymmetricSeal* taker;
    ISymmetricSeal* given;
    bool taken;
  };
  const Case cases[] = {
      {"a clone of the same keys", stale, client_, true},
      {"itself", client_, client_, false},
      {"the other role", client_, vault_, false},
      {"a clone with another key", rekeyed, client_, false},
      {"the same key made apart", twin, client_, false},
      {"a clone without its key", released, client_, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.taker->TakeStateOf(*c.given), c.taken) << c.what;
  }
  // What took the state seals as the seal it came from would: the vault opens it in order,
  // and a message the vault already saw from either is still refused.
  std::vector<unsigned char> sealed = SealBy(stale, "2");
  ASSERT_EQ(vault_->Unseal(sealed, out), 0);
  EXPECT_EQ(out, Bytes("2"));
  EXPECT_NE(vault_->Unseal(sealed, out), 0);
  ASSERT_EQ(vault_->Unseal(SealBy(client_, "3"), out), 0);
  EXPECT_EQ(out, Bytes("3"));
  tscrypto_symseal_free(&stale);
  tscrypto_symseal_free(&rekeyed);
  tscrypto_symseal_free(&twin);
  tscrypto_symseal_free(&released);
}

TEST_F(EncryptThenMacTest, MatchesHandMadeVectors) { ExpectHandMadeVectors(); }

// With a MAC provider that cannot restart a keyed state (an outside one), each message takes a
// copy of it instead, and the bytes are the same.
TEST_F(EncryptThenMacTest, AMacProviderWithoutRestartGivesTheSameBytes) {
  ASSERT_EQ(tscrypto_register_mac_alg(
                [](const tscrypto_services* services, tscrypto_alg_descriptor* out) {
                  const int rc = init_tshmac_sha2_512_provider(services, out);
                  out->mac.restart = nullptr;
                  return rc;
                },
                &shutdown_tshmac_sha2_512_provider),
            0);
  ASSERT_EQ(tscrypto_find_mac_alg(TSCRYPTO_MAC_HMAC_SHA2_512)->mac.restart, nullptr);
  ExpectHandMadeVectors();
}

}  // namespace
