// Helpers shared by the factory's source files (loading, conversion, creation). Not for use
// outside them.
#ifndef NIMBRAGENERIC_CNBGCREDFILEFACTORYINTERNAL_H_
#define NIMBRAGENERIC_CNBGCREDFILEFACTORYINTERNAL_H_

#include <cstdint>

#include "nimbrageneric/parms/CNBGParmsDescriptor.h"
#include "nimbrageneric/parms/CNBGParmsStreamFile.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"

namespace credfactory {

inline constexpr char kClassName[] = "class CNBGCredFileFactory";
inline constexpr uint32_t kTraceMask = 8;
inline constexpr uint32_t kInfoMask = 9;

// The stored name of a type code (null for an unknown code) and the code of a name in any
// letter case (-1 when unknown).
const char* KindName(int kind);
int KindByName(const char* name);
// One line at mask 8 under the factory's line information: |format| with one text.
void Trace(int line, const char* format, const char* text);
// Writes the catalogue message |code| (no arguments) at mask 9 without recording it.
void LogInfo(int line, const char* code);
// |rc| when negative, else -1: a failure never reads as success or as a positive number.
int Negative(int rc);
// A stream with the credential-file settings and |schema|, not read.
CNBGParmsStreamFile* NewStream(const CNBGWinFSFileName& path, const CNBGParmsDescriptor& schema);

}  // namespace credfactory

#endif  // NIMBRAGENERIC_CNBGCREDFILEFACTORYINTERNAL_H_
