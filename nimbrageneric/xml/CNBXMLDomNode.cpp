#include "nimbrageneric/xml/CNBXMLDomNode.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/util/XMLString.hpp>

#include "nimbrageneric/xml/NBXMLSupport.h"

namespace {

constexpr char kClassName[] = "CNBXMLDomNode";

int KindOf(const xercesc::DOMNode* node) {
  switch (node->getNodeType()) {
    case xercesc::DOMNode::ELEMENT_NODE:
      return CNBXMLDomNode::kElement;
    case xercesc::DOMNode::TEXT_NODE:
      return CNBXMLDomNode::kText;
    default:
      return CNBXMLDomNode::kOther;
  }
}

xercesc::DOMElement* AsElement(xercesc::DOMNode* node) {
  if (node == nullptr || node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) {
    NBXML_RAISE(kClassName, kNBXMLErrInvalidNode, 0);
  }
  return static_cast<xercesc::DOMElement*>(node);
}

// |candidate| and its following siblings, the first that passes the filter.
CNBXMLDomNode Search(xercesc::DOMNode* candidate, int mask, const MuscleString& name) {
  return nbxml::Guard(kClassName, [&] {
    if (candidate == nullptr) {
      return CNBXMLDomNode();
    }
    const nbxml::Utf16 wanted(name);
    for (; candidate != nullptr; candidate = candidate->getNextSibling()) {
      if ((mask & KindOf(candidate)) != 0 &&
          (name.Length() == 0 ||
           xercesc::XMLString::equals(candidate->getNodeName(), wanted.get()))) {
        return CNBXMLDomNode(candidate);
      }
    }
    return CNBXMLDomNode();
  });
}

}  // namespace

CNBXMLDomNode::~CNBXMLDomNode() = default;

int CNBXMLDomNode::GetNodeType() const {
  return node_ == nullptr ? kOther : KindOf(node_);
}

MuscleString CNBXMLDomNode::GetNodeName() const {
  if (node_ == nullptr) {
    return MuscleString();
  }
  return nbxml::Guard(kClassName, [&] { return nbxml::ToLocal(node_->getNodeName()); });
}

MuscleString CNBXMLDomNode::GetAttribute(const MuscleString& name) const {
  xercesc::DOMElement* element = AsElement(node_);
  return nbxml::Guard(kClassName, [&] {
    const nbxml::Utf16 wide_name(name);
    return nbxml::ToLocal(element->getAttribute(wide_name.get()));
  });
}

void CNBXMLDomNode::SetAttribute(const MuscleString& name, const MuscleString& value) {
  xercesc::DOMElement* element = AsElement(node_);
  nbxml::Guard(kClassName, [&] {
    const nbxml::Utf16 wide_name(name);
    const nbxml::Utf16 wide_value(value);
    element->setAttribute(wide_name.get(), wide_value.get());
  });
}

CNBXMLDomNode CNBXMLDomNode::GetFirstChild(int mask, const MuscleString& name) const {
  return node_ == nullptr ? CNBXMLDomNode() : Search(node_->getFirstChild(), mask, name);
}

CNBXMLDomNode CNBXMLDomNode::GetNextSibling(int mask, const MuscleString& name) const {
  return node_ == nullptr ? CNBXMLDomNode() : Search(node_->getNextSibling(), mask, name);
}

void CNBXMLDomNode::AppendChild(const CNBXMLDomNode& child) {
  if (node_ == nullptr || child.node_ == nullptr) {
    NBXML_RAISE(kClassName, kNBXMLErrInvalidNode, 0);
  }
  nbxml::Guard(kClassName, [&] { node_->appendChild(child.node_); });
}
