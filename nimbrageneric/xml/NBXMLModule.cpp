// The XML module: the entry points of NBXMLEntryPoints.h over Xerces-C, built as a module of
// its own (the only code of ours that links the library) and loaded on the XML layer's first
// start. It links nothing of ours: failures leave as NBXMLFailure, texts as UTF-8.
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstring>
#include <string>

#include "nimbrageneric/xml/CNBXMLException.h"
#include "nimbrageneric/xml/NBXMLEntryPoints.h"

namespace {

// The encoding of the local code page.
constexpr char kLocalEncoding[] = "UTF-8";

// A UTF-16 copy of a UTF-8 text for one call into the library. Throws the library's
// XMLException when the text is not valid UTF-8.
class Utf16 {
 public:
  Utf16(const char* text, size_t text_len)
      : utf16_(reinterpret_cast<const XMLByte*>(text_len == 0 ? "" : text), text_len,
               kLocalEncoding) {}
  Utf16(const Utf16&) = delete;
  Utf16& operator=(const Utf16&) = delete;
  const XMLCh* get() const { return utf16_.str(); }

 private:
  xercesc::TranscodeFromStr utf16_;
};

// Hands |text| (null: empty) to |sink| in UTF-8. Throws the library's XMLException.
void PutText(const XMLCh* text, NBXMLTextSink sink, void* context) {
  if (text == nullptr || text[0] == 0) {
    sink(context, "", 0);
    return;
  }
  xercesc::TranscodeToStr local(text, kLocalEncoding);
  sink(context, reinterpret_cast<const char*>(local.str()), local.length());
}

// Copies |text| into |out|, cut at a UTF-8 character boundary to fit with its terminator.
void CopyMessage(const char* text, size_t text_len, char (&out)[NBXMLFailure::kMessageSize]) {
  size_t n = text_len < sizeof out - 1 ? text_len : sizeof out - 1;
  if (n < text_len) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
      --n;
    }
  }
  std::memcpy(out, text, n);
  out[n] = '\0';
}

void SinkToString(void* context, const char* text, size_t text_len) {
  static_cast<std::string*>(context)->assign(text, text_len);
}

// The library's message in UTF-8 into |out|; "?" when it cannot be translated.
void PutMessage(const XMLCh* text, NBXMLFailure* out) {
  std::string local;
  try {
    PutText(text, SinkToString, &local);
  } catch (...) {
    local = "?";
  }
  CopyMessage(local.data(), local.size(), out->message);
}

// Runs |body| and reports the library's exceptions in |out_failure|: XMLException as code 0,
// SAXParseException as code 2, DOMException as code 4, anything else as code 0. Returns 1 when
// |body| ran through.
template <typename Body>
int Guard(NBXMLFailure* out_failure, Body&& body) noexcept {
  try {
    body();
    return 1;
  } catch (const xercesc::SAXParseException& e) {
    out_failure->code = kNBXMLErrSaxParse;
    out_failure->code_ex = static_cast<int32_t>(e.getLineNumber());
    out_failure->column = static_cast<int32_t>(e.getColumnNumber());
    PutMessage(e.getMessage(), out_failure);
  } catch (const xercesc::XMLException& e) {
    out_failure->code = kNBXMLErrXerces;
    out_failure->code_ex = static_cast<int32_t>(e.getCode());
    PutMessage(e.getMessage(), out_failure);
  } catch (const xercesc::DOMException& e) {
    out_failure->code = kNBXMLErrDom;
    out_failure->code_ex = static_cast<int32_t>(e.code);
    PutMessage(e.getMessage(), out_failure);
  } catch (...) {
    static constexpr char kText[] = "the XML library failed";
    out_failure->code = kNBXMLErrXerces;
    out_failure->code_ex = 0;
    CopyMessage(kText, sizeof kText - 1, out_failure->message);
  }
  return 0;
}

// Every problem the scanner reports, warnings included, ends the parse: the handler throws it,
// and the parse reports it as code 2.
class ThrowingErrorHandler : public xercesc::ErrorHandler {
 public:
  void warning(const xercesc::SAXParseException& e) override { throw e; }
  void error(const xercesc::SAXParseException& e) override { throw e; }
  void fatalError(const xercesc::SAXParseException& e) override { throw e; }
  void resetErrors() override {}
};

// The library's parser with the depth bound: every element passes through startElement before
// the tree grows, and through endElement when it closes (empty ones too).
class BoundedDOMParser : public xercesc::XercesDOMParser {
 public:
  explicit BoundedDOMParser(int max_depth)
      : xercesc::XercesDOMParser(nullptr, xercesc::XMLPlatformUtils::fgMemoryManager, nullptr),
        max_depth_(max_depth) {
    // Documents with a type declaration are refused outright: that shuts out internal and
    // external DTDs, the entities they define (the "billion laughs" expansion, external files
    // and URLs) and everything that hangs on them.
    getScanner()->setDisallowDTD(true);
    setValidationScheme(xercesc::XercesDOMParser::Val_Never);
    setCreateEntityReferenceNodes(false);
    setDoXInclude(false);
    setDoSchema(false);
    setLoadSchema(false);
    setLoadExternalDTD(false);
    setDisableDefaultEntityResolution(true);
    setErrorHandler(&handler_);
  }
  ~BoundedDOMParser() override = default;

  void ResetDepth() { depth_ = 0; }
  bool parsed() const { return parsed_; }
  void set_parsed(bool parsed) { parsed_ = parsed; }

  void startElement(const xercesc::XMLElementDecl& decl, const unsigned int url_id,
                    const XMLCh* const prefix, const xercesc::RefVectorOf<xercesc::XMLAttr>& attrs,
                    const XMLSize_t attr_count, const bool is_empty, const bool is_root) override {
    if (depth_ >= max_depth_) {
      const std::string text =
          "The document nests elements deeper than " + std::to_string(max_depth_) + " levels";
      const Utf16 message(text.data(), text.size());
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
  ThrowingErrorHandler handler_;
  int max_depth_;
  int depth_ = 0;
  bool parsed_ = false;
};

BoundedDOMParser* ParserOf(NBXMLParser* parser) { return reinterpret_cast<BoundedDOMParser*>(parser); }
xercesc::DOMDocument* DocumentOf(NBXMLDocument* document) {
  return reinterpret_cast<xercesc::DOMDocument*>(document);
}
xercesc::DOMNode* NodeOf(const NBXMLNode* node) {
  return reinterpret_cast<xercesc::DOMNode*>(const_cast<NBXMLNode*>(node));
}
NBXMLNode* HandleOf(xercesc::DOMNode* node) { return reinterpret_cast<NBXMLNode*>(node); }

int KindOf(const xercesc::DOMNode* node) {
  switch (node->getNodeType()) {
    case xercesc::DOMNode::ELEMENT_NODE:
      return 1;
    case xercesc::DOMNode::TEXT_NODE:
      return 2;
    default:
      return -1;
  }
}

int Start(NBXMLFailure* out_failure) {
  return Guard(out_failure, [] { xercesc::XMLPlatformUtils::Initialize("en_US"); });
}

int Stop(NBXMLFailure* out_failure) {
  return Guard(out_failure, [] { xercesc::XMLPlatformUtils::Terminate(); });
}

NBXMLParser* ParserNew(int max_depth, NBXMLFailure* out_failure) {
  BoundedDOMParser* made = nullptr;
  Guard(out_failure, [&] { made = new BoundedDOMParser(max_depth); });
  return reinterpret_cast<NBXMLParser*>(made);
}

void ParserFree(NBXMLParser* parser) {
  try {
    delete ParserOf(parser);
  } catch (...) {
    // The library failed to release its parser; nothing can be done here.
  }
}

int Parse(NBXMLParser* parser, const char* buffer_id, size_t buffer_id_len, const char* text,
          size_t text_len, NBXMLFailure* out_failure) {
  BoundedDOMParser* own = ParserOf(parser);
  own->set_parsed(false);
  const int ok = Guard(out_failure, [&] {
    const Utf16 id(buffer_id, buffer_id_len);
    const xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), text_len,
                                            id.get(), /*adoptBuffer=*/false);
    own->ResetDepth();
    own->parse(source);
  });
  own->set_parsed(ok == 1);
  return ok;
}

NBXMLDocument* ParserDocument(NBXMLParser* parser) {
  BoundedDOMParser* own = ParserOf(parser);
  return own->parsed() ? reinterpret_cast<NBXMLDocument*>(own->getDocument()) : nullptr;
}

int DocumentElement(NBXMLDocument* document, NBXMLNode** out_node, NBXMLFailure* out_failure) {
  *out_node = nullptr;
  return Guard(out_failure,
               [&] { *out_node = HandleOf(DocumentOf(document)->getDocumentElement()); });
}

int CreateElement(NBXMLDocument* document, const char* tag_name, size_t tag_name_len,
                  NBXMLNode** out_node, NBXMLFailure* out_failure) {
  *out_node = nullptr;
  return Guard(out_failure, [&] {
    const Utf16 wide_name(tag_name, tag_name_len);
    *out_node = HandleOf(DocumentOf(document)->createElement(wide_name.get()));
  });
}

int NodeKind(const NBXMLNode* node) { return KindOf(NodeOf(node)); }

int NodeName(const NBXMLNode* node, NBXMLTextSink sink, void* context,
             NBXMLFailure* out_failure) {
  return Guard(out_failure, [&] { PutText(NodeOf(node)->getNodeName(), sink, context); });
}

NBXMLNode* FirstChild(const NBXMLNode* node) { return HandleOf(NodeOf(node)->getFirstChild()); }

NBXMLNode* NextSibling(const NBXMLNode* node) {
  return HandleOf(NodeOf(node)->getNextSibling());
}

int Search(const NBXMLNode* candidate, int mask, const char* name, size_t name_len,
           NBXMLNode** out_node, NBXMLFailure* out_failure) {
  *out_node = nullptr;
  return Guard(out_failure, [&] {
    const Utf16 wanted(name, name_len);
    for (xercesc::DOMNode* node = NodeOf(candidate); node != nullptr;
         node = node->getNextSibling()) {
      if ((mask & KindOf(node)) != 0 &&
          (name_len == 0 || xercesc::XMLString::equals(node->getNodeName(), wanted.get()))) {
        *out_node = HandleOf(node);
        return;
      }
    }
  });
}

int GetAttribute(const NBXMLNode* element, const char* name, size_t name_len, NBXMLTextSink sink,
                 void* context, NBXMLFailure* out_failure) {
  return Guard(out_failure, [&] {
    const Utf16 wide_name(name, name_len);
    PutText(static_cast<xercesc::DOMElement*>(NodeOf(element))->getAttribute(wide_name.get()),
            sink, context);
  });
}

int SetAttribute(NBXMLNode* element, const char* name, size_t name_len, const char* value,
                 size_t value_len, NBXMLFailure* out_failure) {
  return Guard(out_failure, [&] {
    const Utf16 wide_name(name, name_len);
    const Utf16 wide_value(value, value_len);
    static_cast<xercesc::DOMElement*>(NodeOf(element))
        ->setAttribute(wide_name.get(), wide_value.get());
  });
}

int AppendChild(NBXMLNode* parent, NBXMLNode* child, NBXMLFailure* out_failure) {
  return Guard(out_failure, [&] { NodeOf(parent)->appendChild(NodeOf(child)); });
}

constexpr NBXMLEntryPoints kEntryPoints = {
    kNBXMLEntryPointsVersion,
    sizeof(NBXMLEntryPoints),
    Start,
    Stop,
    ParserNew,
    ParserFree,
    Parse,
    ParserDocument,
    DocumentElement,
    CreateElement,
    NodeKind,
    NodeName,
    FirstChild,
    NextSibling,
    Search,
    GetAttribute,
    SetAttribute,
    AppendChild,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const NBXMLEntryPoints*
NBXMLModuleEntryPoints() {
  return &kEntryPoints;
}
