#include "nimbraserver/operations/FilesListOutput2SNBGFile.h"

#include <strings.h>

#include <optional>

#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "records/SNBGRecord.h"

namespace {

// The next Unicode field of the found-file record, as local-code-page text.
template <typename Field>
MuscleString ReadName(const Field& field, const BINVERSIONINFO* version,
                      std::span<const uint8_t>& cursor) {
  CNBGI18NString value;
  field.ReadFromOutputBuffer(version, cursor, value);
  return MuscleString(value.GetAscii());
}

bool IsRootEntry(SNBGFile& file) {
  if (strcasecmp(file.FileNameNarrow.Cstr(), "Root\\") == 0) {
    return true;
  }
  CNBGI18NString root;
  root.AssignUTF8("Root\\");
  return !file.FileName.IsEmpty() && file.FileName.Compare(root, true) == 0;
}

}  // namespace

void FilesListOutput2SNBGFile(const BINVERSIONINFO* version, std::span<const uint8_t> record,
                              const char* safe_name, const char* folder, SNBGFile& file) {
  std::span<const uint8_t> cursor = record;
  file.ReadFromOutput(version, cursor);
  // The found file's layout names where it was found; a listed file's caller names it, and a
  // list of many files does not build that layout (130 fields) once per entry.
  std::optional<FindFilesListOutputNG> layout;
  if (safe_name == nullptr || folder == nullptr) {
    layout.emplace();
  }
  file.SafeName = safe_name != nullptr ? Stringic(safe_name)
                                       : Stringic(ReadName(layout->m_SafeName, version, cursor));
  file.Path = folder != nullptr ? CNBGVaultFileName(folder)
                                : CNBGVaultFileName(ReadName(layout->m_FolderName, version, cursor));
  if (SNBGRecordsUnicodeOnly()) {
    file.FileNameNarrow = CNBGVaultFileName(file.FileName.GetAscii());
  }
  if (IsRootEntry(file)) {
    file.FileNameNarrow = CNBGVaultFileName("Root");
    file.Path = CNBGVaultFileName("");
  } else {
    MuscleString name(file.FileNameNarrow);
    if (name.IndexOfChar('\\') >= 0) {
      if (name.EndsWith(MuscleString("\\"))) {
        name = name.Substring(0, name.Length() - 1);
        if (name.IndexOfChar('\\') < 0) {
          throw CNBGExceptionAssertion(MuscleString("bad filename from vault"), -1, 0,
                                       MuscleString("static FilesListOutput2SNBGFile"),
                                       MuscleString("QEL"), CNBGWinFSFileName("CNBSTSSVC"),
                                       __LINE__);
        }
      }
      const int last = name.LastIndexOfChar('\\');
      if (last > 0) {
        file.Path = CNBGVaultFileName(name.Substring(0, static_cast<uint32_t>(last)));
        name = name.Substring(static_cast<uint32_t>(last) + 1, name.Length());
      }
      file.FileNameNarrow = CNBGVaultFileName(name);
    }
    if (file.Path.EndsWith(MuscleString("\\"))) {
      file.Path = CNBGVaultFileName(file.Path.Substring(0, file.Path.Length() - 1));
    }
  }
  file.FileName.AssignAscii(file.FileNameNarrow.Cstr(), CNBGI18NString::kMaxSizeNotSet);
}
