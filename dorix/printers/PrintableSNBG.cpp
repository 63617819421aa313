#include "dorix/printers/PrintableSNBG.h"

#include <algorithm>
#include <cstring>

#include "dorix/ExecutorFrame.h"
#include "dorix/MessageText.h"
#include "dorix/OutputNameList.h"

void RegisteredFields::AddMore(std::string_view key, const IField* field) {
  more_.push_back(Entry{key.data(), key.size(), field});
  ++count_;
}

namespace {

// Equal names; the size and the first character rule out most names before a comparison of
// their bytes (a walk compares some ten names for each one printed).
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || a[0] == b[0]) && a == b;
}

}  // namespace

size_t RegisteredFields::IndexOf(std::string_view key) const {
  const size_t in_place = std::min(count_, kInline);
  for (size_t i = 0; i < in_place; ++i) {
    if (SameName(inline_[i].key(), key)) {
      return i;
    }
  }
  for (size_t i = 0; i < more_.size(); ++i) {
    if (SameName(more_[i].key(), key)) {
      return kInline + i;
    }
  }
  return kNone;
}

const IField* RegisteredFields::Find(std::string_view key) const {
  const size_t index = IndexOf(key);
  return index == kNone ? nullptr : At(index);
}

void PrinterFrame::PrintRegisteredOutputs() {
  if (!fields_.empty()) {
    PrintRequestedOutputs(fields_);
  }
}

namespace {

thread_local const OutputSlotPlan* t_slotPlan = nullptr;

// A name whose field's place is not looked up yet under the current class.
constexpr size_t kPlaceUnknown = static_cast<size_t>(-2);
static_assert(kPlaceUnknown != RegisteredFields::kNone, "an unknown place is not a missing field");

// The first slot of |entry| whose output name is |name|, or null.
const CommandOutputSlot* FindSlot(const CommandTableEntry& entry, const char* name) {
  const int slot_count = std::min(entry.output_count, kMaxCommandOutputs);
  for (int s = 0; s < slot_count; ++s) {
    // Both are zero-terminated within their 40 bytes; the first equal slot decides. Most slots
    // differ in their first character already.
    if (entry.outputs[s].output_name[0] != name[0]) {
      continue;
    }
    if (std::strncmp(entry.outputs[s].output_name, name, sizeof entry.outputs[s].output_name) ==
        0) {
      return &entry.outputs[s];
    }
  }
  return nullptr;
}

// The member a slot prints (zero-terminated within its field, or filling it).
std::string_view MemberName(const CommandOutputSlot& slot) {
  return std::string_view(slot.member_name, strnlen(slot.member_name, sizeof slot.member_name));
}

// Whether the value printed from |start| to the end of |text| holds a byte that KeepValueInItsField
// changes: a control byte, a byte beyond ASCII (which may not be part of well-formed UTF-8), or a
// double quote under ENCLOSE.
bool NeedsConfining(const PrintedText& text, size_t start, bool enclose) {
  for (size_t i = start; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte >= 0x7F || (enclose && byte == '"')) {
      return true;
    }
  }
  return false;
}

// Makes the value printed from |start| to the end of |text| one field of one line, whatever the
// vault stored in it: a line end, another control byte or a byte that is not part of UTF-8 is
// written escaped, as a name in a message on a terminal is (\x0A), and under ENCLOSE a double
// quote is doubled (the CSV rule), so that no stored value adds a field or a record. A secret
// (the password a statement exists to print) keeps its bytes: only its quotes are doubled.
void KeepValueInItsField(PrintedText& text, size_t start, bool enclose, bool secret) {
  if (!NeedsConfining(text, start, enclose)) {
    return;
  }
  const PrintedText value(text, start);  // wiped when it goes: the value may be a password
  text.resize(start);
  const auto put = [&](std::string_view piece) {
    if (!enclose) {
      text.append(piece);
      return;
    }
    for (const char c : piece) {
      text += c;
      if (c == '"') {
        text += '"';
      }
    }
  };
  if (secret) {
    put(value);
  } else {
    write_printable(value, /*keep_line_ends=*/false, put);
  }
}

}  // namespace

OutputSlotPlanScope::OutputSlotPlanScope(const CommandTableEntry& entry,
                                         const ExecutionContext& context) {
  plan_.entry = &entry;
  plan_.names = context.outputs;
  if (plan_.names != nullptr) {
    const int count = std::min(plan_.names->count, kMaxOutputNames);
    for (int i = 0; i < count; ++i) {
      plan_.slot_of[i] = FindSlot(entry, plan_.names->names[i]);
      if (plan_.slot_of[i] != nullptr) {
        plan_.member_of[i] = MemberName(*plan_.slot_of[i]);
      }
    }
  }
  plan_.outer = t_slotPlan;
  t_slotPlan = &plan_;
}

OutputSlotPlanScope::~OutputSlotPlanScope() { t_slotPlan = plan_.outer; }

void PrinterFrame::PrintRequestedOutputs(const FieldMap& fields) {
  PrintRequestedOutputsWith([&](int, std::string_view name) -> const IField* {
    const auto found = fields.find(name);
    return found == fields.end() ? nullptr : found->second;
  });
}

void PrinterFrame::PrintRequestedOutputs(const RegisteredFields& fields) {
  const OutputSlotPlan* plan = t_slotPlan;
  if (registration_class_ == nullptr || plan == nullptr || plan->entry != command_entry_ ||
      plan->names != context_->outputs) {
    PrintRequestedOutputsWith([&](int, std::string_view name) { return fields.Find(name); });
    return;
  }
  if (plan->fields_of != registration_class_ || plan->field_count != fields.size()) {
    // The first element of its class under this plan: its places are found as it prints.
    plan->fields_of = registration_class_;
    plan->field_count = fields.size();
    std::fill(std::begin(plan->field_at), std::end(plan->field_at), kPlaceUnknown);
  }
  PrintRequestedOutputsWith([&](int i, std::string_view name) -> const IField* {
    size_t& at = plan->field_at[i];
    if (at == kPlaceUnknown) {
      at = fields.IndexOf(name);
    }
    return at == RegisteredFields::kNone ? nullptr : fields.At(at);
  });
}

template <typename Find>
void PrinterFrame::PrintRequestedOutputsWith(Find&& find) {
  const OutputNameList* requested = context_->outputs;
  if (requested == nullptr) {
    return;
  }
  const bool enclose = context_->enclose != 0;
  const bool raw = context_->raw != 0;
  const bool oem = context_->oem != 0;
  const char separator = enclose ? ',' : ' ';
  PrintedText& text = *out_;
  const int count = std::min(requested->count, kMaxOutputNames);
  // Room for a short value of each name at once, rather than growing (and wiping) step by step.
  text.reserve(text.size() + 24 * static_cast<size_t>(std::max(count, 0)));
  // Printers change neither the entry nor the names, so a plan made for both still holds.
  const OutputSlotPlan* plan = t_slotPlan != nullptr && t_slotPlan->entry == command_entry_ &&
                                       t_slotPlan->names == requested
                                   ? t_slotPlan
                                   : nullptr;
  for (int i = 0; i < count; ++i) {
    const CommandOutputSlot* slot =
        plan != nullptr ? plan->slot_of[i] : FindSlot(*command_entry_, requested->names[i]);
    if (slot == nullptr) {
      continue;
    }
    const IField* field = find(i, plan != nullptr ? plan->member_of[i] : MemberName(*slot));
    if (field == nullptr) {
      continue;
    }
    if (enclose) {
      text += '"';
    }
    const size_t value_start = text.size();
    field->PrintTo(text, slot->display_type, raw, oem);
    KeepValueInItsField(text, value_start, enclose, is_secret_parameter_name(slot->output_name));
    if (enclose) {
      text += '"';
    }
    // The separator belongs to the value: it follows every value but that of the last
    // requested name, whether or not anything prints after it.
    if (i + 1 < count) {
      text += separator;
    }
  }
}

FieldMapPrinter::FieldMapPrinter(FieldMap fields, const std::string& command_name,
                                 const CommandTableEntry& entry, const ExecutionContext& context)
    : PrinterFrame(entry, context) {
  (void)command_name;
  PrintRequestedOutputs(fields);
  fields.clear();
}

void put_printed_output(ExecutionContext& context, const IPrintableSNBG& printer) {
  const PrintedText text = printer.Str();
  put_output_text(context, std::string_view(text.data(), text.size()));
}

void put_printed_output(ExecutionContext& context, const PrinterFrame& printer) {
  put_output_text(context, printer.View());
}
