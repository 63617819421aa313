#include "nimbrageneric/xml/CNBXMLDomParser.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <string>

#include "nimbrageneric/xml/NBXMLLib.h"
#include "nimbrageneric/xml/NBXMLSupport.h"

namespace {
constexpr char kClassName[] = "CNBXMLDomParser";
}  // namespace

// Every problem the scanner reports, warnings included, ends the parse: the handler throws it,
// and ParseMemory turns it into code 2.
class CNBXMLErrorHandler : public xercesc::ErrorHandler {
 public:
  void warning(const xercesc::SAXParseException& e) override { throw e; }
  void error(const xercesc::SAXParseException& e) override { throw e; }
  void fatalError(const xercesc::SAXParseException& e) override { throw e; }
  void resetErrors() override {}
};

// The library's parser with the depth bound: every element passes through startElement before
// the tree grows, and through endElement when it closes (empty ones too).
class NBXercesDOMParser : public xercesc::XercesDOMParser {
 public:
  NBXercesDOMParser() : xercesc::XercesDOMParser(nullptr, xercesc::XMLPlatformUtils::fgMemoryManager,
                                                 nullptr) {
    // Documents with a type declaration are refused outright: that shuts out internal and
    // external DTDs, the entities they define (the "billion laughs" expansion, external files
    // and URLs) and everything that hangs on them.
    getScanner()->setDisallowDTD(true);
  }
  ~NBXercesDOMParser() override = default;

  void ResetDepth() { depth_ = 0; }

  void startElement(const xercesc::XMLElementDecl& decl, const unsigned int url_id,
                    const XMLCh* const prefix, const xercesc::RefVectorOf<xercesc::XMLAttr>& attrs,
                    const XMLSize_t attr_count, const bool is_empty, const bool is_root) override {
    if (depth_ >= CNBXMLDomParser::kMaxElementDepth) {
      const std::string text = "The document nests elements deeper than " +
                               std::to_string(CNBXMLDomParser::kMaxElementDepth) + " levels";
      const nbxml::Utf16 message(MuscleString(text.c_str()));
      throw xercesc::SAXParseException(message.get(), *getScanner()->getLocator());
    }
    ++depth_;
    // For an empty element the base class calls endElement itself, which brings the depth back.
    xercesc::XercesDOMParser::startElement(decl, url_id, prefix, attrs, attr_count, is_empty,
                                           is_root);
  }

  void endElement(const xercesc::XMLElementDecl& decl, const unsigned int url_id,
                  const bool is_root, const XMLCh* const prefix) override {
    xercesc::XercesDOMParser::endElement(decl, url_id, is_root, prefix);
    --depth_;
  }

 private:
  int depth_ = 0;
};

MuscleString NBXMLStripBom(const MuscleString& text) {
  static constexpr char kBom[] = "\xEF\xBB\xBF";
  return text.StartsWith(kBom) ? text.Substring(3) : text;
}

CNBXMLDomParser::CNBXMLDomParser() {
  NBXMLLibEnsureStarted();
  nbxml::Guard(kClassName, [&] {
    handler_ = std::make_unique<CNBXMLErrorHandler>();
    parser_.reset(new NBXercesDOMParser());
    parser_->setValidationScheme(xercesc::XercesDOMParser::Val_Never);
    parser_->setCreateEntityReferenceNodes(false);
    parser_->setDoXInclude(false);
    parser_->setDoSchema(false);
    parser_->setLoadSchema(false);
    parser_->setLoadExternalDTD(false);
    parser_->setDisableDefaultEntityResolution(true);
    parser_->setErrorHandler(handler_.get());
  });
}

CNBXMLDomParser::~CNBXMLDomParser() {
  try {
    parser_.reset();
  } catch (...) {
    // The library failed to release its parser; nothing can be done in a destructor.
  }
}

void CNBXMLDomParser::ParseMemory(const MuscleString& buffer_id, const MuscleString& text,
                                  bool strip_bom) {
  parsed_ = false;
  const MuscleString copy = strip_bom ? NBXMLStripBom(text) : text;
  if (copy.Length() > kMaxDocumentBytes) {
    const std::string reason = "The document is larger than " +
                               std::to_string(kMaxDocumentBytes) + " bytes";
    NBXML_RAISE(kClassName, kNBXMLErrSaxParse, 0, reason.c_str(), 0, 0);
  }
  nbxml::Guard(kClassName, [&] {
    const nbxml::Utf16 id(buffer_id);
    const xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(copy.Cstr()),
                                            copy.Length(), id.get(), /*adoptBuffer=*/false);
    parser_->ResetDepth();
    parser_->parse(source);
  });
  parsed_ = true;
}

CNBXMLDomDocument CNBXMLDomParser::GetDocument() const {
  return CNBXMLDomDocument(parsed_ ? parser_->getDocument() : nullptr);
}
