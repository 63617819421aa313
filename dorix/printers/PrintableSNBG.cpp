#include "dorix/printers/PrintableSNBG.h"

#include <algorithm>
#include <cstring>

#include "dorix/ExecutorFrame.h"
#include "dorix/OutputNameList.h"

void PrinterFrame::RegisterField(const char* key, const IField* field) {
  fields_.emplace(key, field);  // leaves an earlier registration of the key in place
}

void PrinterFrame::WriteElementLine(const PrinterFrame& element) {
  // The element's own text, appended where the list's text grows: no copy in between.
  const std::string_view line = element.View();
  if (!line.empty()) {
    text_.append(line);
    text_ += '\n';
  }
}

void PrinterFrame::PrintRegisteredOutputs() {
  if (!fields_.empty()) {
    PrintRequestedOutputs(fields_);
  }
}

namespace {

thread_local const OutputSlotPlan* t_slotPlan = nullptr;

// The first slot of |entry| whose output name is |name|, or null.
const CommandOutputSlot* FindSlot(const CommandTableEntry& entry, const char* name) {
  const int slot_count = std::min(entry.output_count, kMaxCommandOutputs);
  for (int s = 0; s < slot_count; ++s) {
    // Both are zero-terminated within their 40 bytes; the first equal slot decides.
    if (std::strncmp(entry.outputs[s].output_name, name, sizeof entry.outputs[s].output_name) ==
        0) {
      return &entry.outputs[s];
    }
  }
  return nullptr;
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
    }
  }
  plan_.outer = t_slotPlan;
  t_slotPlan = &plan_;
}

OutputSlotPlanScope::~OutputSlotPlanScope() { t_slotPlan = plan_.outer; }

void PrinterFrame::PrintRequestedOutputs(const FieldMap& fields) {
  const OutputNameList* requested = context_->outputs;
  if (requested == nullptr) {
    return;
  }
  const bool enclose = context_->enclose != 0;
  const int count = std::min(requested->count, kMaxOutputNames);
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
    const auto found = fields.find(
        std::string_view(slot->member_name, strnlen(slot->member_name, sizeof slot->member_name)));
    if (found == fields.end() || found->second == nullptr) {
      continue;
    }
    if (enclose) {
      text_ += '"';
    }
    text_.append(found->second->Print(slot->display_type, context_->raw != 0, context_->oem != 0));
    if (enclose) {
      text_ += '"';
    }
    // The separator belongs to the value: it follows every value but that of the last
    // requested name, whether or not anything prints after it.
    if (i + 1 < count) {
      text_ += enclose ? ',' : ' ';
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
