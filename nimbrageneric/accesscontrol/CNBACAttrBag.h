// CNBACAttrBag: a bag of attributes (element "AttrBag", and the bags of the rule parts).
//
// The bag owns its children, kept ordered by name ignoring the case of ASCII letters; children of
// equal names keep the order in which they were added, and duplicates are allowed. Copies clone
// every child. The bag's own operator plays no part in matching or merging.
//
// Matching: each rule child must be satisfied by a request value of the same name (ignoring
// case) and type; a bag without children matches every request bag of its type. Merging: each
// child of the other bag merges into the first own child of exactly its name, or is added as a
// clone. Both pass their steps to the trace (NBACTrace.h).
#ifndef NIMBRAGENERIC_ACCESSCONTROL_CNBACATTRBAG_H_
#define NIMBRAGENERIC_ACCESSCONTROL_CNBACATTRBAG_H_

#include <set>

#include "nimbrageneric/accesscontrol/CNBACBaseAttr.h"

class CNBACAttrBag : public CNBACBaseAttr {
 public:
  using Children = std::multiset<std::unique_ptr<CNBACBaseAttr>, NBACNameLess>;

  // Type 3, operator "eq", no name.
  CNBACAttrBag() : CNBACAttrBag(MuscleString(), kNBACTypeBag) {}
  // A bag of the given name and type (the rule parts make theirs so), operator "eq".
  CNBACAttrBag(const MuscleString& name, int32_t type) : CNBACBaseAttr(type, name, kNBACOpEq) {}
  CNBACAttrBag(const CNBACAttrBag& other);
  CNBACAttrBag& operator=(const CNBACAttrBag& other);
  ~CNBACAttrBag() override;

  // The block of each child in order.
  MuscleString Dump() const override;
  std::unique_ptr<CNBACBaseAttr> Clone() const override;
  bool Match(const CNBACBaseAttr& value) const override;
  // Keeps what was merged or added so far when a child fails.
  void Merge(const CNBACBaseAttr* other) override;
  // Each child's element, in order, under |element|.
  void WriteValueToXml(CNBXMLDomDocument& document, CNBXMLDomNode& element) const override;
  // An attribute for each element child of |element| (comments count as children, and fail with
  // code 5), added to the children already here. Keeps the children read so far on a failure.
  void ReadValueFromXml(const CNBXMLDomNode& element) override;

  // Takes |child| among the children, after those of an equal name.
  void Add(std::unique_ptr<CNBACBaseAttr> child);
  const Children& GetChildren() const { return m_Children; }

  // The first direct child of exactly |name| decides: a number gives its value and true; any
  // other child, or none, gives false and leaves |*out_value| alone.
  virtual bool FindNumber(const MuscleString& name, int64_t* out_value) const;
  // The first direct child of exactly |name| and of the string type gives its value and true;
  // none gives false and leaves |*out_value| alone.
  virtual bool FindString(const MuscleString& name, MuscleString* out_value) const;

 private:
  Children m_Children;
};

#endif  // NIMBRAGENERIC_ACCESSCONTROL_CNBACATTRBAG_H_
