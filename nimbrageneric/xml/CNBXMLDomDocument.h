// CNBXMLDomDocument: a non-owning handle on a parsed document.
//
// The parser that produced the document owns it (CNBXMLDomParser::GetDocument); the handle is
// valid while that parser lives and until it parses again. Failures throw CNBXMLException with
// the class name "CNBXMLDomDocument": code 0 when the library fails, 3 for CreateElement on a
// null handle, 4 when the DOM refuses the tag name.
#ifndef NIMBRAGENERIC_XML_CNBXMLDOMDOCUMENT_H_
#define NIMBRAGENERIC_XML_CNBXMLDOMDOCUMENT_H_

#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/xml/CNBXMLDomNode.h"

struct NBXMLDocument;

class CNBXMLDomDocument {
 public:
  explicit CNBXMLDomDocument(NBXMLDocument* document = nullptr) : document_(document) {}
  CNBXMLDomDocument(const CNBXMLDomDocument&) = default;
  CNBXMLDomDocument& operator=(const CNBXMLDomDocument&) = default;
  virtual ~CNBXMLDomDocument();

  bool IsNull() const { return document_ == nullptr; }
  // A new element of the document, not yet attached anywhere.
  CNBXMLDomNode CreateElement(const MuscleString& tag_name);
  // The root element; a null handle when there is none (or no document).
  CNBXMLDomNode GetDocumentElement() const;

 private:
  NBXMLDocument* document_ = nullptr;
};

#endif  // NIMBRAGENERIC_XML_CNBXMLDOMDOCUMENT_H_
