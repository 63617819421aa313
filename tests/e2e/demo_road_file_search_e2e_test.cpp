// The commands that read a file's versions and categories and count the files a search finds,
// end to end through the real dorix and vaultemu binaries: one table of statements over one
// seeded vault, each with the lines it prints and its exit status, the coded failures among
// them (no such file, no permission on the safe, a safe without file categories, a category
// the safe does not define). The category values set on a file are seen in the next listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"

namespace {

// Demo uses file categories (option 0x10) and defines Owner and Year; report.txt has two versions; Secret has no owner
// demo may act as.
constexpr char kFileSearchSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "user other password=Other-Pw-1\n"
    "safe Demo options=16\n"
    "category Demo Owner\n"
    "category Demo Year\n"
    "owner Demo demo permissions=all\n"
    "safe Archive\n"
    "owner Archive demo permissions=all\n"
    "safe Secret\n"
    "owner Secret other permissions=all\n"
    "file Demo \"Root\\report.txt\" content=one by=demo category:Owner=bob\n"
    "file Demo \"Root\\report.txt\" content=second by=demo\n"
    "file Demo \"Root\\Docs\\a.doc\" content=aaaa by=demo category:Owner=ann category:Year=2024\n"
    "file Demo \"Root\\Docs\\b.doc\" content=bb by=demo category:Owner=ann\n"
    "file Archive \"Root\\old.txt\" content=old by=demo\n"
    "file Secret \"Root\\hidden.txt\" content=x by=other\n";

class FileSearchRoadTest : public DorixRoadTest {
 protected:
  FileSearchRoadTest() : DorixRoadTest(kFileSearchSeed) {}
};

TEST_F(FileSearchRoadTest, VersionsCategoriesAndCounters) {
  const std::string password = road_.Write("password", "Demo-Pw-1\n");
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password));
  ASSERT_EQ(road_.Dorix({"OPENSAFE", "SAFE=Demo"}, work_).exit_code, 0);

  const std::vector<RoadCase> kCases = {
      // Every version of one file, oldest first, each named from the request's folder.
      {{"FILEVERSIONSLIST", "SAFE=Demo", "FILE=report.txt", "OUTPUT (NAME, SIZE)"},
       "report.txt 3\nreport.txt 6\n\n", 0, nullptr},
      {{"FILEVERSIONSLIST", "SAFE=Demo", "FOLDER=Root\\Docs", "FILE=a.doc", "OUTPUT (NAME)"},
       "a.doc\n\n", 0, nullptr},
      {{"FILEVERSIONSLIST", "SAFE=Demo", "FILE=missing.txt"}, "", 255, "QELTS828E"},
      // The categories of one file; CATEGORY narrows them by pattern.
      {{"LISTFILECATEGORIES", "SAFE=Demo", "FOLDER=Root\\Docs", "FILE=a.doc",
        "OUTPUT (CATEGORYNAME, CATEGORYVALUE)"},
       "Owner ann\nYear 2024\n\n", 0, nullptr},
      {{"LISTFILECATEGORIES", "SAFE=Demo", "FOLDER=Root\\Docs", "FILE=a.doc", "CATEGORY=Y*",
        "OUTPUT (CATEGORYNAME, CATEGORYVALUE)"},
       "Year 2024\n\n", 0, nullptr},
      {{"LISTFILECATEGORIES", "SAFE=Demo", "FILE=nothere.doc"}, "", 255, "QELTS828E"},
      // A safe defined without file categories has none to list.
      {{"LISTFILECATEGORIES", "SAFE=Archive", "FILE=old.txt"}, "", 255, "NBSTM121E"},
      // The counters: files per safe, and per value of the summed category.
      {{"FINDCOUNTERSBYSAFE", "OUTPUT (SAFENAME, NUMOFFILES)"}, "Archive 1\nDemo 3\n\n", 0,
       nullptr},
      {{"FINDCOUNTERSBYSAFE", "SAFE=Demo", "FOLDER=Root\\Docs", "OUTPUT (SAFENAME, NUMOFFILES)"},
       "Demo 2\n\n", 0, nullptr},
      {{"FINDCOUNTERSBYCATEGORY", "SAFE=Demo", "CATEGORIESTOSUM=Owner",
        "OUTPUT (SAFENAME, CATEGORYNAME, CATEGORYVALUE, NUMOFFILES)"},
       "Demo 3\nDemo Owner ann 2\nDemo Owner bob 1\n\n", 0, nullptr},
      {{"FINDCOUNTERSBYSAFE", "SAFE=Secret"}, "", 255, "QELTS822E"},
      // A search by a category the safe does not define is refused before it is sent;
      // Description is the vault's own field and needs no lookup.
      {{"FINDFILES", "SAFE=Demo", "CATEGORYIDS=Colour", "CATEGORYVALUES=red", "OUTPUT (NAME)"},
       "", 255, "NBSTM122E"},
      {{"FINDFILES", "SAFE=Demo", "CATEGORYIDS=Description,Owner", "CATEGORYVALUES=x",
        "OUTPUT (NAME)"},
       "", 255, "NBSTM124E"},
      {{"FINDFILES", "SAFE=Demo", "FOLDER=Root\\Docs", "CATEGORYIDS=Description",
        "CATEGORYVALUES=x", "OUTPUT (NAME)"},
       "\n", 0, nullptr},
      // The vault finds the files with the values asked for: each pair must hold, values
      // compared exactly; the counters count the same files.
      {{"FINDFILES", "SAFE=Demo", "CATEGORYIDS=Owner", "CATEGORYVALUES=ann", "OUTPUT (NAME)"},
       "a.doc\nb.doc\n\n", 0, nullptr},
      {{"FINDFILES", "SAFE=Demo", "CATEGORYIDS=owner", "CATEGORYVALUES=bob", "OUTPUT (NAME)"},
       "report.txt\n\n", 0, nullptr},
      {{"FINDFILES", "SAFE=Demo", "CATEGORYIDS=Owner,Year", "CATEGORYVALUES=ann,2024",
        "OUTPUT (NAME)"},
       "a.doc\n\n", 0, nullptr},
      {{"FINDFILES", "SAFE=Demo", "CATEGORYIDS=Owner", "CATEGORYVALUES=Ann", "OUTPUT (NAME)"},
       "\n", 0, nullptr},
      {{"FINDFILES", "SAFE=Demo", "CATEGORYIDS=Year", "CATEGORYVALUES=2023", "OUTPUT (NAME)"},
       "\n", 0, nullptr},
      {{"FINDCOUNTERSBYSAFE", "SAFE=Demo", "CATEGORYIDS=Owner", "CATEGORYVALUES=ann",
        "OUTPUT (SAFENAME, NUMOFFILES)"},
       "Demo 2\n\n", 0, nullptr},
      // The files found come with their categories.
      {{"FINDFILES", "SAFE=Demo", "FOLDER=Root\\Docs", "OUTPUT (NAME, FILECATEGORIES)"},
       "a.doc Owner:ann#Year:2024#\nb.doc Owner:ann#\n\n", 0, nullptr},
      // A file's category values set, changed and removed, each seen in the next listing.
      {{"ADDFILECATEGORY", "SAFE=Demo", "FOLDER=Root\\Docs", "FILE=b.doc", "CATEGORY=Year",
        "VALUE=2025"},
       "\n", 0, nullptr},
      {{"LISTFILECATEGORIES", "SAFE=Demo", "FOLDER=Root\\Docs", "FILE=b.doc",
        "OUTPUT (CATEGORYNAME, CATEGORYVALUE)"},
       "Owner ann\nYear 2025\n\n", 0, nullptr},
      {{"UPDATEFILECATEGORY", "SAFE=Demo", "FOLDER=Root\\Docs", "FILE=b.doc", "CATEGORY=Year",
        "VALUE=2026"},
       "\n", 0, nullptr},
      {{"LISTFILECATEGORIES", "SAFE=Demo", "FOLDER=Root\\Docs", "FILE=b.doc", "CATEGORY=Year",
        "OUTPUT (CATEGORYNAME, CATEGORYVALUE)"},
       "Year 2026\n\n", 0, nullptr},
      {{"DELETEFILECATEGORY", "SAFE=Demo", "FOLDER=Root\\Docs", "FILE=b.doc", "CATEGORY=Year"},
       "", 0, nullptr},
      {{"LISTFILECATEGORIES", "SAFE=Demo", "FOLDER=Root\\Docs", "FILE=b.doc",
        "OUTPUT (CATEGORYNAME, CATEGORYVALUE)"},
       "Owner ann\n\n", 0, nullptr},
      // The coded failures: a category the safe does not define (refused before it is sent),
      // a value the file has already, one it no longer has, and no such file.
      {{"ADDFILECATEGORY", "SAFE=Demo", "FILE=report.txt", "CATEGORY=Colour", "VALUE=red"}, "",
       255, "NBSTM122E"},
      {{"ADDFILECATEGORY", "SAFE=Demo", "FOLDER=Root\\Docs", "FILE=b.doc", "CATEGORY=Owner",
        "VALUE=bob"},
       "", 255, "QELTS832E"},
      {{"UPDATEFILECATEGORY", "SAFE=Demo", "FOLDER=Root\\Docs", "FILE=b.doc", "CATEGORY=Year",
        "VALUE=2027"},
       "", 255, "QELTS833E"},
      {{"DELETEFILECATEGORY", "SAFE=Demo", "FILE=missing.txt", "CATEGORY=Owner"}, "", 255,
       "QELTS828E"},
  };
  RunCases(kCases);
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

}  // namespace
