// FileMaterial: the key material that ties a secret file to its entropy file ("<secret
// file>.entropy" beside it). The first use generates the entropy file; every later use reads
// and verifies it, so a moved, replaced or damaged entropy file makes the secret unreadable.
//
//   FileMaterial material(secret_file_path.Cstr());
//   destructablestring value;                 // 2048 upper-case hexadecimal characters
//   if (material.GetValue(value) != 0) { ...logged as "FileMaterial error <reason>"... }
//
// The value is the hexadecimal text of the file's 1024 random bytes. Generate, Verify and
// ValueFromData throw tsos_exception; GetValue never throws.
#ifndef NIMBRAGENERIC_FILEMATERIAL_H_
#define NIMBRAGENERIC_FILEMATERIAL_H_

#include "nimbrageneric/credfiles/FileMaterialData.h"
#include "nimbrageneric/credfiles/IMaterial.h"
#include "nimbrageneric/strings/destructablestring.h"

class CNBGCryptoSvcs;

class FileMaterial : public IMaterial {
 public:
  static constexpr char kName[] = "FileMaterial";
  static constexpr char kSuffix[] = ".entropy";
  // Base path used when none is given.
  static constexpr char kDefaultBase[] = "filemat";

  // The entropy file is |base_path| + ".entropy" ("filemat.entropy" for null).
  explicit FileMaterial(const char* base_path);
  // Wipes the path.
  ~FileMaterial() override;

  // 0 with the value in |out_value|, or -1 after logging the reason.
  int GetValue(destructablestring& out_value) override;
  destructablestring GetName() const override;
  virtual CNBGCryptoSvcs* GetCryptoServices() const;

  // Fresh random bytes and their digest under the preferred hash.
  void Generate(FileMaterialData& data);
  // Checks the version and the digest: "file version error" [v], "hash alg failed" [status],
  // "hash verification failed".
  void Verify(FileMaterialData& data);
  // |out_value| := upper-case hexadecimal of the random bytes.
  void ValueFromData(const FileMaterialData& data, destructablestring& out_value);

  const destructablestring& GetPath() const { return m_path; }

 private:
  destructablestring m_path;
};

#endif  // NIMBRAGENERIC_FILEMATERIAL_H_
