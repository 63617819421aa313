#include "nimbrageneric/parms/CNBGParmsStreamFile.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "nimbrageneric/parms/CNBGParmValue.h"
#include "nimbrageneric/parms/CNBGParmsException.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"
#include "platform/nbos_file.h"

namespace {

const char kClassName[] = "class CNBGParmsStreamFile";

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Closes the stream's file on every way out of a load.
class FileCloser {
 public:
  explicit FileCloser(std::FILE*& file) : m_file(file) {}
  ~FileCloser() {
    if (m_file != nullptr) {
      std::fclose(m_file);
      m_file = nullptr;
    }
  }

 private:
  std::FILE*& m_file;
};

}  // namespace

ParmsLine::~ParmsLine() {
  for (Stringic* text : {&sectionName, &sectionRest, &parmName, &valueText, &rawLine}) {
    WipeParmText(*text);
  }
}

CNBGParmsStreamFile::CNBGParmsStreamFile(
    const Stringic& stream_name, const CNBGWinFSFileName& file_name,
    const MuscleString& assignment_mark, const Stringic& list_separators,
    const MuscleString& comment_marks, const MuscleString& section_open_mark,
    const MuscleString& section_close_mark, const MuscleString& section_end_open_mark,
    const MuscleString& section_end_close_mark, bool nesting, bool strict)
    : CNBGParmsStream(stream_name, file_name, list_separators, nesting, strict),
      m_sectionOpenMark(section_open_mark),
      m_sectionCloseMark(section_close_mark),
      m_sectionEndOpenMark(section_end_open_mark),
      m_sectionEndCloseMark(section_end_close_mark),
      m_sectionsEnabled(section_open_mark.Length() != 0),
      m_endMarksEnabled(section_end_open_mark.Length() != 0),
      m_assignmentMark(assignment_mark),
      m_commentMarks(comment_marks) {
  // Every stream of the system uses one-character marks, no section-end lines and no nesting;
  // the scanner supports exactly that, so refuse the rest rather than misread a file.
  const bool marks_ok =
      m_assignmentMark.Length() == 1 && m_assignmentMark.Cstr()[0] != ' ' &&
      (!m_sectionsEnabled || (m_sectionOpenMark.Length() == 1 && m_sectionCloseMark.Length() == 1));
  if (!marks_ok || m_endMarksEnabled || section_end_close_mark.Length() != 0 || nesting) {
    NBG_PARMS_RAISE(kClassName, kParmsErrUnknown, 0);
  }
}

CNBGParmsStreamFile::~CNBGParmsStreamFile() {
  if (m_file != nullptr) {
    std::fclose(m_file);
  }
  if (m_bytesRead > kTrimAfterBytes) {
    // Thousands of small blocks of a large file stay resident in the heap's bins once freed;
    // the server that read it runs on for hours.
    ResetData();
    malloc_trim(0);
  }
}

void CNBGParmsStreamFile::RaiseTooLarge() const {
  NBG_PARMS_RAISE(kClassName, kParmsErrFileTooLarge, EFBIG,
                  {GetFileName().Cstr(), static_cast<int64_t>(kMaxFileSize), kMaxLines,
                   static_cast<int64_t>(kMaxValues)});
}

ParmsLine CNBGParmsStreamFile::ParseLine(const MuscleString& line) const {
  const char* path = GetFileName().Cstr();
  const int32_t line_number = GetLineCounter();
  const char* in = line.Cstr();
  const uint32_t n = line.Length();

  ParmsLine out;
  uint32_t len = n;
  if (n >= 1 && IsLineEnd(in[n - 1])) {
    len = n - 1;
  }
  if (n >= 2 && IsLineEnd(in[n - 2])) {
    len = n - 2;
  }
  // The line may hold a secret: every text is copied in place, never through a temporary that
  // would go back to the heap unwiped, and the working copy wipes itself.
  out.rawLine.AssignRange(line, 0, len);

  // The scan reads a copy in which TAB, LF and CR are blanks; positions match the raw line.
  destructablestring scan;
  scan.AssignRange(line, 0, len);
  for (const char c : {'\t', '\r', '\n'}) {
    scan.ReplaceChar(c, ' ');
  }
  const char* w = scan.Cstr();
  const char assignment = m_assignmentMark.Cstr()[0];
  const char open_mark = m_sectionsEnabled ? m_sectionOpenMark.Cstr()[0] : '\0';
  const char close_mark = m_sectionsEnabled ? m_sectionCloseMark.Cstr()[0] : '\0';

  bool section_line = false;
  bool close_seen = false;
  int64_t section_start = -1;
  int64_t section_end = -1;
  int64_t name_start = -1;
  int64_t name_end = -1;
  bool assigned = false;
  int64_t value_start = -1;
  int64_t value_end = -1;
  bool in_quotes = false;
  int64_t last_non_blank = -1;

  for (int64_t i = 0; i < static_cast<int64_t>(len); ++i) {
    const char c = w[i];
    if (in_quotes) {
      if (c == '"') {
        in_quotes = false;
      }
      value_end = i + 1;
      last_non_blank = i;
      continue;
    }
    if (c == ' ') {
      continue;
    }
    if (m_commentMarks.IndexOfChar(c) >= 0) {
      break;
    }
    if (section_line) {
      if (section_start < 0) {
        section_start = i;
      }
      if (c == '"') {
        NBG_PARMS_RAISE(kClassName, kParmsErrQuoteBeforeName, 0, {path, line_number});
      }
      if (c == close_mark) {
        // Each close mark ends the name, so the last one wins and one inside the name stays.
        close_seen = true;
        section_end = last_non_blank + 1 > section_start ? last_non_blank + 1 : section_start;
      }
      last_non_blank = i;
      continue;
    }
    if (name_start < 0) {
      if (m_sectionsEnabled && c == open_mark) {
        section_line = true;
      } else if (c == assignment) {
        NBG_PARMS_RAISE(kClassName, kParmsErrMissingName, 0, {path, line_number});
      } else if (c == '"') {
        NBG_PARMS_RAISE(kClassName, kParmsErrQuoteBeforeName, 0, {path, line_number});
      } else {
        name_start = i;
      }
      last_non_blank = i;
      continue;
    }
    if (c == assignment) {
      if (assigned) {
        NBG_PARMS_RAISE(kClassName, kParmsErrSecondAssignment, 0, {path, line_number});
      }
      assigned = true;
      name_end = last_non_blank + 1;
      last_non_blank = i;
      continue;
    }
    if (c == '"') {
      if (!assigned) {
        NBG_PARMS_RAISE(kClassName, kParmsErrQuoteInName, 0, {path, line_number});
      }
      in_quotes = true;
    }
    if (assigned) {
      if (value_start < 0) {
        value_start = i;
      }
      value_end = i + 1;
    }
    last_non_blank = i;
  }

  if (in_quotes) {
    NBG_PARMS_RAISE(kClassName, kParmsErrOpenQuotes, 0, {path, line_number});
  }
  auto part = [w](Stringic& target, int64_t start, int64_t end) {
    target.AssignChars(w + start, static_cast<uint32_t>(end - start));
  };
  if (section_line) {
    if (!close_seen) {
      NBG_PARMS_RAISE(kClassName, kParmsErrMissingSectionClose, 0, {path, line_number});
    }
    out.kind = ParmsLine::kSectionStart;
    part(out.sectionName, section_start, section_end);
    return out;
  }
  if (name_start < 0) {
    out.kind = ParmsLine::kComment;
    return out;
  }
  if (!assigned || value_start < 0) {
    NBG_PARMS_RAISE(kClassName, kParmsErrMissingValue, 0, {path, line_number});
  }
  out.kind = ParmsLine::kParameter;
  part(out.parmName, name_start, name_end);
  part(out.valueText, value_start, value_end);
  return out;
}

bool CNBGParmsStreamFile::ReadLine(std::FILE* file, CNBGDestructableBuffer& buffer,
                                   size_t& out_len) const {
  out_len = 0;
  int c = 0;
  while ((c = std::getc(file)) != EOF) {
    if (out_len == buffer.GetSize()) {
      // Doubled, so a long line costs few moves; each move wipes the block it leaves.
      const size_t grown = buffer.GetSize() < 128 ? 256 : size_t{buffer.GetSize()} * 2;
      buffer.Resize(static_cast<uint32_t>(grown), /*exact_fit=*/false);
    }
    buffer.GetData()[out_len++] = static_cast<uint8_t>(c);
    if (c == '\n') {
      return true;
    }
    // A line that long is not one of ours: refuse it rather than split it, since its second
    // half would be read as a line of its own. The bound (the line, CR, LF and one byte more)
    // keeps a hostile file from growing the buffer without limit.
    if (out_len > kMaxLineLength + 2) {
      return true;
    }
  }
  return out_len != 0;
}

int CNBGParmsStreamFile::Load() {
  SetLineCounter(0);
  // Always from an empty tree, also on a first load after values were set by the program: the
  // file's entries would otherwise join them and a read would find the older one first.
  ResetData();
  SetLoaded(false);
  const char* path = GetFileName().Cstr();
  // The buffers of the read wipe themselves, stdio's among them: the file may hold a secret, and
  // the block stdio would allocate goes back to the heap unwiped. Both outlive the file's close.
  CNBGDestructableBuffer io_buffer(kReadBufferSize);
  CNBGDestructableBuffer line;
  // Only a regular file is read: a FIFO would hold the open (and the session with it) for
  // ever, and a folder's first read would fail less clearly.
  int fd = -1;
  switch (nbos_open_regular_file(path, O_RDONLY, 0, &fd)) {
    case NBOS_OPEN_REGULAR_OK:
      break;
    case NBOS_OPEN_REGULAR_NOT_REGULAR:
      NBG_PARMS_RAISE(kClassName, kParmsErrOpenFailed, kParmsCauseNotRegularFile, {path});
    default:
      NBG_PARMS_RAISE(kClassName, kParmsErrOpenFailed, errno, {path});
  }
  m_file = ::fdopen(fd, "r");
  if (m_file == nullptr) {
    const int err = errno;
    ::close(fd);
    NBG_PARMS_RAISE(kClassName, kParmsErrOpenFailed, err, {path});
  }
  FileCloser closer(m_file);
  if (std::setvbuf(m_file, reinterpret_cast<char*>(io_buffer.GetData()), _IOFBF,
                   io_buffer.GetSize()) != 0) {
    NBG_PARMS_RAISE(kClassName, kParmsErrOpenFailed, ENOMEM, {path});
  }
  // A file larger than any of ours is refused from its size, before any of it is read.
  struct stat st;
  if (::fstat(::fileno(m_file), &st) != 0) {
    NBG_PARMS_RAISE(kClassName, kParmsErrOpenFailed, errno, {path});
  }
  m_bytesRead = 0;
  if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    RaiseTooLarge();
  }
  SetLoaded(true);

  CNBGParmsSection* current = &GetRoot();
  size_t line_len = 0;
  size_t values = 0;
  while (ReadLine(m_file, line, line_len)) {
    // Also a file that grows while it is read, or one that is no regular file, ends here.
    m_bytesRead += line_len;
    if (m_bytesRead > kMaxFileSize || GetLineCounter() >= kMaxLines) {
      RaiseTooLarge();
    }
    SetLineCounter(GetLineCounter() + 1);
    const int32_t number = GetLineCounter();
    const char* text = reinterpret_cast<const char*>(line.GetData());
    size_t content = line_len;
    if (content != 0 && text[content - 1] == '\n') {
      --content;
    }
    if (content != 0 && text[content - 1] == '\r') {
      --content;
    }
    if (content > kMaxLineLength) {
      // The rest of a line that goes on is counted, not kept, so that the message can say how
      // long it is: the file's size bounds the count.
      size_t length = content;
      if (text[line_len - 1] != '\n') {
        length = line_len;
        int last = static_cast<unsigned char>(text[line_len - 1]);
        int c = 0;
        while ((c = std::getc(m_file)) != EOF && c != '\n') {
          ++length;
          last = c;
        }
        if (c == '\n' && last == '\r') {
          --length;
        }
      }
      NBG_PARMS_RAISE(kClassName, kParmsErrLineTooLong, 0,
                      {path, number, static_cast<int64_t>(length),
                       static_cast<int64_t>(kMaxLineLength)});
    }
    // MuscleString ends a text at a zero byte, so such a line would be read cut short.
    if (std::memchr(text, '\0', line_len) != nullptr) {
      NBG_PARMS_RAISE(kClassName, kParmsErrUnexpectedLine, 0, {path, number});
    }
    const ParmsLine parsed = ParseLine(destructablestring(text, static_cast<uint32_t>(line_len)));
    switch (parsed.kind) {
      case ParmsLine::kSectionStart: {
        // Sections never nest: a header ends the section before it.
        if (current->GetParent() != nullptr) {
          current = current->GetParent();
        }
        current = current->AddSubSection(parsed.sectionName);
        current->SetStartLine(parsed.rawLine, number);
        break;
      }
      case ParmsLine::kParameter: {
        // The most values the line can hold (one per separator and one), counted before the
        // list is made: its room is taken for all of them at once.
        size_t most = 1;
        for (uint32_t i = 0; i < parsed.valueText.Length(); ++i) {
          most += GetListSeparators().IndexOfChar(parsed.valueText.Cstr()[i]) >= 0 ? 1 : 0;
        }
        if (values + most > kMaxValues) {
          RaiseTooLarge();
        }
        CNBGParmValue* entry = current->AddValue(parsed.parmName);
        entry->SetLine(parsed.rawLine, number);
        entry->SetRawValue(parsed.valueText);
        try {
          entry->ParseList(parsed.valueText, GetListSeparators());
        } catch (const CNBGParmsException&) {
          // A failed load keeps only the lines before the failing one.
          current->RemoveValueAt(static_cast<uint32_t>(current->GetEntries().size() - 1));
          throw;
        }
        values += entry->GetTexts().size();
        break;
      }
      case ParmsLine::kSectionEnd:
      case ParmsLine::kComment: {
        CNBGParmValue* entry = current->AddComment(Stringic());
        entry->SetLine(parsed.rawLine, number);
        break;
      }
    }
  }
  if (std::ferror(m_file)) {
    NBG_PARMS_RAISE(kClassName, kParmsErrOpenFailed, errno, {path});
  }
  return 0;
}

// --- save ---

namespace {

bool HasAnyOf(const MuscleString& text, const char* chars) {
  for (const char* c = chars; *c != '\0'; ++c) {
    if (text.IndexOfChar(*c) >= 0) {
      return true;
    }
  }
  return false;
}

bool HasOuterBlank(const MuscleString& text) {
  const uint32_t n = text.Length();
  return n != 0 && (text.Cstr()[0] == ' ' || text.Cstr()[n - 1] == ' ');
}

}  // namespace

void CNBGParmsStreamFile::AppendSection(const CNBGParmsSection& section, std::string& out) const {
  std::string lines;
  for (const auto& entry : section.GetEntries()) {
    AppendEntry(*entry, lines);
  }
  // A section with nothing to write (no entries, or only defaulted ones) writes no header: it
  // would read back as the same empty section, and validation adds its defaults again. Its
  // sub-sections still follow.
  if (!lines.empty()) {
    if (section.GetParent() != nullptr) {
      // Every sub-section gets its header, even one named "" ("[]"), whose entries would
      // otherwise join the section before it.
      const Stringic& name = section.GetName();
      if (HasAnyOf(name, "\"\t\r\n") || HasAnyOf(name, m_commentMarks.Cstr()) ||
          HasOuterBlank(name)) {
        NBG_PARMS_RAISE(kClassName, kParmsErrCannotSave, 0, {GetFileName()});
      }
      out += m_sectionOpenMark.Cstr();
      out += name.Cstr();
      out += m_sectionCloseMark.Cstr();
      out += "\r\n";
    }
    out += lines;
  }
  for (const auto& sub_section : section.GetSubSections()) {
    AppendSection(*sub_section, out);
  }
}

void CNBGParmsStreamFile::AppendEntry(const CNBGParmValue& entry, std::string& out) const {
  const char* path = GetFileName().Cstr();
  const size_t line_start = out.size();
  if (entry.IsComment()) {
    if (entry.GetLine().IndexOfChar('\n') >= 0) {
      NBG_PARMS_RAISE(kClassName, kParmsErrCannotSave, 0, {path});
    }
    out += entry.GetLine().Cstr();
  } else if (entry.IsSet() && entry.IsValid()) {
    // What a load would misread is refused here, before the file is touched: the old file
    // stays as it was rather than be replaced by one that no longer loads or reads back other
    // values.
    const Stringic& name = entry.GetName();
    const char assignment = m_assignmentMark.Cstr()[0];
    const bool bad_name = name.Length() == 0 || HasAnyOf(name, "\"\t\r\n") ||
                          HasAnyOf(name, m_commentMarks.Cstr()) ||
                          name.IndexOfChar(assignment) >= 0 || HasOuterBlank(name) ||
                          (m_sectionsEnabled && name.Cstr()[0] == m_sectionOpenMark.Cstr()[0]);
    const std::vector<Stringic>& texts = entry.GetTexts();
    if (texts.size() == 1 && texts[0].Length() == 0) {
      // "Key=" and 'Key=""' do not load, so the one way to keep the file readable is to leave
      // the key out; its readers take a missing key as an empty one.
      return;
    }
    const Stringic& separators = GetListSeparators();
    if (bad_name || texts.empty() || (separators.Length() == 0 && texts.size() > 1)) {
      NBG_PARMS_RAISE(kClassName, kParmsErrCannotSave, 0, {path});
    }
    const Stringic& raw = entry.GetLine();
    for (uint32_t i = 0; i < raw.Length() && raw.Cstr()[i] == ' '; ++i) {
      out += ' ';
    }
    out += name.Cstr();
    out += assignment;
    for (size_t i = 0; i < texts.size(); ++i) {
      const Stringic& text = texts[i];
      // No escape exists: a quote, TAB, CR or LF cannot be written so that it reads back, and
      // neither can an empty element of a list.
      if (text.Length() == 0 || HasAnyOf(text, "\"\t\r\n")) {
        NBG_PARMS_RAISE(kClassName, kParmsErrCannotSave, 0, {path});
      }
      if (i != 0) {
        out += separators.Cstr()[0];
      }
      const bool quote =
          separators.Length() != 0 &&
          (entry.IsQuoted() || text.IndexOfChar(' ') >= 0 || text.IndexOfChar(assignment) >= 0 ||
           HasAnyOf(text, separators.Cstr()) || HasAnyOf(text, m_commentMarks.Cstr()));
      if (quote) {
        out += '"';
      }
      out += text.Cstr();
      if (quote) {
        out += '"';
      }
    }
  } else {
    return;  // defaulted, never validated or invalid: not written
  }
  if (out.size() - line_start > kMaxLineLength) {
    NBG_PARMS_RAISE(kClassName, kParmsErrCannotSave, 0, {path});
  }
  out += "\r\n";
}

std::string CNBGParmsStreamFile::BuildText() const {
  std::string out;
  AppendSection(GetRoot(), out);
  return out;
}

bool CNBGParmsStreamFile::WriteOut(int fd, const char* data, size_t len) {
  return nbos_write_all_fd(fd, data, len) != 0;
}

void CNBGParmsStreamFile::ReplaceFile(const std::string& text) {
  const char* path = GetFileName().Cstr();
  // A file that holds a secret is the owner's alone whatever the old one allowed; another
  // keeps the mode it had. Either way a link at the path is refused, never written through.
  const int policy = m_holdsSecret ? NBOS_REPLACE_SECRET : NBOS_REPLACE_KEEP_MODE;
  const int rc = nbos_replace_file_with(
      path, policy, [&](int fd) { return WriteOut(fd, text.data(), text.size()); });
  if (rc == NBOS_REPLACE_NOT_REGULAR) {
    // Say what lies there: the system has no words of its own for a FIFO in place of a file.
    const int kind = nbos_path_kind(path);
    const int32_t cause = kind == NBOS_PATH_FOLDER   ? kParmsCauseIsFolder
                          : kind == NBOS_PATH_LINK   ? kParmsCauseIsLink
                          : kind == NBOS_PATH_FIFO   ? kParmsCauseIsFifo
                          : kind == NBOS_PATH_DEVICE ? kParmsCauseIsDevice
                          : kind == NBOS_PATH_SOCKET ? kParmsCauseIsSocket
                                                     : kParmsCauseNotRegularFile;
    NBG_PARMS_RAISE(kClassName, kParmsErrOpenForWriteFailed, cause, {path});
  }
  if (rc == NBOS_REPLACE_CREATE_FAILED) {
    NBG_PARMS_RAISE(kClassName, kParmsErrOpenForWriteFailed, errno, {path});
  }
  if (rc != NBOS_REPLACE_OK) {
    NBG_PARMS_RAISE(kClassName, kParmsErrWriteFailed, errno, {path});
  }
}

int CNBGParmsStreamFile::Save() {
  const std::string text = BuildText();
  if (m_outputText != nullptr) {
    m_outputText->Append(MuscleString(text.c_str(), static_cast<uint32_t>(text.size())));
    return 0;
  }
  ReplaceFile(text);
  return 0;
}
