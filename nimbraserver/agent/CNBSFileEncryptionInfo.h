// CNBSFileEncryptionInfo: what a vault-to-vault retrieve learned about a file's encrypted form,
// so that a later store can send the file on exactly as it travelled: the last block's padding
// (the tail block), the 96-byte encryption descriptor (chaining value and key blob), the
// vault-side name, the local copy and its size.
//
// The records live in one process-wide table under an int key that the retrieve hands to its
// caller; a store that carries the key takes the record and drops it once it succeeded.
//
//   auto info = std::make_unique<CNBSFileEncryptionInfo>(session);
//   ... the transfer fills info->GetTailBlock() / info->m_tailLength / info->m_descriptor ...
//   int32_t key = GetSessionStructs().Add(std::move(info));
//   CNBSFileEncryptionInfo& again = GetSessionStructs().Get(key);  // NBSGN234E when unknown
//   DropSessionEncryptionInfos(session);                           // at the session's end
//
// The tail block and the descriptor are key material: both are overwritten with zeros before
// they are freed. The table owns its records; a session's records go when the session ends,
// so that nothing of a closed session's files stays in the process.
#ifndef NIMBRASERVER_AGENT_CNBSFILEENCRYPTIONINFO_H_
#define NIMBRASERVER_AGENT_CNBSFILEENCRYPTIONINFO_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbraserver/agent/CNBSSessionStructs.h"

class CNBSFileEncryptionInfo {
 public:
  static constexpr size_t kTailBlockSize = 480;
  static constexpr size_t kDescriptorSize = 96;

  // |owner| is the session whose retrieve made the record (any stable address; null for none).
  explicit CNBSFileEncryptionInfo(const void* owner = nullptr);
  CNBSFileEncryptionInfo(const CNBSFileEncryptionInfo&) = delete;
  CNBSFileEncryptionInfo& operator=(const CNBSFileEncryptionInfo&) = delete;
  virtual ~CNBSFileEncryptionInfo();

  uint8_t* GetTailBlock() { return m_tailBlock.get(); }
  const uint8_t* GetTailBlock() const { return m_tailBlock.get(); }
  const void* GetOwner() const { return m_owner; }
  // Overwrites the tail block and the descriptor with zeros (the destructor does it too).
  void Wipe();

  int32_t m_tailLength = 0;
  CNBGWinFSFileName m_vaultName;
  uint8_t m_descriptor[kDescriptorSize] = {};
  CNBGWinFSFileName m_localPath;
  int64_t m_fileSize = 0;
  uint8_t m_flag = 0;

 private:
  std::unique_ptr<uint8_t[]> m_tailBlock;
  const void* m_owner;
};

// Creates the process-wide table and its lock (idempotent; the first GetSessionStructs does it
// too). Returns 0.
int InitSessionStructs();
CNBSSessionStructs<CNBSFileEncryptionInfo>& GetSessionStructs();
// Drops (and so wipes) every record that |owner|'s retrieves made; returns how many went.
size_t DropSessionEncryptionInfos(const void* owner);

#endif  // NIMBRASERVER_AGENT_CNBSFILEENCRYPTIONINFO_H_
