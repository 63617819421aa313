// IField and Field<T>: a typed reference to one member of a result record that renders the
// member as text for a display type.
//
//   Field<int64_t> field("CreationDate", &file.CreationDate, &context, &file);
//   PrintedText text = field.Print(4, /*raw=*/false, /*oem=*/false);  // "Wed Jan 02 02:03:55 1980"
//
// A field reads its member at the member's own width and hands the formatter a FieldValue
// (dorix/printers/FieldValue.h) that says how many bytes it holds; the display type then
// decides how much of it is read and how. A display type that would read more than the value
// holds (a fingerprint buffer never filled, a vector too short, a field over no member) prints
// the empty text instead of reading past it.
//
// A field owns nothing: the member, the record and the context outlive it, and it lives while
// its creator prints (fields are objects of the creator's own storage, never deleted through
// IField). The name is kept for its creator's sake and never read.
#ifndef DORIX_PRINTERS_FIELD_H_
#define DORIX_PRINTERS_FIELD_H_

#include "dorix/printers/FieldValue.h"
#include "dorix/printers/FormatValue.h"
#include "dorix/printers/PrintedText.h"

class SNBGBase;
struct ExecutionContext;

class IField {
 public:
  // The member's text for |display_type| under the statement's "RAW" and "OEM" modifiers: a new
  // text without quotes, separator or line end (the failure texts of display type 59 end in
  // one). The same member, display type and modifiers give the same text again.
  virtual PrintedText Print(int display_type, bool raw, bool oem) const = 0;
  // The same text appended to |out|, without a text of its own in between.
  virtual void PrintTo(PrintedText& out, int display_type, bool raw, bool oem) const {
    out.append(Print(display_type, raw, oem));
  }

 protected:
  ~IField() = default;
};

template <typename T>
class Field final : public IField {
 public:
  // |value| the member inside |record| (null: a field over a value of the creator's own, such
  // as the current time of "TIME"); |context| the running command's context.
  Field(const char* name, const T* value, const ExecutionContext* context, const SNBGBase* record)
      : name_(name), value_(value), record_(record), context_(context) {}

  PrintedText Print(int display_type, bool raw, bool oem) const override {
    if (value_ == nullptr) {
      return {};
    }
    return PrintMember(display_type, *value_, raw, oem);
  }

  void PrintTo(PrintedText& out, int display_type, bool raw, bool oem) const override {
    if (value_ != nullptr) {
      append_field_value(out, FieldTraits<T>::View(*value_), display_type, raw, oem, record_,
                         context_);
    }
  }

  // The per-type step of Print: the member's value as FieldTraits<T> hands it over.
  PrintedText PrintMember(int display_type, const T& value, bool raw, bool oem) const {
    return FormatValue(FieldTraits<T>::View(value), display_type, raw, oem);
  }

  // The shared formatter; a member of the field because some display types read the field's
  // record (the audit types) or the statement's parameters through its context (83).
  PrintedText FormatValue(const FieldValue& value, int display_type, bool raw, bool oem) const {
    return format_field_value(value, display_type, raw, oem, record_, context_);
  }

  const char* name() const { return name_; }

 private:
  const char* name_;
  const T* value_;
  const SNBGBase* record_;
  const ExecutionContext* context_;
};

#endif  // DORIX_PRINTERS_FIELD_H_
