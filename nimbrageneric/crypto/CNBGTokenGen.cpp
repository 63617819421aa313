#include "nimbrageneric/crypto/CNBGTokenGen.h"

#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"

int CNBGTokenGen::Generate() {
  CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
  if (svcs == nullptr) {
    return -1;
  }
  const int count = static_cast<int>(GetSize());
  return svcs->GetRandomBytes(GetData(), &count);
}
