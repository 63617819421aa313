#include "qelglbl/transfer/FileTransferRecord.h"

#include <openssl/crypto.h>

TransferFileInfo::~TransferFileInfo() { OPENSSL_cleanse(WrappingKeyBlob, sizeof WrappingKeyBlob); }

LocalTransferFileInfo::~LocalTransferFileInfo() { WipeTransferSecrets(this); }

void WipeTransferSecrets(LocalTransferFileInfo* transfer) {
  if (transfer == nullptr) {
    return;
  }
  OPENSSL_cleanse(transfer->WrappingKeyBlob, sizeof transfer->WrappingKeyBlob);
  OPENSSL_cleanse(transfer->KeyBlob, sizeof transfer->KeyBlob);
  OPENSSL_cleanse(transfer->ChainingValue, sizeof transfer->ChainingValue);
  OPENSSL_cleanse(transfer->InitialVector, sizeof transfer->InitialVector);
  OPENSSL_cleanse(transfer->TailBlock, sizeof transfer->TailBlock);
  transfer->uTailLength = 0;
  tscrypto_hash_free(&transfer->pSavedHash);
}

const char* TransferHeaderName(LocalTransferFileInfo* transfer) {
  return !transfer->HeaderFileName.IsEmpty() ? transfer->HeaderFileName.GetUTF8()
                                             : transfer->HeaderFileName2.GetUTF8();
}
