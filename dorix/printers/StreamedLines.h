// StreamedLines<ElementPrinter>: the element lines of a list printer, written one element at a
// time while the reply is read (records/SNBGListStream.h), so that a long list is never held
// whole before it is printed.
//
//   StreamedLines<PrintableSNBGFile> lines(statement_entry(context), context);
//   const SNBGListStream<SNBGFile> stream(result.Files, lines.Consumer());
//   ...the transaction fills result...
//   print_streamed<PrintableSNBGFilesList>(context, statement_entry(context), result, lines);
//
// Each line is the element printer's text followed by "\n", and an element whose text is empty
// adds nothing: the lines the list printer writes for the list, in the same order. The list
// must be the list printer's first element list (its lines come first in the printed text);
// what the list still holds (nothing was streamed, or the stream was held) is printed by the
// list printer itself after the streamed lines.
#ifndef DORIX_PRINTERS_STREAMEDLINES_H_
#define DORIX_PRINTERS_STREAMEDLINES_H_

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "dorix/ExecutorFrame.h"
#include "dorix/printers/PrintableSNBG.h"
#include "dorix/printers/PrintedText.h"

template <typename ElementPrinter>
class StreamedLines {
 public:
  using Element = typename ElementPrinter::Record;

  // |entry| and |context| must outlive the lines.
  StreamedLines(const CommandTableEntry& entry, const ExecutionContext& context)
      : entry_(&entry), context_(&context), command_name_(entry.name), plan_(entry, context) {
    // Room for about what the last list of these elements printed on this thread, and a quarter
    // more: a script that repeats a statement lists about as much again, and the text then
    // grows without copying (and wiping) itself at every doubling.
    const size_t last = std::min(t_lastSize, kMostRoomFromLast);
    if (last > 0) {
      text_.reserve(last + last / 4);
    }
  }
  ~StreamedLines() { t_lastSize = text_.size(); }
  StreamedLines(const StreamedLines&) = delete;
  StreamedLines& operator=(const StreamedLines&) = delete;

  // Prints |element| as the list printer prints an element of its list, straight into the
  // lines' text.
  void Write(const Element& element) {
    append_element_line<ElementPrinter>(text_, element, command_name_, *entry_, *context_);
  }
  std::function<void(const Element&)> Consumer() {
    return [this](const Element& element) { Write(element); };
  }

  const PrintedText& text() const { return text_; }

 private:
  const CommandTableEntry* entry_;
  const ExecutionContext* context_;
  std::string command_name_;
  // The element printers print the same names of the same entry: their slots are found once.
  const OutputSlotPlanScope plan_;
  PrintedText text_;
  // A long list's size does not set the room of every list after it.
  static constexpr size_t kMostRoomFromLast = 128 * 1024;
  // Hidden, as every thread-local of a template: the module's loader need not look it up by name.
  [[gnu::visibility("hidden")]] static inline thread_local size_t t_lastSize = 0;
};

namespace streamed_lines_detail {

inline PrintedText Joined(std::string_view lines, std::string_view rest) {
  PrintedText text;
  text.reserve(lines.size() + rest.size());
  text.append(lines);
  text.append(rest);
  return text;
}

}  // namespace streamed_lines_detail

// The text of a streamed list: the streamed lines, then what |ListPrinter| prints of |result|
// under the statement's |entry| and |context|.
template <typename ListPrinter, typename ElementPrinter>
PrintedText streamed_list_text(const CommandTableEntry& entry, const ExecutionContext& context,
                               const typename ListPrinter::Record& result,
                               const StreamedLines<ElementPrinter>& lines) {
  const ListPrinter printer(result, entry.name, entry, context);
  return streamed_lines_detail::Joined(lines.text(), printer.View());
}

// The printer step of a streamed list: its text as the statement's output.
template <typename ListPrinter, typename ElementPrinter>
void print_streamed(ExecutionContext& context, const CommandTableEntry& entry,
                    const typename ListPrinter::Record& result,
                    const StreamedLines<ElementPrinter>& lines) {
  const ListPrinter printer(result, entry.name, entry, context);
  if (lines.text().empty() || printer.View().empty()) {
    // One of the two is the whole text: it goes to the reply as it is, with no copy between.
    put_output_text(context, lines.text().empty() ? printer.View() : std::string_view(lines.text()));
    return;
  }
  const PrintedText text = streamed_lines_detail::Joined(lines.text(), printer.View());
  put_output_text(context, std::string_view(text.data(), text.size()));
}

#endif  // DORIX_PRINTERS_STREAMEDLINES_H_
