#include "nimbrageneric/credfiles/FileMaterial.h"

#include <openssl/crypto.h>

#include <exception>
#include <string>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/util/CNBGBuffer.h"
#include "platform/nbos_file.h"
#include "platform/tsos_exception.h"

namespace {

constexpr uint32_t kTraceMask = 8;

// The digest of a temporary copy of |random|, which is wiped afterwards. The hash's status.
int DigestOf(CNBGCryptoSvcs& svcs, const CNBGDestructableBuffer& random, uint32_t hash_alg,
             CNBGBuffer& out_digest, int* out_len) {
  CNBGBuffer copy;
  copy.Assign(random.GetData(), random.GetSize());
  const int rc = svcs.HashBuffer(copy, out_digest, out_len, static_cast<int>(hash_alg));
  if (copy.GetLength() > 0) {
    OPENSSL_cleanse(copy.GetData(), copy.GetLength());
  }
  return rc;
}

CNBGCryptoSvcs& Services(const FileMaterial& material) {
  CNBGCryptoSvcs* svcs = material.GetCryptoServices();
  if (svcs == nullptr) {
    throw tsos_exception("crypto services unavailable");
  }
  return *svcs;
}

}  // namespace

FileMaterial::FileMaterial(const char* base_path)
    : m_path(base_path != nullptr ? base_path : kDefaultBase) {
  m_path.Append(MuscleString(kSuffix));
}

FileMaterial::~FileMaterial() { m_path.Wipe(); }

destructablestring FileMaterial::GetName() const { return destructablestring(kName); }

CNBGCryptoSvcs* FileMaterial::GetCryptoServices() const { return CNBGCryptoSvcs::GetInstance(); }

int FileMaterial::GetValue(destructablestring& out_value) {
  std::string reason;
  try {
    // Only a regular file of its own is an entropy file: a FIFO would hold the read (and the
    // logon or quillset with it) for ever, and a folder, a device or a link is none. The user is
    // told which file and why.
    if (nbos_path_kind(m_path.Cstr()) != NBOS_PATH_MISSING) {
      if (std::string problem = nbos_regular_file_problem(m_path.Cstr(), /*follow_links=*/false);
          !problem.empty()) {
        NBGSetMaterialFailureReason("the entropy file " + std::string(m_path.Cstr()) +
                                    " cannot be used: " + problem);
        throw tsos_exception("not a regular file", problem);
      }
    } else {
      FileMaterialData fresh;
      Generate(fresh);
      // False when another process published its file first: that one is read below.
      try {
        fresh.Write(m_path.Cstr());
      } catch (const std::exception& e) {
        NBGSetMaterialFailureReason("the entropy file " + std::string(m_path.Cstr()) +
                                    " cannot be made: " + e.what());
        throw;
      }
    }
    FileMaterialData data;
    try {
      data.Read(m_path.Cstr());
      Verify(data);
    } catch (const std::exception& e) {
      // One that is there but cannot be read, or holds no entropy (cut short, damaged, of
      // another version): the user is told which file and why, as for one that cannot be made;
      // a file being read that is bound to a damaged one fails as one whose binding changed.
      const std::string what = e.what();
      const size_t open = what.find(" [");
      const bool unread = (what.rfind("Load file failed", 0) == 0 ||
                           what.rfind("Read file failed", 0) == 0) &&
                          open != std::string::npos && what.back() == ']';
      if (unread) {
        NBGSetMaterialFailureReason("the entropy file " + std::string(m_path.Cstr()) +
                                    " cannot be read: " +
                                    what.substr(open + 2, what.size() - open - 3));
      } else {
        NBGSetMaterialContentReason("the entropy file " + std::string(m_path.Cstr()) +
                                    " holds no usable entropy (" + what + ")");
      }
      throw;
    }
    ValueFromData(data, out_value);
    return 0;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (const CNBGExceptionAssertion& e) {
    reason = e.GetReason().Cstr();
  } catch (...) {
    reason = "unknown failure";
  }
  out_value.Wipe();
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", "class FileMaterial", "FileMaterial", __LINE__);
  logs->Log(kTraceMask, "FileMaterial error %s", reason.c_str());
  return -1;
}

void FileMaterial::Generate(FileMaterialData& data) {
  CNBGCryptoSvcs& svcs = Services(*this);
  data.version = FileMaterialData::kVersion;
  data.hashAlg = static_cast<uint32_t>(CNBGCryptoSvcs::GetPreferredHashAlg());
  const int len = static_cast<int>(data.random.GetSize());
  if (len != static_cast<int>(FileMaterialData::kRandomLen)) {
    throw tsos_exception("random generation failed", 0, len);
  }
  const int rc = svcs.GetRandomBytes(data.random.GetData(), &len);
  if (rc != 0) {
    throw tsos_exception("random generation failed", rc, len);
  }
  int digest_len = 0;
  const int hash_rc = DigestOf(svcs, data.random, data.hashAlg, data.digest, &digest_len);
  if (hash_rc != 0) {
    throw tsos_exception("hash alg failed", hash_rc);
  }
  if (static_cast<uint32_t>(digest_len) != data.digest.GetLength()) {
    throw tsos_exception("hash size inconsistency", data.digest.GetLength(), digest_len);
  }
  data.hashLen = static_cast<uint32_t>(digest_len);
}

void FileMaterial::Verify(FileMaterialData& data) {
  if (data.version != FileMaterialData::kVersion) {
    throw tsos_exception("file version error", static_cast<int64_t>(data.version));
  }
  CNBGBuffer computed;
  int computed_len = 0;
  const int rc = DigestOf(Services(*this), data.random, data.hashAlg, computed, &computed_len);
  if (rc != 0) {
    throw tsos_exception("hash alg failed", rc);
  }
  if (computed.GetLength() != data.digest.GetLength() ||
      CRYPTO_memcmp(computed.GetData(), data.digest.GetData(), computed.GetLength()) != 0) {
    throw tsos_exception("hash verification failed");
  }
}

void FileMaterial::ValueFromData(const FileMaterialData& data, destructablestring& out_value) {
  if (data.random.ToHex(out_value, /*append=*/false) != 0 || out_value.Length() == 0) {
    out_value.Wipe();
    throw tsos_exception("output result is empty", static_cast<int64_t>(data.random.GetSize()));
  }
}
