#include "nimbrageneric/xml/CNBXMLDomParser.h"

#include <string>

#include "nimbrageneric/xml/NBXMLLib.h"
#include "nimbrageneric/xml/NBXMLSupport.h"

namespace {
constexpr char kClassName[] = "CNBXMLDomParser";
}  // namespace

MuscleString NBXMLStripBom(const MuscleString& text) {
  static constexpr char kBom[] = "\xEF\xBB\xBF";
  return text.StartsWith(kBom) ? text.Substring(3) : text;
}

CNBXMLDomParser::CNBXMLDomParser() {
  NBXMLLibEnsureStarted();
  const NBXMLEntryPoints& api = nbxml::Api(kClassName);
  nbxml::Check(kClassName, [&](NBXMLFailure* failure) {
    parser_ = api.parser_new(kMaxElementDepth, failure);
    return parser_ != nullptr ? 1 : 0;
  });
}

CNBXMLDomParser::~CNBXMLDomParser() {
  if (parser_ != nullptr) {
    nbxml::Api(kClassName).parser_free(parser_);  // loaded: the parser came from it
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
  const NBXMLEntryPoints& api = nbxml::Api(kClassName);
  nbxml::Check(kClassName, [&](NBXMLFailure* failure) {
    return api.parse(parser_, buffer_id.Cstr(), buffer_id.Length(), copy.Cstr(), copy.Length(),
                     failure);
  });
  parsed_ = true;
}

CNBXMLDomDocument CNBXMLDomParser::GetDocument() const {
  return CNBXMLDomDocument(parsed_ ? nbxml::Api(kClassName).parser_document(parser_) : nullptr);
}
