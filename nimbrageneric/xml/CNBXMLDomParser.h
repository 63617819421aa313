// CNBXMLDomParser: parses one document held in memory, locked down for documents that come from
// outside.
//
//   CNBXMLDomParser parser;
//   parser.ParseMemory("NBVOLACRule", text, /*strip_bom=*/false);   // throws CNBXMLException
//   CNBXMLDomNode root = parser.GetDocument().GetDocumentElement();
//
// What the parser refuses, each with code 2 (a parse error; code ex: the line, 0 when the
// document is refused before parsing): a document type declaration ("<!DOCTYPE", and with it
// every DTD, internal or external, and every entity defined in one, so neither entity expansion
// nor external entities can happen), a document larger than kMaxDocumentBytes, and elements
// nested deeper than kMaxElementDepth. Schemas are neither processed nor loaded, XInclude is
// off, the library resolves no entity by itself (so it opens no file and no connection), and
// validation never runs. Warnings end the parse like errors.
//
// Make one parser per parse; documents and nodes from it live until it is destroyed or parses
// again. The first parser of the process starts the XML library (NBXMLLibEnsureStarted). Not
// for use by two threads at once.
#ifndef NIMBRAGENERIC_XML_CNBXMLDOMPARSER_H_
#define NIMBRAGENERIC_XML_CNBXMLDOMPARSER_H_

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/xml/CNBXMLDomDocument.h"

struct NBXMLParser;

// |text| without a leading UTF-8 byte-order mark (EF BB BF); unchanged when it has none.
MuscleString NBXMLStripBom(const MuscleString& text);

class CNBXMLDomParser {
 public:
  // Far above any document of the system (rule documents are cut at 3,999 bytes), far below
  // what would strain the process.
  static constexpr uint32_t kMaxDocumentBytes = 1024 * 1024;
  // Deep enough for any rule document; bounds the recursion of whoever walks the tree.
  static constexpr int kMaxElementDepth = 64;

  // Code 0 when the library cannot make its parser (class "STATIC" when it cannot start, code
  // kNBXMLErrNoModule when the XML module cannot be loaded).
  CNBXMLDomParser();
  CNBXMLDomParser(const CNBXMLDomParser&) = delete;
  CNBXMLDomParser& operator=(const CNBXMLDomParser&) = delete;
  // Releases the library parser and every document it produced; never throws.
  virtual ~CNBXMLDomParser();

  // Parses |text|, dropping a leading byte-order mark when |strip_bom| is set. |buffer_id|
  // names the document in the library's messages. Codes 0, 2 and 4; after a failure the parser
  // holds no document.
  void ParseMemory(const MuscleString& buffer_id, const MuscleString& text, bool strip_bom);
  // The document of the last successful parse; a null handle before one or after a failure.
  CNBXMLDomDocument GetDocument() const;

 private:
  NBXMLParser* parser_ = nullptr;  // the XML module's, freed by the destructor
  bool parsed_ = false;
};

#endif  // NIMBRAGENERIC_XML_CNBXMLDOMPARSER_H_
