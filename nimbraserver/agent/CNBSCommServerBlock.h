// CNBSCommServerBlock: the session layer's handle on one connection state of the protocol
// client (Comm_server_block): where the vault is and how to reach it, the sockets, the session
// seal and key material, the connected vault's version.
//
//   CNBSCommServerBlock block;
//   block.InitFromVault(vault_name, user, /*pool_use=*/true, false, false, -1,
//                       CNBSCommServerBlock::kDirect);      // throws for an unknown vault
//   if (block.GetSocketsFromPool() != 0) { ...NBSGN002E... }
//   ...requests on block.GetLegacyBlock()...
//   block.ReturnSocketsToPool();
//
// Every session and every session instance has two: the direct block (kind 0, the vault the
// session logged on to) and the routed block (kind 1, the master vault of distributed vaults).
// The blocks of a session never hold sockets; the blocks of an instance hold them only during
// its transactions, leased from the vault's socket pool when pool use is on.
//
// No lock: the blocks of a session are used under the session's lock, those of an instance by
// the one thread that holds the instance. The legacy block, its seal and the saved seal are
// owned; the parent link is not.
#ifndef NIMBRASERVER_AGENT_CNBSCOMMSERVERBLOCK_H_
#define NIMBRASERVER_AGENT_CNBSCOMMSERVERBLOCK_H_

#include <cstdint>
#include <memory>

#include "nimbrageneric/crypto/CNBGCryptoKeyGen.h"
#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/util/CNBGBuffer.h"
#include "nimbrageneric/util/CNBGIP.h"
#include "qelglbl/transport/Comm_server_block.h"

class CNBSCommServerBlock {
 public:
  enum Kind : uint8_t { kDirect = 0, kRouted = 1 };
  // Pooled connections must not count as expired while a transaction holds them; the transport
  // sets its own expiry again after each request.
  static constexpr int64_t kLeasedSocketLifetime = 10000;
  static constexpr int32_t kSocketLifetimeSeconds = 60;

  // No legacy block, empty vault name, no saved key or seal, nothing leased.
  CNBSCommServerBlock();
  CNBSCommServerBlock(const CNBSCommServerBlock&) = delete;
  CNBSCommServerBlock& operator=(const CNBSCommServerBlock&) = delete;
  // Frees the legacy block with its seal, and the saved seal; closes nothing.
  virtual ~CNBSCommServerBlock();

  // Builds the legacy block from the registered vault |vault_name|: address, port, time-out,
  // proxy, tunnelling, TLS and secured-session settings, |user_name|, the two protocol switches,
  // |max_service_duration| and |kind|. Pool use, leases and vault name are set first, whatever
  // follows. Throws CNBGExceptionAssertion "Vault address is missing." (code NBSVM033E's number)
  // for a vault without an address and "Vault was not declared." (code 0) for any other failure;
  // no legacy block is made then.
  void InitFromVault(const Stringic& vault_name, const CNBGI18NString& user_name, bool pool_use,
                     bool switch1, bool switch2, int32_t max_service_duration, uint8_t kind);
  // Makes the legacy block a copy of |source|'s (which must have one) with a duplicate of its
  // seal; this block's parent link and its own sockets stay, and no socket of |source| travels
  // with the copy. Throws
  // CNBGExceptionAssertion "CopyCommServerBlock failed." (code -1, the copy's result as extended
  // code); this block's old seal is gone then.
  void CopyCommServerBlock(const CNBSCommServerBlock& source);
  // A legacy block exists and holds a session seal.
  bool IsLoggedOn() const;
  void FreeSeal();
  // Links this block's legacy block (made when missing) to |other|'s as its parent; nothing for
  // null.
  void SetParentBlock(CNBSCommServerBlock* other);
  void SetPoolUse(bool pool_use) { m_poolUse = pool_use; }
  bool GetPoolUse() const { return m_poolUse; }
  // Reaches the legacy block only when there is one.
  void SetMaxServiceDuration(int32_t duration);

  // 0, or -1 without a legacy block.
  int SetTimeout(int32_t seconds);
  // The vault's Timeout, respectively SwitchVaultAddressTimeout: 0, or -1 without a legacy
  // block or vault name. Throws CNBGExceptionAssertion "Vault was not declared." when the
  // registry does not answer.
  int RestoreTimeout();
  int UseSwitchAddressTimeout();
  // The address the legacy block connects to (resolved again at once). 0, or -1 without a
  // legacy block.
  int SetAddress(CNBGIP address);
  // The vault's current connect address: 0, or -1 without a legacy block or vault name. Throws
  // CNBGExceptionAssertion "Vault was not declared." when the registry does not answer.
  int RefreshAddress();

  // Without pool use: 0 and nothing happens. Otherwise leases a control and then a data socket
  // from the vault's pool into the legacy block (a lease may bring no connection yet: the
  // transport then connects). 0, or the pool's failure (NBSGN002E); a control socket already
  // leased stays leased until the sockets are returned. A vault no longer in the registry fails
  // with NBSVM006E.
  int GetSocketsFromPool();
  // Gives both sockets back to the pool (the pool adopts them; the block's fields become 0) and
  // clears both leases; the pool's result for the data socket. 0 and nothing happens without
  // pool use or without leases. A data socket whose control socket does not go back with it is
  // closed, and its slot goes back empty.
  int ReturnSocketsToPool();
  // The same for a caller that closed the control socket itself: its slot goes back empty.
  int ReturnSocketsToPoolControlClosed();
  // Closes the control and data sockets that are open and sets both to 0; leases are not
  // touched. Returns the legacy block (null when there is none).
  Comm_server_block* CloseSockets();

  // Moves the session key out: the 80 bytes of key material are encrypted with |key| into
  // |out_encrypted|, zeroed in the block, and a copy of the seal without its key replaces
  // |inout_seal| (an earlier one is freed). Afterwards the block is not logged on. 0, the
  // clone's failure, or the number of NBSTM030E with the failing step; on failure |inout_seal|
  // and the block's seal are as they were.
  int ExportEncryptedSessionKey(CNBGCryptoKeyGen& key, CNBGBuffer& out_encrypted,
                                ISymmetricSeal*& inout_seal);
  // Moves it back in: decrypts |encrypted| with |key|, writes the material into the block and,
  // when a seal was kept (|seal_template|), makes the block's seal again from it, of the kind
  // the block's vault information selects. 0, or the number of NBSTM031E with step 1 (decrypt)
  // or 2 (import).
  int ImportEncryptedSessionKey(CNBGCryptoKeyGen& key, const CNBGBuffer& encrypted,
                                ISymmetricSeal* seal_template);

  Comm_server_block* GetLegacyBlock() { return m_legacy.get(); }
  const Comm_server_block* GetLegacyBlock() const { return m_legacy.get(); }
  const Stringic& GetVaultName() const { return m_vaultName; }
  uint8_t GetKind() const { return m_kind; }
  int32_t GetControlLease() const { return m_controlLease; }
  int32_t GetDataLease() const { return m_dataLease; }
  int32_t GetMaxServiceDuration() const;
  // The session key kept by a session's block (encrypted under a key the client holds) and the
  // seal kept with it (owned; replaced seals are freed by the caller through the reference).
  CNBGBuffer& SavedKey() { return m_savedKey; }
  const CNBGBuffer& SavedKey() const { return m_savedKey; }
  ISymmetricSeal*& SavedSeal() { return m_savedSeal; }

 private:
  struct LegacyDeleter {
    void operator()(Comm_server_block* block) const { FreeCommBlock(block); }
  };

  int ReturnSockets(bool control_closed);

  std::unique_ptr<Comm_server_block, LegacyDeleter> m_legacy;
  bool m_poolUse = false;
  int32_t m_controlLease = -1;
  int32_t m_dataLease = -1;
  Stringic m_vaultName;
  uint8_t m_kind = kDirect;
  CNBGBuffer m_savedKey;
  ISymmetricSeal* m_savedSeal = nullptr;
};

#endif  // NIMBRASERVER_AGENT_CNBSCOMMSERVERBLOCK_H_
