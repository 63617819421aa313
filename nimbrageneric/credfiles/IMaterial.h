// IMaterial: one named source of a secret file's key material (a salt, the application id,
// the executable path, the machine identity, an entropy file...). MaterialsBuilder joins the
// values of its materials, in order, into the key material.
//
//   class MyMaterial : public IMaterial {
//    public:
//     int GetValue(destructablestring& out_value) override;   // 0, or a non-zero status
//     destructablestring GetName() const override { return destructablestring("Mine"); }
//   };
//
// Values are secrets: they live in wiping strings and never reach a log (names may).
#ifndef NIMBRAGENERIC_IMATERIAL_H_
#define NIMBRAGENERIC_IMATERIAL_H_

#include <string>

#include "nimbrageneric/strings/destructablestring.h"

class IMaterial {
 public:
  IMaterial() = default;
  IMaterial(const IMaterial&) = delete;
  IMaterial& operator=(const IMaterial&) = delete;
  virtual ~IMaterial() = default;

  // Replaces |out_value| with the material's value. 0, or a non-zero status (|out_value| is
  // then empty or untouched; the builder discards it).
  virtual int GetValue(destructablestring& out_value) = 0;
  // The material's fixed name ("AppPath", "FileMaterial", ...).
  virtual destructablestring GetName() const = 0;
};

// Why the thread's last material failed, in words a user can act on (what is missing or wrong,
// and where: a machine id, an entropy file that is a FIFO); "" when none said since the last
// clear. A material that fails sets it; the secret file's messages give it as their reason.
const char* NBGMaterialFailureReason();
void NBGSetMaterialFailureReason(const std::string& reason);
void NBGClearMaterialFailureReason();
// Why a material that is there holds no usable value (an entropy file cut short or damaged), for
// the messages of a file being written; a file being read that is bound to it fails as one whose
// binding changed, as for any other material that differs. Cleared with the reason above.
const char* NBGMaterialContentReason();
void NBGSetMaterialContentReason(const std::string& reason);

#endif  // NIMBRAGENERIC_IMATERIAL_H_
