// CNBGParmsStreamFile: the INI-like text file of vault parameter files and credential files.
//
//   # comment lines and blank lines are kept in place
//   VaultName = Main          <- "Key=Value", blanks around names and values dropped
//   [Proxy]                   <- a section: every line up to the next header
//   Address="a b", x ; y      <- lists split at "," or ";"; quotes keep blanks and marks
//
//   CNBGParmsStreamFile file("Vault.conf", path, "=", ",;", "#", "[", "]", "", "", false, true);
//   file.SetDescriptor(&schema);
//   file.Load();       // raises CNBGParmsException (code 3: cannot open; 8-22, 37, 38: syntax)
//   file.Validate();
//   ...
//   file.Save();       // CR LF line ends; raises (codes 4, 19, 41)
//
// A save writes a temporary file in the file's folder and renames it over the file, so a save
// that fails leaves the old file as it was. Comments are written back unchanged; parameters are
// written as "Name=Value" with their leading blanks; defaulted entries are not written. A value
// that needs quotes to read back the same (blanks, "=", "#", separators) is quoted. A parameter
// whose only value is empty is left out, since "Key=" does not load. A value that cannot be
// written so that it reads back the same (one holding a quote, TAB, CR or LF, or an empty element
// of a longer list) makes the save raise code 41 before anything is written.
//
// A load leaves no copy of what it read in memory it gives back (a credential file holds
// secrets): its stdio buffer, its line buffer and the working copies of the parse wipe
// themselves. Lines are read whole up to kMaxLineLength bytes; a longer line raises code 56 (its
// length and the bound), one holding a zero byte code 18. Sections end at the next header and never nest: explicit section-end marks
// and nesting are not supported (the constructor raises code 53 when asked for them).
//
// What a file may cost is bounded, since its name comes from the user: a file of more than
// kMaxFileSize bytes, kMaxLines lines or kMaxValues list values raises code 55 (a larger file is
// refused before anything of it is read). A stream that read a large file gives the memory of
// its tree back to the system when it goes.
#ifndef NIMBRAGENERIC_CNBGPARMSSTREAMFILE_H_
#define NIMBRAGENERIC_CNBGPARMSSTREAMFILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "nimbrageneric/parms/CNBGParmsStream.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

// One parsed line. Its texts may hold a secret: their heap blocks are wiped when it dies.
struct ParmsLine {
  ParmsLine() = default;
  ParmsLine(const ParmsLine&) = default;
  ParmsLine& operator=(const ParmsLine&) = default;
  ~ParmsLine();

  enum Kind : int32_t { kComment = 0, kSectionStart = 1, kSectionEnd = 2, kParameter = 3 };
  Kind kind = kComment;
  Stringic sectionName;
  Stringic sectionRest;
  Stringic parmName;
  Stringic valueText;  // quotes included, outer blanks removed
  Stringic rawLine;    // the line without its line end
};

class CNBGParmsStreamFile : public CNBGParmsStream {
 public:
  // The longest line, without its line end, that a load reads and a save writes.
  static constexpr size_t kMaxLineLength = 1 << 20;
  // The most a load reads: bytes (room for the longest line several times), lines (comments
  // and blank lines included) and list values of all parameters together. Parameter files and
  // credential files hold a few dozen lines; each line and value read costs some hundred bytes.
  static constexpr size_t kMaxFileSize = 4 << 20;
  static constexpr int32_t kMaxLines = 10000;
  static constexpr size_t kMaxValues = 10000;

  // Vault parameter files: ("Vault.conf", path, "=", ",;", "#", "[", "]", "", "", false, true);
  // credential and secret files: ("CredFileFromFactory", ..., false, false). The assignment,
  // section open and close marks are one character each (an empty open mark turns sections
  // off); every character of |comment_marks| starts a comment.
  CNBGParmsStreamFile(const Stringic& stream_name, const CNBGWinFSFileName& file_name,
                      const MuscleString& assignment_mark, const Stringic& list_separators,
                      const MuscleString& comment_marks, const MuscleString& section_open_mark,
                      const MuscleString& section_close_mark,
                      const MuscleString& section_end_open_mark,
                      const MuscleString& section_end_close_mark, bool nesting, bool strict);
  ~CNBGParmsStreamFile() override;

  // Reads the file into a new tree; 0 or raises. After a failure the tree holds the lines
  // before the failing one and the stream counts as loaded.
  int Load() override;
  // Writes the tree to the file (or appends it to the output text); 0 or raises.
  int Save() override;
  // Makes the next saves append to |target| (not owned) instead of writing the file; null
  // writes the file again.
  void SetOutputText(MuscleString* target) { m_outputText = target; }
  // Marks the file as one that holds a secret (a credential file): a save then writes it with
  // mode 0600 whatever mode the file it replaces had. Other files keep their mode.
  void SetHoldsSecret(bool holds_secret) { m_holdsSecret = holds_secret; }

  // Parses one line as read (line end included or not); raises the syntax codes with the
  // stream's line counter as the line.
  ParmsLine ParseLine(const MuscleString& line) const;

 protected:
  // Writes |len| bytes to the open descriptor |fd| of the temporary file. Returns false with
  // errno set on failure. A seam for tests that need a write to fail.
  virtual bool WriteOut(int fd, const char* data, size_t len);

 private:
  // The whole text of a save, CR LF line ends; raises code 41 for what cannot be written.
  std::string BuildText() const;
  void AppendSection(const CNBGParmsSection& section, std::string& out) const;
  void AppendEntry(const CNBGParmValue& entry, std::string& out) const;
  // Writes |text| to a temporary file beside the file and renames it over the file; raises
  // code 4 when nothing can be written there (a link at the path, no temporary file), 19 when
  // the write fails.
  void ReplaceFile(const std::string& text);
  // Reads one line of at most kMaxLineLength bytes (its LF kept) into the first |out_len| bytes
  // of |buffer|, which grows as needed; false at the end of the file.
  bool ReadLine(std::FILE* file, CNBGDestructableBuffer& buffer, size_t& out_len) const;
  // The stdio buffer of a load, one of our own so that it is wiped.
  static constexpr uint32_t kReadBufferSize = 8192;
  // A load of more bytes than this trims the heap when the stream goes.
  static constexpr size_t kTrimAfterBytes = 256 << 10;
  // Raises code 55.
  [[noreturn]] void RaiseTooLarge() const;

  std::FILE* m_file = nullptr;
  Stringic m_sectionOpenMark;
  Stringic m_sectionCloseMark;
  Stringic m_sectionEndOpenMark;
  Stringic m_sectionEndCloseMark;
  bool m_sectionsEnabled;
  bool m_endMarksEnabled;
  Stringic m_assignmentMark;
  Stringic m_commentMarks;
  MuscleString* m_outputText = nullptr;
  bool m_holdsSecret = false;
  size_t m_bytesRead = 0;  // by the last load
};

#endif  // NIMBRAGENERIC_CNBGPARMSSTREAMFILE_H_
