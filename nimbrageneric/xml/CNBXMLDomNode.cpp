#include "nimbrageneric/xml/CNBXMLDomNode.h"

#include "nimbrageneric/xml/NBXMLSupport.h"

namespace {

constexpr char kClassName[] = "CNBXMLDomNode";

// The module's entry points; a handle that is not null came from a loaded module.
const NBXMLEntryPoints& Api() { return nbxml::Api(kClassName); }

NBXMLNode* AsElement(NBXMLNode* node) {
  if (node == nullptr || Api().node_kind(node) != CNBXMLDomNode::kElement) {
    NBXML_RAISE(kClassName, kNBXMLErrInvalidNode, 0);
  }
  return node;
}

// |candidate| and its following siblings, the first that passes the filter.
CNBXMLDomNode Search(NBXMLNode* candidate, int mask, const MuscleString& name) {
  if (candidate == nullptr) {
    return CNBXMLDomNode();
  }
  NBXMLNode* found = nullptr;
  nbxml::Check(kClassName, [&](NBXMLFailure* failure) {
    return Api().search(candidate, mask, name.Cstr(), name.Length(), &found, failure);
  });
  return CNBXMLDomNode(found);
}

}  // namespace

CNBXMLDomNode::~CNBXMLDomNode() = default;

int CNBXMLDomNode::GetNodeType() const {
  return node_ == nullptr ? kOther : Api().node_kind(node_);
}

MuscleString CNBXMLDomNode::GetNodeName() const {
  MuscleString name;
  if (node_ == nullptr) {
    return name;
  }
  nbxml::Check(kClassName, [&](NBXMLFailure* failure) {
    return Api().node_name(node_, nbxml::SinkToMuscleString, &name, failure);
  });
  return name;
}

MuscleString CNBXMLDomNode::GetAttribute(const MuscleString& name) const {
  NBXMLNode* element = AsElement(node_);
  MuscleString value;
  nbxml::Check(kClassName, [&](NBXMLFailure* failure) {
    return Api().get_attribute(element, name.Cstr(), name.Length(), nbxml::SinkToMuscleString,
                               &value, failure);
  });
  return value;
}

void CNBXMLDomNode::SetAttribute(const MuscleString& name, const MuscleString& value) {
  NBXMLNode* element = AsElement(node_);
  nbxml::Check(kClassName, [&](NBXMLFailure* failure) {
    return Api().set_attribute(element, name.Cstr(), name.Length(), value.Cstr(), value.Length(),
                               failure);
  });
}

CNBXMLDomNode CNBXMLDomNode::GetFirstChild(int mask, const MuscleString& name) const {
  return node_ == nullptr ? CNBXMLDomNode() : Search(Api().first_child(node_), mask, name);
}

CNBXMLDomNode CNBXMLDomNode::GetNextSibling(int mask, const MuscleString& name) const {
  return node_ == nullptr ? CNBXMLDomNode() : Search(Api().next_sibling(node_), mask, name);
}

void CNBXMLDomNode::AppendChild(const CNBXMLDomNode& child) {
  if (node_ == nullptr || child.node_ == nullptr) {
    NBXML_RAISE(kClassName, kNBXMLErrInvalidNode, 0);
  }
  nbxml::Check(kClassName,
               [&](NBXMLFailure* failure) { return Api().append_child(node_, child.node_, failure); });
}
