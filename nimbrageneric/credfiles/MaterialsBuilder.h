// MaterialsBuilder: an ordered list of owned materials whose values, joined in order, become
// one key material.
//
//   MaterialsBuilder builder;
//   builder.AddMaterial(new CustomMaterial(salt, "AdditionalInformation"));
//   builder.AddMaterial(new AppPathMaterial());
//   CNBGDestructableBuffer key_material;
//   if (builder.ComputeKeyMaterial(key_material) == 0) { ... }
//
// The key material is the Base64 text (no terminating zero) of the SHA-512 counter mask of the
// joined values, as long as the joined text. A failing material stops the computation, so no
// partial key material leaves the builder. Every intermediate value is wiped.
#ifndef NIMBRAGENERIC_MATERIALSBUILDER_H_
#define NIMBRAGENERIC_MATERIALSBUILDER_H_

#include <cstddef>
#include <vector>

#include "nimbrageneric/credfiles/IMaterial.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

class MaterialsBuilder {
 public:
  static constexpr size_t kMaxMaterials = 100;

  MaterialsBuilder() = default;
  MaterialsBuilder(const MaterialsBuilder&) = delete;
  MaterialsBuilder& operator=(const MaterialsBuilder&) = delete;
  // Deletes every material.
  virtual ~MaterialsBuilder();

  // Appends |material| and takes ownership. -1 for null or a full list: nothing is added and
  // the material stays the caller's.
  virtual int AddMaterial(IMaterial* material);
  // Replaces |out| with the key material. -1 for an empty list; a material's non-zero status
  // (|out| empty); the mask's or the encoding's status. Joined values that are empty give 0
  // and an empty |out|.
  virtual int ComputeKeyMaterial(CNBGDestructableBuffer& out);
  // Deletes every material and empties the list.
  virtual void Clear();

  size_t GetCount() const { return m_materials.size(); }
  // The names of the materials in order (for logs and tests; never their values).
  std::vector<destructablestring> GetNames() const;

 private:
  std::vector<IMaterial*> m_materials;
};

#endif  // NIMBRAGENERIC_MATERIALSBUILDER_H_
