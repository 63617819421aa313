// The operators and attribute types of access-control rules (NBACVocabulary.def), and their
// names. Lookups of names are exact, case included ("EQ" is not an operator). Failures throw
// CNBACException with the class name "STATIC".
#ifndef NIMBRAGENERIC_ACCESSCONTROL_NBACVOCABULARY_H_
#define NIMBRAGENERIC_ACCESSCONTROL_NBACVOCABULARY_H_

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"

enum NBACOperator : int32_t {
#define NBAC_OPERATOR(CODE, ENUM, NAME) ENUM = CODE,
#include "nimbrageneric/accesscontrol/NBACVocabulary.def"
};

enum NBACType : int32_t {
#define NBAC_TYPE(CODE, ENUM, NAME) ENUM = CODE,
#include "nimbrageneric/accesscontrol/NBACVocabulary.def"
};

// The code of an operator name; code 4 "Invalid XML data (code: Invalid operator)" for any
// other text, the empty one included.
int32_t NBACOperatorCode(const MuscleString& name);
// The name of an operator code; code 4 with the same reason for a code not in the table.
const char* NBACOperatorName(int32_t code);
// The type code of an element name; code 5 "Invalid XML element type (code: <name>)" for any
// other name.
int32_t NBACTypeCode(const MuscleString& name);
// The element name of a type code; code 4 "Invalid XML data (code: Invalid type)" for a code not
// in the table.
const char* NBACTypeName(int32_t code);

#endif  // NIMBRAGENERIC_ACCESSCONTROL_NBACVOCABULARY_H_
