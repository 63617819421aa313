#include "nimbrageneric/core/NBGUserText.h"

#include <gtest/gtest.h>

namespace {

TEST(NBGUserTextTest, SourceLocationsAreLeftOutAndNothingElse) {
  const struct {
    const char* text;
    const char* shown;
  } kCases[] = {
      {"NBSPR001E Error parsing parameters file (Location:CNBGParmsStreamFile.cpp:228), Reason: "
       "Parms file [a.ini] open failed: No such file or directory.",
       "NBSPR001E Error parsing parameters file, Reason: Parms file [a.ini] open failed: No such "
       "file or directory."},
      // Twice in one text (a reason that quotes another message).
      {"X. Reason: NBSPR001E E (Location:a.h:1), Reason: r. (Location:b.cc:22)",
       "X. Reason: NBSPR001E E, Reason: r."},
      // A parameter file and its line is where the user looks: kept.
      {"NBSPR001E Error parsing parameters file (Location:/home/u/app.cred:0), Reason: r.",
       "NBSPR001E Error parsing parameters file (Location:/home/u/app.cred:0), Reason: r."},
      // Not a location: no line, no closing parenthesis, a folder named like a file.
      {"(Location:x.cpp)", "(Location:x.cpp)"},
      {"text (Location:x.cpp:12", "text (Location:x.cpp:12"},
      {"(Location:dir.cpp/x:3)", "(Location:dir.cpp/x:3)"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NBGUserText(c.text), c.shown);
  }
}

}  // namespace
