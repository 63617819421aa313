// NBVOutputFieldReference<MinVersion>: base of the older-version alternatives of a field. A
// reference has no storage and no owning record: it is bound to a main field of its record and
// supplies that field's value for peers older than the main field. The record appends it right
// after its main field (or after a newer alternative of the same main field):
//
//   AddField(m_Options, "Options");                            // 7.00: 4 bytes
//   AddReference(m_Options_3_20SR1, m_Options, "Options_3_20SR1");  // 3.10: 2 bytes
//
// Per decode one field of the group supplies the value: the first in list order that the peer
// supports marks the main field's source with itself; the others then see another source.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDREFERENCE_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDREFERENCE_H_

#include "nimbrageneric/NimbraSedes/NBVOutputFieldVersion.h"

template <const BINVERSIONINFO& MinVersion>
class NBVOutputFieldReference : public NBVOutputFieldVersion<MinVersion> {
 public:
  explicit NBVOutputFieldReference(uint64_t size)
      : NBVOutputFieldVersion<MinVersion>(nullptr, size) {}

  // Only its own mark; the main field resets its own value.
  void Reset() override { this->ClearSource(); }
  bool HasOtherSource() const override {
    return main_ != nullptr && main_->GetSource() != nullptr && main_->GetSource() != this;
  }
  void MarkAsSource() override {
    if (main_ != nullptr) {
      main_->SetSource(this);
    }
  }
  NBVOutputFieldBase* GetReferencedField() const override { return main_; }
  bool IsEqual(const NBVOutputFieldBase& /*other*/) const override { return true; }

  // Stores the main field and copies at most 31 characters of |name| (null leaves the name
  // empty); returns this field, for the record to append.
  virtual NBVOutputFieldReference* Bind(NBVOutputFieldBase* main_field, const char* name) {
    main_ = main_field;
    if (main_field != nullptr) {
      main_field->NoteBoundReference();
    }
    this->SetNamePart(name);
    return this;
  }

 protected:
  NBVOutputFieldBase* GetMainField() const { return main_; }

 private:
  NBVOutputFieldBase* main_ = nullptr;
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDREFERENCE_H_
