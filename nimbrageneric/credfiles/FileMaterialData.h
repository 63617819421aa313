// FileMaterialData: the contents of an entropy file, the companion of a secret file whose
// random bytes take part in the secret's key material.
//
// Layout (integers little-endian):
//   version 1 (4) | hash algorithm id (4) | hash length n, 1 to 64 (4)
//   | random bytes (1024) | digest of the random bytes under that algorithm (n)
// Bytes after the digest are ignored. A file written here uses the preferred hash (SHA-1):
// 1056 bytes.
//
//   FileMaterialData data;
//   data.Read(path);                     // throws tsos_exception ("Load file failed", ...)
//
// Read and Write throw tsos_exception. Write never replaces an existing file: the file is made
// once and must not change afterwards, since the secret's key depends on it.
#ifndef NIMBRAGENERIC_FILEMATERIALDATA_H_
#define NIMBRAGENERIC_FILEMATERIALDATA_H_

#include <cstdint>

#include "nimbrageneric/util/CNBGBuffer.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

class FileMaterialData {
 public:
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kRandomLen = 1024;
  static constexpr uint32_t kMaxHashLen = 64;
  // Version, hash algorithm, hash length.
  static constexpr uint32_t kHeaderLen = 3 * 4;

  // Zero integers, 1024 zero random bytes, an empty digest.
  FileMaterialData();
  FileMaterialData(const FileMaterialData&) = delete;
  FileMaterialData& operator=(const FileMaterialData&) = delete;
  // Wipes the random bytes.
  virtual ~FileMaterialData();

  // Reads the file at |path|. Throws "Load file failed" [the system's error], "Hash length
  // error" [n], "Hash file error" [bytes of the digest read], "Read file failed" [the system's
  // error].
  virtual void Read(const char* path);
  // Creates |path| with mode 0600 holding the data, or leaves an existing file alone. The file
  // appears whole or not at all (it is written beside and linked into place), so two writers
  // racing cannot leave a mixed or half-written file. The random bytes are wiped from memory
  // afterwards. True when this call created the file, false when another file was there (read
  // that one). Throws "file write failed" [errno].
  virtual bool Write(const char* path);

  uint32_t version = 0;
  uint32_t hashAlg = 0;
  uint32_t hashLen = 0;
  CNBGDestructableBuffer random{kRandomLen};
  CNBGBuffer digest;
};

#endif  // NIMBRAGENERIC_FILEMATERIALDATA_H_
