// DetectEmbeddedExecutable: searches a file for a Windows executable hidden inside it: an "MZ"
// header (in any case) whose 32-bit field at 0x3C points, at most 16,384 bytes on, at the
// signature "PE\0\0". The file is searched in steps of 16,320 bytes that keep the last 64 bytes
// of the step before, so memory stays bounded for any size.
#ifndef SERVICES_CONTENTCHECK_DETECTEMBEDDEDEXECUTABLE_H_
#define SERVICES_CONTENTCHECK_DETECTEMBEDDEDEXECUTABLE_H_

#include <cstdint>
#include <span>

class LocalFile;

// Searches |first| (the bytes already read, which end at offset |next| of |file|), then the rest
// of |file| from |next| up to |end| (no more when |file| is null). True when an executable is
// found or the user cancelled the search (a search stopped by the progress answer 2 ends with
// false).
bool DetectEmbeddedExecutable(std::span<const uint8_t> first, const LocalFile* file, uint64_t next,
                              uint64_t end);

#endif  // SERVICES_CONTENTCHECK_DETECTEMBEDDEDEXECUTABLE_H_
