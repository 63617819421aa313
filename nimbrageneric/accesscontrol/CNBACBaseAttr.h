// The base of the access-control attributes: a typed, named value with a comparison operator.
//
// An attribute is read from and written to its XML element: the element's name is its type
// name (NBACVocabulary.def), its "Name" and "Operator" attributes its name and operator, and
// the value is the class's own (a "Value" attribute, or child elements for a bag).
//
// Request values, against which Match tests a rule attribute, have the same shape, so they are
// attributes of the same classes whose operator plays no part: a number or a string value, or a
// bag of values ordered by name.
//
// Failures throw CNBACException (codes in CNBACException.h); a failure of the XML layer passes
// on unchanged as CNBXMLException. Attributes are not synchronised.
#ifndef NIMBRAGENERIC_ACCESSCONTROL_CNBACBASEATTR_H_
#define NIMBRAGENERIC_ACCESSCONTROL_CNBACBASEATTR_H_

#include <cstdint>
#include <memory>

#include "nimbrageneric/accesscontrol/NBACVocabulary.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/xml/CNBXMLDomDocument.h"
#include "nimbrageneric/xml/CNBXMLDomNode.h"

// A dump block: a line of 37 "-", "Object type:" and |class_name|, |body| (whole lines), and the
// line of "-" again.
MuscleString NBACDumpBlock(const char* class_name, const MuscleString& body);

class CNBACBaseAttrHeader {
 public:
  CNBACBaseAttrHeader(int32_t type, const MuscleString& name) : m_Type(type), m_stName(name) {}
  CNBACBaseAttrHeader(const CNBACBaseAttrHeader&) = default;
  CNBACBaseAttrHeader& operator=(const CNBACBaseAttrHeader&) = default;
  virtual ~CNBACBaseAttrHeader();

  // The type codes are equal.
  virtual bool IsSameType(const CNBACBaseAttrHeader& other) const;
  // The names are equal ignoring the case of ASCII letters.
  virtual bool IsSameName(const CNBACBaseAttrHeader& other) const;
  // "m_Type: <type>" and "m_stName: <name>" in a dump block.
  virtual MuscleString Dump() const;

  int32_t GetType() const { return m_Type; }
  const MuscleString& GetName() const { return m_stName; }
  void SetName(const MuscleString& name) { m_stName = name; }

 protected:
  int32_t m_Type;
  MuscleString m_stName;
};

class CNBACBaseAttr;

// Orders attributes by name, ignoring the case of ASCII letters.
struct NBACNameLess {
  bool operator()(const std::unique_ptr<CNBACBaseAttr>& a,
                  const std::unique_ptr<CNBACBaseAttr>& b) const;
};

class CNBACBaseAttr : public CNBACBaseAttrHeader {
 public:
  CNBACBaseAttr(int32_t type, const MuscleString& name, int32_t op)
      : CNBACBaseAttrHeader(type, name), m_Operator(op) {}
  ~CNBACBaseAttr() override;

  // The header's block and "Operator: <code>" in a dump block.
  MuscleString Dump() const override;
  // A new, deep copy of the same class.
  virtual std::unique_ptr<CNBACBaseAttr> Clone() const = 0;
  // Appends this attribute's element, with its value, to |parent|.
  virtual void ToXml(CNBXMLDomDocument& document, CNBXMLDomNode& parent) const;
  // Reads the name and the operator of |element| (code 4 for a missing or unknown operator),
  // then its value.
  virtual void LoadFromXml(const CNBXMLDomNode& element);
  // A number gives its value in |*out_value| and true; other attributes give false and leave
  // |*out_value| alone.
  virtual bool GetNumber(int64_t* out_value) const;
  // Whether |value| (a request value of the same type) satisfies this rule attribute by its
  // operator. Code 0 (code ex: the value's type) for a value of another type.
  virtual bool Match(const CNBACBaseAttr& value) const = 0;
  // Merges |other| (a rule attribute of the same type; null: nothing happens) into this one by
  // this one's operator. Code 0 for another type.
  virtual void Merge(const CNBACBaseAttr* other) = 0;
  // The value into this attribute's own |element|, and back.
  virtual void WriteValueToXml(CNBXMLDomDocument& document, CNBXMLDomNode& element) const = 0;
  virtual void ReadValueFromXml(const CNBXMLDomNode& element) = 0;

  // The same type, the same name ignoring case, and Match.
  bool MatchesValue(const CNBACBaseAttr& value) const;

  int32_t GetOperator() const { return m_Operator; }
  void SetOperator(int32_t op) { m_Operator = op; }

 protected:
  CNBACBaseAttr(const CNBACBaseAttr&) = default;
  CNBACBaseAttr& operator=(const CNBACBaseAttr&) = default;

  // Code 0, raised as |class_name|, unless |other| has this attribute's type.
  void RequireSameType(const CNBACBaseAttrHeader& other, const char* class_name) const;

  int32_t m_Operator;
};

#endif  // NIMBRAGENERIC_ACCESSCONTROL_CNBACBASEATTR_H_
