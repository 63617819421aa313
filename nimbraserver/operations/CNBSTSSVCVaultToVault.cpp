#include "nimbraserver/operations/CNBSTSSVCVaultToVault.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"

namespace {

constexpr uint32_t kCompressOption = 0x04;

std::string Text(const MuscleString& text) { return text.Length() > 0 ? text.Cstr() : ""; }

}  // namespace

int32_t KeepEncryptionInfo(CNBSTSSVCFileFetch& op, const void* session) {
  auto info = std::make_unique<CNBSFileEncryptionInfo>(session);
  const LocalTransferFileInfo& t = op.GetOwnRecord().transfer;
  const SNBGFileFetchParms& r = op.GetRequest();
  // The padding of the last block as it travelled, and the descriptor: the chaining value the
  // file started from, then the file key's blob.
  const uint32_t tail = std::min<uint32_t>(t.uTailLength, CNBSFileEncryptionInfo::kTailBlockSize);
  std::memcpy(info->GetTailBlock(), t.TailBlock, tail);
  info->m_tailLength = static_cast<int32_t>(tail);
  static_assert(sizeof t.InitialVector + sizeof t.KeyBlob ==
                CNBSFileEncryptionInfo::kDescriptorSize);
  std::memcpy(info->m_descriptor, t.InitialVector, sizeof t.InitialVector);
  std::memcpy(info->m_descriptor + sizeof t.InitialVector, t.KeyBlob, sizeof t.KeyBlob);
  info->m_vaultName = CNBGWinFSFileName((Text(r.Folder) + "\\" + Text(r.FileName)).c_str());
  // Where the copy was received: the target, or the partial file of a resumable retrieve.
  CNBGI18NString local = t.LocalPath;
  const char* path = local.GetUTF8();
  info->m_localPath = CNBGWinFSFileName(path != nullptr ? path : "");
  // The size the vault named for the file in its header (that of the file, not of a compressed
  // copy), else the size of the file record.
  info->m_fileSize = t.u64LocalFileSize > 0 ? static_cast<int64_t>(t.u64LocalFileSize)
                     : op.GetResult() != nullptr ? op.GetResult()->File.FileSize
                                                 : 0;
  info->m_flag = t.bCompressed != 0 ? 1 : 0;
  return GetSessionStructs().Add(std::move(info));
}

CNBSFileEncryptionInfo* FindEncryptionInfo(int32_t key, const void* session) {
  try {
    CNBSFileEncryptionInfo& info = GetSessionStructs().Get(key);
    return info.GetOwner() == session ? &info : nullptr;
  } catch (const CNBGExceptionAssertion&) {
    return nullptr;
  }
}

void UseEncryptionInfo(CNBSTSSVCFileStore& op, const CNBSFileEncryptionInfo& info) {
  LocalTransferFileInfo& t = op.GetOwnRecord().transfer;
  t.iKind = kTransferLocalFile;
  t.LocalPath.AssignAscii(Text(info.m_localPath).c_str());
  t.u64LocalFileSize = info.m_fileSize > 0 ? static_cast<uint64_t>(info.m_fileSize) : 0;
  if (info.m_flag != 0) {
    t.uOptions |= kCompressOption;
    // The offset table the retrieve received beside the local copy goes with a compressed
    // file, so that the target vault can find its way into the compressed data as the source
    // could.
    const std::string table = Text(info.m_localPath) + kOffsetTableSuffix;
    if (::access(table.c_str(), R_OK) == 0) {
      t.OffsetTablePath.AssignAscii(table.c_str());
    }
  } else {
    t.uOptions &= ~kCompressOption;
  }
  // The file goes in the form it was retrieved in: its ciphertext under its own key, from the
  // chaining value it started from, its last block padded as it was.
  t.bPreEncrypted = 1;
  t.iKeyMode = kTransferKeyExported;
  const size_t tail = std::min<size_t>(static_cast<size_t>(std::max(info.m_tailLength, 0)),
                                       sizeof t.TailBlock);
  std::memcpy(t.TailBlock, info.GetTailBlock(), tail);
  t.uTailLength = static_cast<uint32_t>(tail);
  std::memcpy(t.InitialVector, info.m_descriptor, sizeof t.InitialVector);
  std::memcpy(t.KeyBlob, info.m_descriptor + sizeof t.InitialVector, sizeof t.KeyBlob);
  // Two arguments change with it: nothing is compressed again (the data is what it was), and
  // the local content check is left to the vault, since the client holds only ciphertext.
  op.GetInput().CompressedCopy = 0;
  op.GetInput().SkipContentCheck = 1;
}

std::unique_ptr<CNBSFileEncryptionInfo> TakeEncryptionInfo(int32_t key, const void* session) {
  return GetSessionStructs().Take(
      key, [session](const CNBSFileEncryptionInfo& info) { return info.GetOwner() == session; });
}

void RestoreEncryptionInfo(int32_t key, std::unique_ptr<CNBSFileEncryptionInfo> info) {
  if (info != nullptr) {
    GetSessionStructs().Restore(key, std::move(info));
  }
}

void ForgetEncryptionInfo(int32_t key) {
  try {
    GetSessionStructs().Remove(key);
  } catch (const CNBGExceptionAssertion&) {
    // Gone already (its session ended or the handle was closed).
  }
}
