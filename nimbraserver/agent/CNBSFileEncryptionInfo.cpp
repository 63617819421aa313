#include "nimbraserver/agent/CNBSFileEncryptionInfo.h"

#include <openssl/crypto.h>

CNBSFileEncryptionInfo::CNBSFileEncryptionInfo(const void* owner)
    : m_tailBlock(new uint8_t[kTailBlockSize]()), m_owner(owner) {}

CNBSFileEncryptionInfo::~CNBSFileEncryptionInfo() { Wipe(); }

void CNBSFileEncryptionInfo::Wipe() {
  OPENSSL_cleanse(m_tailBlock.get(), kTailBlockSize);
  OPENSSL_cleanse(m_descriptor, sizeof m_descriptor);
  m_tailLength = 0;
}

namespace {

struct EncryptionInfoTable {
  CNBGCriticalSection lock;
  CNBSSessionStructs<CNBSFileEncryptionInfo> table{lock};
};

EncryptionInfoTable& TheTable() {
  static EncryptionInfoTable* table = new EncryptionInfoTable;  // lives for the whole process
  return *table;
}

}  // namespace

int InitSessionStructs() {
  (void)TheTable();
  return 0;
}

CNBSSessionStructs<CNBSFileEncryptionInfo>& GetSessionStructs() { return TheTable().table; }

size_t DropSessionEncryptionInfos(const void* owner) {
  if (owner == nullptr) {
    return 0;
  }
  return GetSessionStructs().RemoveIf(
      [owner](const CNBSFileEncryptionInfo& info) { return info.GetOwner() == owner; });
}
