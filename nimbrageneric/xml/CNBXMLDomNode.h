// CNBXMLDomNode: a non-owning handle on a node of a parsed document.
//
//   CNBXMLDomNode bag = root.GetFirstChild(CNBXMLDomNode::kElement, "");
//   for (; !bag.IsNull(); bag = bag.GetNextSibling(CNBXMLDomNode::kElement, "")) {
//     MuscleString name = bag.GetAttribute("Name");   // "" when absent
//   }
//
// A handle may be null (IsNull). Copies share the node. The node belongs to its document, which
// belongs to the parser that made it: a handle is valid only while that parser lives and until
// it parses again. Names and values are local-code-page texts. Failures throw CNBXMLException
// with the class name "CNBXMLDomNode": code 0 when the library fails (a text that is not valid
// in the local code page among them), 3 for an element operation on a node that is not an
// element (checked before any conversion or library call), 4 when the DOM refuses a change.
#ifndef NIMBRAGENERIC_XML_CNBXMLDOMNODE_H_
#define NIMBRAGENERIC_XML_CNBXMLDOMNODE_H_

#include "nimbrageneric/strings/MuscleString.h"

struct NBXMLNode;

class CNBXMLDomNode {
 public:
  // The kinds a node reports, and the masks of the child and sibling searches: a node passes a
  // search when (mask & kind) != 0. kOther has every bit set, so comments, processing
  // instructions, CDATA sections and the like pass every non-zero mask.
  static constexpr int kElement = 1;
  static constexpr int kText = 2;
  static constexpr int kOther = -1;

  CNBXMLDomNode() = default;
  explicit CNBXMLDomNode(NBXMLNode* node) : node_(node) {}
  CNBXMLDomNode(const CNBXMLDomNode&) = default;
  CNBXMLDomNode& operator=(const CNBXMLDomNode&) = default;
  virtual ~CNBXMLDomNode();

  bool IsNull() const { return node_ == nullptr; }
  // kElement, kText or kOther (kOther for a null handle too).
  int GetNodeType() const;
  // The name as written ("#text", "#comment" for those kinds); empty for a null handle.
  MuscleString GetNodeName() const;
  // The attribute's value; empty when the element has none of that name.
  MuscleString GetAttribute(const MuscleString& name) const;
  // Sets or replaces the attribute.
  void SetAttribute(const MuscleString& name, const MuscleString& value);
  // The first child (the first following sibling) that passes |mask| and, unless |name| is
  // empty, whose name equals |name| exactly; a null handle when none does.
  CNBXMLDomNode GetFirstChild(int mask, const MuscleString& name) const;
  CNBXMLDomNode GetNextSibling(int mask, const MuscleString& name) const;
  // Appends |child| (a node of the same document) as the last child. Code 3 when either handle
  // is null.
  void AppendChild(const CNBXMLDomNode& child);

  // The XML module's handle of the node (NBXMLEntryPoints.h); null for a null handle.
  NBXMLNode* GetNode() const { return node_; }

 private:
  NBXMLNode* node_ = nullptr;
};

#endif  // NIMBRAGENERIC_XML_CNBXMLDOMNODE_H_
