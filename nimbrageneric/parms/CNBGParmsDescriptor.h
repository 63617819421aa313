// CNBGParmsDescriptor: the typed schema of a parameter file, one node per file or section.
//
//   CNBGParmsDescriptor schema("Vault.conf");                       // the file (root section)
//   schema.AddStringParm("VaultName", true);
//   schema.AddNumericParm("Port", false, 1, 65535, 1858);
//   auto* proxy = new CNBGParmsDescriptor("Vault.conf", "Proxy", kParmsSectionNamed);
//   proxy->AddIPParm("Address", true, /*host_names_allowed=*/true);  // parameters first...
//   schema.AddSection(proxy);                                       // ...then attach (owned)
//   stream.SetDescriptor(&schema);
//
// A node owns its sub-nodes and attributes. A schema is read-only once built and may be shared
// by streams on several threads; it must outlive every stream that uses it.
#ifndef NIMBRAGENERIC_CNBGPARMSDESCRIPTOR_H_
#define NIMBRAGENERIC_CNBGPARMSDESCRIPTOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "nimbrageneric/parms/CNBGParmAttribute.h"
#include "nimbrageneric/parms/CNBGParmAttrs.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"

// What a node describes; these numbers are the node's section kind field.
enum CNBGParmsSectionKind : int32_t {
  kParmsSectionFile = 0,      // the whole file; never matched as a section
  kParmsSectionNamed = 1,     // the section of the node's section name
  kParmsSectionNamedAlt = 2,  // matched by name as kind 1 is
  kParmsSectionAny = 3,       // a section of any name
};

class CNBGParmsDescriptor {
 public:
  // A file schema (empty section name, kind 0).
  explicit CNBGParmsDescriptor(const Stringic& name);
  // A section node.
  CNBGParmsDescriptor(const Stringic& name, const Stringic& section_name,
                      CNBGParmsSectionKind section_kind);
  CNBGParmsDescriptor(const CNBGParmsDescriptor&) = delete;
  CNBGParmsDescriptor& operator=(const CNBGParmsDescriptor&) = delete;
  virtual ~CNBGParmsDescriptor();

  // Each creates an attribute with the next ordinal, appends it (duplicate names are accepted:
  // lookups find the first), marks the node mandatory when the parameter is, and returns the
  // attribute, owned by this node.
  CNBGParmStringAttr* AddStringParm(const Stringic& name, bool mandatory);
  CNBGParmStringAttr* AddStringParm(const Stringic& name, bool mandatory,
                                    const MuscleString& default_text);
  CNBGParmIPAttr* AddIPParm(const Stringic& name, bool mandatory, bool host_names_allowed);
  CNBGParmChoiceAttr* AddChoiceParm(const Stringic& name, bool mandatory,
                                    const MuscleString& choices);
  CNBGParmChoiceAttr* AddChoiceParm(const Stringic& name, bool mandatory,
                                    const MuscleString& choices, const MuscleString& default_text);
  CNBGParmYesNoAttr* AddYesNoParm(const Stringic& name, bool mandatory, bool default_flag);
  CNBGParmNumericAttr* AddNumericParm(const Stringic& name, bool mandatory, int32_t minimum,
                                      int32_t maximum);
  CNBGParmNumericAttr* AddNumericParm(const Stringic& name, bool mandatory, int32_t minimum,
                                      int32_t maximum, int32_t default_number);

  // Takes ownership of |node| and appends it; this node becomes mandatory when |node| is, so
  // add the sub-node's parameters before attaching it.
  void AddSection(CNBGParmsDescriptor* node);

  // The first attribute whose name is equal without case, or null.
  const CNBGParmAttribute* FindParmAttr(const MuscleString& name) const;
  // The first sub-node that is of kind 1 or 2 with an equal section name (without case), or of
  // kind 3, whichever comes first; null when there is none.
  const CNBGParmsDescriptor* FindSection(const MuscleString& section_name) const;

  const Stringic& GetName() const { return m_name; }
  const Stringic& GetSectionName() const { return m_sectionName; }
  CNBGParmsSectionKind GetSectionKind() const { return m_sectionKind; }
  bool IsMandatory() const { return m_mandatory; }
  const std::vector<std::unique_ptr<CNBGParmsDescriptor>>& GetSubNodes() const {
    return m_subNodes;
  }
  const std::vector<std::unique_ptr<CNBGParmAttribute>>& GetAttributes() const {
    return m_attributes;
  }

 private:
  // Appends |attr| (owned) and keeps the mandatory flag up to date; returns it.
  template <typename Attr>
  Attr* Append(Attr* attr);

  Stringic m_name;
  Stringic m_sectionName;
  CNBGParmsSectionKind m_sectionKind;
  int32_t m_attributeCounter = 0;
  bool m_mandatory = false;
  std::vector<std::unique_ptr<CNBGParmsDescriptor>> m_subNodes;
  std::vector<std::unique_ptr<CNBGParmAttribute>> m_attributes;
};

#endif  // NIMBRAGENERIC_CNBGPARMSDESCRIPTOR_H_
