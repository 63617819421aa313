// The table of entry points of the XML module: what the XML wrappers (CNBXMLDomParser,
// CNBXMLDomDocument, CNBXMLDomNode, NBXMLLib) call to reach Xerces-C.
//
// Xerces-C and the libraries behind it (libcurl and its chain of some 25, for network resources
// that our parser never fetches) are a third of a process's loading time, and most sessions parse
// no document. So the library is linked only into the module (NBXMLModule.cpp), which the first
// start of the XML layer loads (NBXMLLib.cpp); the wrappers link nothing of Xerces-C.
//
// Only plain types cross: texts are UTF-8 with their lengths, handles are the library's own
// objects seen as opaque pointers, and no exception leaves an entry point. An entry point that
// can fail returns 1 on success and 0 on failure, with |out_failure| filled in.
#ifndef NIMBRAGENERIC_XML_NBXMLENTRYPOINTS_H_
#define NIMBRAGENERIC_XML_NBXMLENTRYPOINTS_H_

#include <cstddef>
#include <cstdint>

// Opaque handles: the library's parser, document and node.
struct NBXMLParser;
struct NBXMLDocument;
struct NBXMLNode;

// What failed, in the terms of CNBXMLException: |code| is kNBXMLErrXerces (|code_ex| the
// library's error code), kNBXMLErrSaxParse (|code_ex| the line, |column| the column) or
// kNBXMLErrDom (|code_ex| the DOM's code); |message| is the library's text in UTF-8, cut at a
// character boundary, NUL-terminated.
struct NBXMLFailure {
  static constexpr size_t kMessageSize = 1024;
  int32_t code = 0;
  int32_t code_ex = 0;
  int32_t column = 0;
  char message[kMessageSize] = {};
};

// Receives a text from the library (UTF-8, |text_len| bytes, not terminated); |context| is the
// caller's. It may throw: the entry point then reports a library failure.
using NBXMLTextSink = void (*)(void* context, const char* text, size_t text_len);

// Bumped whenever the table changes, so that a module of another build is refused.
inline constexpr uint32_t kNBXMLEntryPointsVersion = 1;

struct NBXMLEntryPoints {
  uint32_t version;  // kNBXMLEntryPointsVersion of the module's build
  uint32_t size;     // sizeof(NBXMLEntryPoints) of the module's build

  // Starts and stops the library's platform (the locale "en_US", its own message directory,
  // panic handler and memory manager).
  int (*start)(NBXMLFailure* out_failure);
  int (*stop)(NBXMLFailure* out_failure);

  // A parser locked down for documents from outside (see CNBXMLDomParser.h) that refuses
  // elements nested deeper than |max_depth|; null on failure. parser_free never fails and takes
  // the documents and nodes of the parser with it.
  NBXMLParser* (*parser_new)(int max_depth, NBXMLFailure* out_failure);
  void (*parser_free)(NBXMLParser* parser);
  // Parses |text|, naming it |buffer_id| in the library's messages.
  int (*parse)(NBXMLParser* parser, const char* buffer_id, size_t buffer_id_len, const char* text,
               size_t text_len, NBXMLFailure* out_failure);
  // The document of the parser's last parse (null when there is none).
  NBXMLDocument* (*parser_document)(NBXMLParser* parser);

  // The root element (null when there is none); a new element, not yet attached.
  int (*document_element)(NBXMLDocument* document, NBXMLNode** out_node,
                          NBXMLFailure* out_failure);
  int (*create_element)(NBXMLDocument* document, const char* tag_name, size_t tag_name_len,
                        NBXMLNode** out_node, NBXMLFailure* out_failure);

  // 1 for an element, 2 for a text, -1 for any other kind (CNBXMLDomNode's kinds).
  int (*node_kind)(const NBXMLNode* node);
  int (*node_name)(const NBXMLNode* node, NBXMLTextSink sink, void* context,
                   NBXMLFailure* out_failure);
  // |node|'s first child and next sibling, unfiltered (null when none).
  NBXMLNode* (*first_child)(const NBXMLNode* node);
  NBXMLNode* (*next_sibling)(const NBXMLNode* node);
  // |candidate| or the first of its following siblings whose kind passes |mask| and, unless
  // |name_len| is 0, whose name is |name|; null when none does.
  int (*search)(const NBXMLNode* candidate, int mask, const char* name, size_t name_len,
                NBXMLNode** out_node, NBXMLFailure* out_failure);
  // The element's attribute (an empty text when absent), and its setting. |element| must be an
  // element.
  int (*get_attribute)(const NBXMLNode* element, const char* name, size_t name_len,
                       NBXMLTextSink sink, void* context, NBXMLFailure* out_failure);
  int (*set_attribute)(NBXMLNode* element, const char* name, size_t name_len, const char* value,
                       size_t value_len, NBXMLFailure* out_failure);
  int (*append_child)(NBXMLNode* parent, NBXMLNode* child, NBXMLFailure* out_failure);
};

// The one symbol the module exports: its table, static storage.
extern "C" const NBXMLEntryPoints* NBXMLModuleEntryPoints();
inline constexpr char kNBXMLModuleEntryPointsSymbol[] = "NBXMLModuleEntryPoints";

#endif  // NIMBRAGENERIC_XML_NBXMLENTRYPOINTS_H_
