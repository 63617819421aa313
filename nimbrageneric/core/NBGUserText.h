// NBGUserText: a recorded message made fit for the user who reads it.
//
//   std::fputs(NBGUserText(entry.text.Cstr()).c_str(), stderr);
//
// A message may name the place in our sources where it was raised, "(Location:File.cpp:228)":
// that helps whoever reads the logs, which keep it, but tells a user nothing. The user's copy
// leaves out every such location that names a source file (.cpp, .cc, .c or .h, then a line);
// a location that names something else (a parameter file and its line) stays. Nothing else of
// the text changes.
#ifndef NIMBRAGENERIC_CORE_NBGUSERTEXT_H_
#define NIMBRAGENERIC_CORE_NBGUSERTEXT_H_

#include <string>
#include <string_view>

[[nodiscard]] std::string NBGUserText(std::string_view text);

#endif  // NIMBRAGENERIC_CORE_NBGUSERTEXT_H_
