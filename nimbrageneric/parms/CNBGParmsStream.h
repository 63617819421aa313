// CNBGParmsStream: a parameter file read into a tree of sections and entries, with reads and
// changes by parameter path. CNBGParmsStreamFile is the text-file kind.
//
// Paths: "\Key" names a parameter of the root section, "\Section\Key" one of a section; names
// compare without case, and of two entries with one name the first wins.
//
//   stream.SetDescriptor(&schema);   // before loading, so entries get their kinds
//   stream.Load();                   // raises CNBGParmsException
//   stream.Validate();               // checks the schema, adds defaults; raises
//   int32_t port = 0;
//   if (stream.GetNumericValue("\\Port", port) == 0) { ... }
//   stream.SetStringValue("\\Proxy\\Address", 1, "10.0.0.1", /*create=*/true);
//   stream.Save();
//
// The reads answer 0, kNoSuchParm (-8), CNBGParmValue::kNoUsableValue (-4) or
// CNBGParmValue::kNoSuchIndex (-16); a read of another kind than the entry's (a yes/no read of a
// string parameter) answers kNoUsableValue. Changes and checks raise CNBGParmsException. A
// stream is used by one thread at a time.
#ifndef NIMBRAGENERIC_CNBGPARMSSTREAM_H_
#define NIMBRAGENERIC_CNBGPARMSSTREAM_H_

#include <cstdint>
#include <memory>

#include "nimbrageneric/parms/CNBGParmValue.h"
#include "nimbrageneric/parms/CNBGParmsSection.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/util/CNBGIP.h"

class CNBGParmsDescriptor;

class CNBGParmsStream {
 public:
  // Result of the reads when the path names no parameter.
  static constexpr int kNoSuchParm = -8;

  CNBGParmsStream(const Stringic& stream_name, const CNBGWinFSFileName& file_name,
                  const Stringic& list_separators, bool nesting, bool strict);
  CNBGParmsStream(const CNBGParmsStream&) = delete;
  CNBGParmsStream& operator=(const CNBGParmsStream&) = delete;
  virtual ~CNBGParmsStream();

  // Reads the tree; 0 or raises.
  virtual int Load() = 0;
  // Writes the tree; 0 or raises.
  virtual int Save() = 0;

  // Attaches the schema (not owned; must outlive the stream) to the stream and its root.
  void SetDescriptor(const CNBGParmsDescriptor* descriptor);

  // The first value of the parameter at |path|.
  int GetStringValue(const MuscleString& path, MuscleString& out_text) const;
  // The first parsed value of a numeric, yes/no or IP parameter at |path|.
  int GetNumericValue(const MuscleString& path, int32_t& out_number) const;
  int GetYesNoValue(const MuscleString& path, bool& out_flag) const;
  int GetIPValue(const MuscleString& path, CNBGIP& out_ip) const;

  // Replaces the value at |index| (from 1) of the parameter at |path|, or, when it is missing
  // and |create| is set, creates it with |text| as its only value. The text is stored as it is
  // (no list parsing) and the entry validated. Raises code 51 (missing, |create| not set), 52
  // (no such section, or a malformed path), 53 (bad index), or the validation's code.
  void SetStringValue(const MuscleString& path, int32_t index, const MuscleString& text,
                      bool create);
  // The same with "Yes" or "No".
  void SetYesNoValue(const MuscleString& path, int32_t index, bool flag, bool create);
  // Removes and destroys the entry: 0, or -1 when |path| names no parameter.
  int RemoveParm(const MuscleString& path);

  // The entry at |path|, or null.
  CNBGParmValue* FindParm(const MuscleString& path) const;
  // The same walk; also gives the section that holds (or would hold) the entry (null when the
  // path is malformed or a section is missing), the last path component and the entry's
  // position in the section.
  CNBGParmValue* LocateParm(const MuscleString& path, CNBGParmsSection*& out_section,
                            Stringic& out_last_name, uint32_t& out_index) const;

  // Checks the loaded tree against the schema and adds the defaults of absent parameters;
  // 0 or raises (codes 23 to 36, 54). Entries checked before a failure stay checked.
  int Validate();
  // The mandatory check of |node| against |section| (which may be null: a missing section).
  void CheckMandatory(const CNBGParmsDescriptor* node, const CNBGParmsSection* section) const;
  // Adds an entry holding its default for each optional parameter of |node| that |section|
  // lacks, creating the optional sections that are missing.
  void AddDefaults(const CNBGParmsDescriptor* node, CNBGParmsSection& section);

  bool IsValid() const { return m_validated; }
  bool IsStrict() const { return m_strict; }
  bool IsLoaded() const { return m_loaded; }
  // Sections never nest in any stream of the system; kept as given to the constructor.
  bool IsNesting() const { return m_nesting; }

  // Drops the whole tree and starts a new empty root that keeps the schema.
  void ResetData();

  const CNBGWinFSFileName& GetFileName() const { return m_fileName; }
  const Stringic& GetStreamName() const { return m_streamName; }
  const Stringic& GetListSeparators() const { return m_listSeparators; }
  const CNBGParmsDescriptor* GetDescriptor() const { return m_descriptor; }
  // The number of the line being read; after a load, the number of lines read.
  int32_t GetLineCounter() const { return m_lineCounter; }
  CNBGParmsSection& GetRoot() { return *m_root; }
  const CNBGParmsSection& GetRoot() const { return *m_root; }

 protected:
  void SetLineCounter(int32_t count) { m_lineCounter = count; }
  void SetLoaded(bool flag) { m_loaded = flag; }

 private:
  CNBGWinFSFileName m_fileName;
  int32_t m_lineCounter = 0;
  bool m_nesting;
  bool m_loaded = false;
  bool m_validated = false;
  bool m_strict;
  Stringic m_listSeparators;
  std::unique_ptr<CNBGParmsSection> m_root;
  Stringic m_streamName;
  const CNBGParmsDescriptor* m_descriptor = nullptr;
};

#endif  // NIMBRAGENERIC_CNBGPARMSSTREAM_H_
