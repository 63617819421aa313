// CustomMaterial: a material whose value is given from outside (the stored application id,
// user name or path, the salt), under a given name.
//
//   builder.AddMaterial(new CustomMaterial(salt, "AdditionalInformation"));
//
// Both texts are held in wiping strings and never change.
#ifndef NIMBRAGENERIC_CUSTOMMATERIAL_H_
#define NIMBRAGENERIC_CUSTOMMATERIAL_H_

#include "nimbrageneric/credfiles/IMaterial.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/destructablestring.h"

class CustomMaterial : public IMaterial {
 public:
  CustomMaterial(const MuscleString& value, const char* name) : m_value(value), m_name(name) {}

  // Copies the value; returns 0.
  int GetValue(destructablestring& out_value) override {
    out_value = m_value;
    return 0;
  }
  destructablestring GetName() const override { return m_name; }

 private:
  destructablestring m_value;
  destructablestring m_name;
};

#endif  // NIMBRAGENERIC_CUSTOMMATERIAL_H_
