#include "nimbrageneric/accesscontrol/CNBACAttrBag.h"

#include "nimbrageneric/accesscontrol/CNBACAttrFactory.h"
#include "nimbrageneric/accesscontrol/CNBACAttrString.h"
#include "nimbrageneric/accesscontrol/NBACTrace.h"
#include "nimbrageneric/strings/Stringic.h"

namespace {

constexpr char kClassName[] = "CNBACAttrBag";

bool TraceOn() { return (NBACGetTraceFlags() & kNBACTraceBags) != 0; }

void Trace(const char* label, const MuscleString& text) {
  if (TraceOn()) {
    NBACTraceBags((MuscleString(label) + text).Cstr());
  }
}

bool NameBefore(const MuscleString& a, const MuscleString& b) {
  return Stringic::CompareNoCase(a, b) < 0;
}

bool SameNameNoCase(const MuscleString& a, const MuscleString& b) {
  return Stringic::CompareNoCase(a, b) == 0;
}

}  // namespace

CNBACAttrBag::CNBACAttrBag(const CNBACAttrBag& other) : CNBACBaseAttr(other) {
  for (const auto& child : other.m_Children) {
    Add(child->Clone());
  }
}

CNBACAttrBag& CNBACAttrBag::operator=(const CNBACAttrBag& other) {
  if (this != &other) {
    CNBACAttrBag copy(other);
    CNBACBaseAttr::operator=(copy);
    m_Children.swap(copy.m_Children);
  }
  return *this;
}

CNBACAttrBag::~CNBACAttrBag() = default;

MuscleString CNBACAttrBag::Dump() const {
  MuscleString body;
  for (const auto& child : m_Children) {
    body += child->Dump();
  }
  return NBACDumpBlock(kClassName, body);
}

std::unique_ptr<CNBACBaseAttr> CNBACAttrBag::Clone() const {
  return std::make_unique<CNBACAttrBag>(*this);
}

bool CNBACAttrBag::Match(const CNBACBaseAttr& value) const {
  RequireSameType(value, kClassName);
  const auto* request = dynamic_cast<const CNBACAttrBag*>(&value);
  if (request == nullptr) {
    return m_Children.empty();  // a header of a bag type without values
  }
  // Both sides are sorted by name: one pass over the request's values serves every rule child.
  auto position = request->m_Children.begin();
  const auto end = request->m_Children.end();
  for (const auto& rule : m_Children) {
    Trace("### Checking attribute:\n", rule->Dump());
    while (position != end && NameBefore((*position)->GetName(), rule->GetName())) {
      Trace("### skipping value:\n", (*position)->GetName());
      ++position;
    }
    if (position != end) {
      Trace("### compare value name:\n", (*position)->GetName());
    }
    bool satisfied = false;
    for (auto candidate = position;
         candidate != end && SameNameNoCase((*candidate)->GetName(), rule->GetName());
         ++candidate) {
      satisfied = rule->MatchesValue(**candidate);
      if (TraceOn()) {
        NBACTraceBags((MuscleString("### compare result:") + (satisfied ? "true" : "false") +
                       " value:\n" + (*candidate)->Dump())
                          .Cstr());
      }
      if (satisfied) {
        break;
      }
    }
    if (!satisfied) {
      return false;
    }
  }
  return true;
}

void CNBACAttrBag::Merge(const CNBACBaseAttr* other) {
  if (other == nullptr) {
    return;
  }
  RequireSameType(*other, kClassName);
  const auto* bag = dynamic_cast<const CNBACAttrBag*>(other);
  if (bag == nullptr) {
    return;
  }
  for (const auto& child : bag->m_Children) {
    Trace("### Processing attribute:\n", child->Dump());
    CNBACBaseAttr* own = nullptr;
    for (const auto& candidate : m_Children) {
      if (candidate->GetName().Equals(child->GetName())) {
        own = candidate.get();
        break;
      }
    }
    if (own == nullptr) {
      Add(child->Clone());
      continue;
    }
    Trace("### Merging:\n", own->Dump());
    Trace("### Merging with:\n", child->Dump());
    own->Merge(child.get());
    Trace("### Merging result:\n", own->Dump());
  }
}

void CNBACAttrBag::WriteValueToXml(CNBXMLDomDocument& document, CNBXMLDomNode& element) const {
  for (const auto& child : m_Children) {
    child->ToXml(document, element);
  }
}

void CNBACAttrBag::ReadValueFromXml(const CNBXMLDomNode& element) {
  for (CNBXMLDomNode child = element.GetFirstChild(CNBXMLDomNode::kElement, MuscleString());
       !child.IsNull(); child = child.GetNextSibling(CNBXMLDomNode::kElement, MuscleString())) {
    Add(NBACCreateAttrFromXml(child));
  }
}

void CNBACAttrBag::Add(std::unique_ptr<CNBACBaseAttr> child) {
  m_Children.insert(std::move(child));
}

bool CNBACAttrBag::FindNumber(const MuscleString& name, int64_t* out_value) const {
  for (const auto& child : m_Children) {
    if (child->GetName().Equals(name)) {
      return child->GetNumber(out_value);
    }
  }
  return false;
}

bool CNBACAttrBag::FindString(const MuscleString& name, MuscleString* out_value) const {
  for (const auto& child : m_Children) {
    const auto* text = dynamic_cast<const CNBACAttrString*>(child.get());
    if (text != nullptr && child->GetName().Equals(name)) {
      *out_value = text->GetValue();
      return true;
    }
  }
  return false;
}
