// Helpers shared by the version-2 credential-file kinds: key reads and writes that turn the
// parameter layer's exception into "NBSPR001E", the load-then-validate sequence, text decoding by
// file version, and sealing of a secret under the file key.
//
//   NBGCredKeyMaterials materials;               // wiped and freed when it goes
//   destructablestring hex;
//   int rc = NBGCredSealSecret(*this, kClass, bytes, len, "Failed to set password", hex);
//   if (rc == 0) rc = NBGCredWriteKey(*GetStream(), kClass, "Password", hex);
//
// Secrets pass only through wiping buffers; nothing here logs or records a secret's value.
#ifndef NIMBRAGENERIC_NBGCREDFILEV2SUPPORT_H_
#define NIMBRAGENERIC_NBGCREDFILEV2SUPPORT_H_

#include <functional>

#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/parms/CNBGParmsStreamFile.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

// A key-material block of CNBGCredFile::GenerateKeyFrom...Attributes; wiped and freed on
// destruction.
struct NBGCredKeyMaterials {
  NBGCredKeyMaterials() = default;
  NBGCredKeyMaterials(const NBGCredKeyMaterials&) = delete;
  NBGCredKeyMaterials& operator=(const NBGCredKeyMaterials&) = delete;
  ~NBGCredKeyMaterials() { Release(); }
  void Release() noexcept {
    NBGFreeKeyMaterials(texts, count);
    texts = nullptr;
    count = 0;
  }
  char* texts = nullptr;
  int count = 0;
};

// The first value of "\<name>": 0, or the stream's status (-8 absent); |out| emptied on failure.
int NBGCredReadKey(const CNBGParmsStreamFile& stream, const char* name, MuscleString& out);
// Writes |value| as the first value of "\<name>" (created when missing). 0, or -1 after
// "NBSPR001E" (the old value stays).
int NBGCredWriteKey(CNBGParmsStreamFile& stream, const char* name, const MuscleString& value);
int NBGCredWriteYesNo(CNBGParmsStreamFile& stream, const char* name, bool flag);
// Removes "\<name>": 0, or -1 when it was absent or the parameter layer refused ("NBSPR001E").
int NBGCredRemoveKey(CNBGParmsStreamFile& stream, const char* name);
// The yes/no value of "\<name>"; false when absent or unreadable.
bool NBGCredReadYesNo(const CNBGParmsStreamFile& stream, const char* name);
// Writes "yes" to "\<name>" when |flag| is set, else removes the key: 0, or -1 after the
// parameter layer's error is recorded.
int NBGCredWriteYesOrRemove(CNBGParmsStreamFile& stream, const char* name, bool flag);

// Moves the pending value of "\<pending>" to "\<current>" and removes "\<pending>". Without a
// pending value nothing changes. 0, or -1 after "NBSCF003E" (the user name of |user_name|, then
// |nothing_reason| or the thread's last error).
int NBGCredCommitPending(CNBGParmsStreamFile& stream, const char* class_name, const char* pending,
                         const char* current, const char* nothing_reason,
                         const std::function<CNBGI18NString()>& user_name);

// Loads (when |always_load| or the stream has a file name) and validates the stream against
// its schema. A parameter exception is recorded as "NBSPR001E"; when |quiet| is false a failure
// throws CNBGExceptionAssertion with the thread's last error. Returns whether both steps
// succeeded.
bool NBGCredLoadAndValidate(CNBGParmsStreamFile& stream, bool quiet, bool always_load,
                            const char* class_name);

// A stored text decoded by the file's version (UTF-8 above 1, else the local code page).
CNBGI18NString NBGCredDecodeText(CNBGCredFile& file, const MuscleString& stored);
// The stored form of |text| by the file's version.
MuscleString NBGCredEncodeText(CNBGCredFile& file, const CNBGI18NString& text);
// The user name ("\Username") decoded by the file's version, and its write.
CNBGI18NString NBGCredReadUserName(CNBGCredFile& file);
int NBGCredWriteUserName(CNBGCredFile& file, const CNBGI18NString& name);

// Seals |len| bytes under the key materials of the first attribute set (the built-in key
// without any) into |out_hex| (upper-case hexadecimal). 0; the number of "NBSCF006E" (with
// |what|) or "NBSCF005E". The materials are wiped on every path.
int NBGCredSealSecret(CNBGCredFile& file, const char* class_name, const unsigned char* data,
                      int len, const char* what, destructablestring& out_hex);
// Opens a text of NBGCredSealSecret into |out| (the plain bytes and one zero byte). The first
// attribute set is tried, then, when |try_alternate| and the file has one, the alternate set;
// each attempt logs (mask 8) "Getting <label> from cred file <path>[ using alternate
// information]" when |label| is given. 0; the number of "NBSCF006E" (|what_first| /
// |what_alternate|) or "NBSCF034E" (file path, code of the last attempt). |out| is empty on
// failure.
int NBGCredUnsealSecret(CNBGCredFile& file, const char* class_name, const MuscleString& hex,
                        bool try_alternate, const char* label, const char* what_first,
                        const char* what_alternate, CNBGDestructableBuffer& out);

#endif  // NIMBRAGENERIC_NBGCREDFILEV2SUPPORT_H_
