// IPrintableSNBG and the printer frame: how every result printer turns a record into the text
// of a command's reply, and FieldMapPrinter, which does the same for fields an executor builds.
//
//   PrintableSNBGSafesList printer(result, entry.name, entry, context);  // prints here
//   put_printed_output(context, printer);                                // the reply's output
//
// A printer registers one value field per member of its record under the member's key (the
// first registration of a key wins), writes one line per element of its element lists, and then
// walks the statement's requested output names in order: each name that the command's output
// slots map to a registered key prints that member with the slot's display type, in double
// quotes under "ENCLOSE", followed by "," (ENCLOSE) or " " unless it is the last requested name.
// A value stays one field of one line whatever it holds: under ENCLOSE its double quotes are
// doubled, and its control bytes (a line end too) and bytes that are not UTF-8 are written
// escaped ("\x0A"), except in a secret output (a password the command exists to print), whose
// bytes are kept. The walk writes no line end; every element line ends with one. The printer classes are one
// definition each in dorix/printers/Printers.def.
//
// Printers read the record, the command entry and the context and change none of them; they run
// on the thread that executes the statement and share nothing.
#ifndef DORIX_PRINTERS_PRINTABLESNBG_H_
#define DORIX_PRINTERS_PRINTABLESNBG_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dorix/CommandTable.h"
#include "dorix/ExecutionContext.h"
#include "dorix/printers/Field.h"
#include "dorix/printers/PrintedText.h"

class IPrintableSNBG {
 public:
  // A copy of everything printed; the same text on every call.
  virtual PrintedText Str() const = 0;

 protected:
  ~IPrintableSNBG() = default;
};

// Member name (compared byte for byte) to the field that reads it. The fields belong to whoever
// built them and must outlive every print from the map; so must the names, which are the
// printers' string literals: a printer registers some twenty members for each element of a
// list, and the map keeps views of them rather than a string of each.
using FieldMap = std::map<std::string_view, const IField*>;

// The fields a printer registered, by member name, in the order of registration; the first
// registration of a name wins. A printer registers some twenty members for each element of a
// list: they are kept in the printer itself (past kInline, in a vector), not in a node each, and
// found by a walk, which for so few names costs less than a tree's allocations.
class RegisteredFields {
 public:
  static constexpr size_t kInline = 48;

  // Enters |field| under |key| (whose text must outlive the fields).
  void Add(std::string_view key, const IField* field) {
    if (count_ < kInline) [[likely]] {
      inline_[count_++] = Entry{key.data(), key.size(), field};
    } else {
      AddMore(key, field);
    }
  }
  // The first field entered under |key|, or null.
  const IField* Find(std::string_view key) const;
  // The place of that field among the entries (kNone: there is none), and the field at a place.
  static constexpr size_t kNone = static_cast<size_t>(-1);
  size_t IndexOf(std::string_view key) const;
  const IField* At(size_t index) const {
    return index < kInline ? inline_[index].field : more_[index - kInline].field;
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear() {
    count_ = 0;
    more_.clear();
  }

 private:
  // Plain members without initialisers: a printer is made for every element of a list, and its
  // entries are written as they are registered, never all at once.
  struct Entry {
    const char* key_chars;
    size_t key_size;
    std::string_view key() const { return std::string_view(key_chars, key_size); }
    const IField* field;
  };
  void AddMore(std::string_view key, const IField* field);

  Entry inline_[kInline];
  size_t count_ = 0;  // entries in inline_, then in more_
  std::vector<Entry> more_;
};

// The slot through which each requested output name prints, found once for all the element
// printers that one list printer builds: they print the same names of the same entry, and
// finding a name's slot is a walk over the entry's slots. A scope makes its plan the thread's
// current one while it lives; a printer uses the current plan when it was made for its own
// entry and names, and walks the slots itself otherwise.
struct OutputSlotPlan {
  const CommandTableEntry* entry = nullptr;
  const OutputNameList* names = nullptr;
  const CommandOutputSlot* slot_of[kMaxOutputNames] = {};  // null: the name prints nothing
  std::string_view member_of[kMaxOutputNames] = {};       // the slot's member name
  // Where each name's field is among the registrations of the element printers of one class
  // (|fields_of|, with |field_count| registrations): a generated printer registers its fields
  // in the same order for every element, so the first element's places hold for the others.
  mutable const void* fields_of = nullptr;
  mutable size_t field_count = 0;
  mutable size_t field_at[kMaxOutputNames] = {};
  const OutputSlotPlan* outer = nullptr;
};

class OutputSlotPlanScope {
 public:
  OutputSlotPlanScope(const CommandTableEntry& entry, const ExecutionContext& context);
  ~OutputSlotPlanScope();
  OutputSlotPlanScope(const OutputSlotPlanScope&) = delete;
  OutputSlotPlanScope& operator=(const OutputSlotPlanScope&) = delete;

 private:
  OutputSlotPlan plan_;
};

// Appends the line of |element| to |out|: what ElementPrinter prints of it under |command_name|,
// |entry| and |context|, then "\n", or nothing when it prints nothing. The printer writes
// straight into |out|; should it fail, |out| is cut back to what it held before.
template <typename ElementPrinter>
void append_element_line(PrintedText& out, const typename ElementPrinter::Record& element,
                         const std::string& command_name, const CommandTableEntry& entry,
                         const ExecutionContext& context) {
  const size_t start = out.size();
  try {
    const ElementPrinter printer(element, command_name, entry, context, &out);
  } catch (...) {
    out.resize(start);  // the cut bytes stay in the block, which is wiped when it goes back
    throw;
  }
  if (out.size() != start) {
    out += '\n';
  }
}

// The members and steps that every printer shares.
class PrinterFrame : public IPrintableSNBG {
 public:
  // |into|: the text of an enclosing list, to which the printer appends what it prints instead
  // of keeping a text of its own (an element line is then built once, where the list's text
  // grows); it must outlive the printer. Null: the printer keeps its own text.
  PrinterFrame(const CommandTableEntry& entry, const ExecutionContext& context,
               PrintedText* into = nullptr)
      : command_entry_(&entry),
        context_(&context),
        out_(into != nullptr ? into : &text_),
        start_(out_->size()) {}
  // A printer's text may be another's: never copied.
  PrinterFrame(const PrinterFrame&) = delete;
  PrinterFrame& operator=(const PrinterFrame&) = delete;

  PrintedText Str() const override {
    const std::string_view text = View();
    return PrintedText(text.data(), text.size());
  }
  // What was printed, without a copy; valid while the printer lives (and, for a printer that
  // appends to a list's text, while that text is not changed).
  std::string_view View() const {
    return std::string_view(out_->data() + start_, out_->size() - start_);
  }

 protected:
  // Enters |field| under |key| unless the key is registered already. |key| is a string literal
  // (or lives as long as the printer).
  void RegisterField(std::string_view key, const IField* field) {
    fields_.Add(key, field);  // an earlier registration of the key stays the one found
  }
  // Names the printer's class by an address of its own: a printer that registers the same keys
  // in the same order for every record, with no registration left out or added, may then find
  // its fields through the places the slot plan keeps for its class.
  void SetRegistrationClass(const void* tag) { registration_class_ = tag; }
  // Builds the printer of each element of |list| in turn with the same command name, entry and
  // context, and writes its text followed by "\n" when the text is not empty. One element
  // printer exists at a time.
  template <typename ElementPrinter, typename Element>
  void PrintElementLines(const std::vector<Element*>& list, const std::string& command_name) {
    const OutputSlotPlanScope plan(*command_entry_, *context_);
    for (const Element* element : list) {
      if (element == nullptr) {
        continue;  // the lists hold no empty entries; never print through one
      }
      append_element_line<ElementPrinter>(*out_, *element, command_name, *command_entry_,
                                          *context_);
    }
  }
  // The output walk over the requested names, against |fields|.
  void PrintRequestedOutputs(const FieldMap& fields);
  void PrintRequestedOutputs(const RegisteredFields& fields);
  // The walk over the registered fields; nothing when none is registered, so list printers and
  // printers without members add nothing after their lines.
  void PrintRegisteredOutputs();
  // The fields point into the constructor's storage: forgotten before it returns.
  void ForgetFields() { fields_.clear(); }

  const CommandTableEntry& command_entry() const { return *command_entry_; }
  const ExecutionContext& context() const { return *context_; }

 private:
  // The walk, with |find| (the requested name's number and its member name to its field, or
  // null) over the fields.
  template <typename Find>
  void PrintRequestedOutputsWith(Find&& find);

  RegisteredFields fields_;
  const void* registration_class_ = nullptr;
  const CommandTableEntry* command_entry_;
  const ExecutionContext* context_;
  PrintedText text_;   // what the printer prints, unless it appends to a list's text
  PrintedText* out_;   // where it appends: text_ or the list's text
  size_t start_;       // where its own text begins in *out_
};

// Prints the fields of a map that an executor builds over values of its own (the current time of
// "TIME", the certificates of "CTLLIST"), with the rules of every printer; no line end.
class FieldMapPrinter final : public PrinterFrame {
 public:
  // |fields| is copied; the fields it points to must live until the constructor returns.
  FieldMapPrinter(FieldMap fields, const std::string& command_name, const CommandTableEntry& entry,
                  const ExecutionContext& context);
};

// Makes the printer's text the output of the statement's reply (put_output_text), copied
// straight into the reply's wiping buffer (from the printer's own text for a PrinterFrame).
void put_printed_output(ExecutionContext& context, const IPrintableSNBG& printer);
void put_printed_output(ExecutionContext& context, const PrinterFrame& printer);

#endif  // DORIX_PRINTERS_PRINTABLESNBG_H_
