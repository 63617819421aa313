#include "nimbrageneric/xml/CNBXMLDomDocument.h"

#include "nimbrageneric/xml/NBXMLSupport.h"

namespace {
constexpr char kClassName[] = "CNBXMLDomDocument";
}  // namespace

CNBXMLDomDocument::~CNBXMLDomDocument() = default;

CNBXMLDomNode CNBXMLDomDocument::CreateElement(const MuscleString& tag_name) {
  if (document_ == nullptr) {
    NBXML_RAISE(kClassName, kNBXMLErrInvalidNode, 0);
  }
  const NBXMLEntryPoints& api = nbxml::Api(kClassName);
  NBXMLNode* node = nullptr;
  nbxml::Check(kClassName, [&](NBXMLFailure* failure) {
    return api.create_element(document_, tag_name.Cstr(), tag_name.Length(), &node, failure);
  });
  return CNBXMLDomNode(node);
}

CNBXMLDomNode CNBXMLDomDocument::GetDocumentElement() const {
  if (document_ == nullptr) {
    return CNBXMLDomNode();
  }
  const NBXMLEntryPoints& api = nbxml::Api(kClassName);
  NBXMLNode* node = nullptr;
  nbxml::Check(kClassName, [&](NBXMLFailure* failure) {
    return api.document_element(document_, &node, failure);
  });
  return CNBXMLDomNode(node);
}
