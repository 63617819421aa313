#include "nimbrageneric/xml/CNBXMLDomDocument.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include "nimbrageneric/xml/NBXMLSupport.h"

namespace {
constexpr char kClassName[] = "CNBXMLDomDocument";
}  // namespace

CNBXMLDomDocument::~CNBXMLDomDocument() = default;

CNBXMLDomNode CNBXMLDomDocument::CreateElement(const MuscleString& tag_name) {
  if (document_ == nullptr) {
    NBXML_RAISE(kClassName, kNBXMLErrInvalidNode, 0);
  }
  return nbxml::Guard(kClassName, [&] {
    const nbxml::Utf16 wide_name(tag_name);
    return CNBXMLDomNode(document_->createElement(wide_name.get()));
  });
}

CNBXMLDomNode CNBXMLDomDocument::GetDocumentElement() const {
  if (document_ == nullptr) {
    return CNBXMLDomNode();
  }
  return nbxml::Guard(kClassName, [&] { return CNBXMLDomNode(document_->getDocumentElement()); });
}
