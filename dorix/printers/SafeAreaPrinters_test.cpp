// The printers of a safe's owners, file categories and events over records built here, under
// the real command table's entries; every expected text is written out by hand.
#include <gtest/gtest.h>

#include <string>

#include "dorix/printers/PrinterTestSupport.h"
#include "dorix/printers/Printers.h"

namespace {

using printers_test::Flags;
using printers_test::ScopedTimeZone;
using printers_test::Statement;

constexpr int64_t kJan2nd1980 = 315626635;  // Wed Jan 02 02:03:55 1980 UTC

template <typename Printer>
PrintedText PrintWith(const typename Printer::Record& record, const Statement& statement) {
  const Printer printer(record, statement.command_name(), statement.entry(), statement.context());
  return printer.Str();
}

class SafeAreaPrintersTest : public ::testing::Test {
 protected:
  void SetUp() override { printers_test::StartUnicodeLayer(); }
  ScopedTimeZone utc_{"UTC0"};
};

// One Options member answers three outputs, each its own bit; the open state is a word.
TEST_F(SafeAreaPrintersTest, OwnersList) {
  SNBGSafeOwnersList owners;
  const struct {
    const char* name;
    int32_t opened;
    int32_t options;
  } kOwners[] = {{"alice", 2, 0x118}, {"bob", -1, 0x8}, {"cy", 0, 0x100}, {"dan", 7, 0x10}};
  for (const auto& o : kOwners) {
    owners.Owners.push_back(new SNBGSafeOwner());
    owners.Owners.back()->UserName = Stringic(o.name);
    owners.Owners.back()->Opened = o.opened;
    owners.Owners.back()->Options = o.options;
  }
  owners.Owners.front()->Expdt = static_cast<int32_t>(kJan2nd1980);
  EXPECT_EQ(PrintWith<PrintableSNBGSafeOwnersList>(
                owners, Statement("OWNERSLIST", {"NAME", "OPENSTATE", "GROUP", "GATEWAYACCOUNT",
                                                 "READONLYBYDEFAULT", "EXPIRATIONDATE"})),
            "alice Open YES YES YES Wed Jan 02 02:03:55 1980\n"
            "bob Offline YES NO NO --\n"
            "cy Closed NO YES NO --\n"
            "dan  NO NO YES --\n");
  EXPECT_EQ(PrintWith<PrintableSNBGSafeOwnersList>(SNBGSafeOwnersList(),
                                                   Statement("OWNERSLIST", {}, Flags{.all = true})),
            "");
  // The add and the update have no output slots: their owner prints nothing.
  EXPECT_EQ(PrintWith<PrintableSNBGSafeOwner>(*owners.Owners.front(), Statement("ADDOWNER", {})),
            "");
}

TEST_F(SafeAreaPrintersTest, SafeFileCategoriesList) {
  SNBGSafeFileCategoriesList categories;
  const struct {
    const char* name;
    int32_t type;
    uint32_t options;
  } kCategories[] = {{"Owner", 2, 0x4}, {"Kind", 3, 0x1}, {"Amount", 4, 0x5}, {"Odd", 9, 0}};
  uint32_t id = 10;
  for (const auto& c : kCategories) {
    categories.Categorys.push_back(new SNBGSafeFileCategory());
    categories.Categorys.back()->Id = id++;
    categories.Categorys.back()->Name = Stringic(c.name);
    categories.Categorys.back()->Type = c.type;
    categories.Categorys.back()->Options = c.options;
  }
  categories.Categorys[1]->ValidValues = Stringic("a,b");
  EXPECT_EQ(PrintWith<PrintableSNBGSafeFileCategoriesList>(
                categories, Statement("LISTSAFEFILECATEGORIES",
                                      {"CATEGORYID", "CATEGORYNAME", "CATEGORYTYPE",
                                       "CATEGORYREQUIRED", "VAULTCATEGORY", "CATEGORYVALIDVALUES"})),
            "10 Owner TEXT YES NO \n"
            "11 Kind LIST NO YES a,b\n"
            "12 Amount NUMERIC YES YES \n"
            "13 Odd  NO NO \n");
}

// VERSION prints the embedded version record's parts, not the four parts the reply brought;
// the event times count microseconds.
TEST_F(SafeAreaPrintersTest, SafeEventsList) {
  SNBGSafeEventsList events;
  events.Events.push_back(new SNBGSafeEvent());
  SNBGSafeEvent& event = *events.Events.back();
  event.i64EventInstanceId = 41;
  event.iSourceId = 4;
  event.iEventTypeId = 9;
  event.EventCreationDate = kJan2nd1980 * 1000000 + 999999;
  event.IssuerUserName = Stringic("alice");
  event.IssuerClientId = Stringic("DORIX");
  event.SafeName = Stringic("Payroll");
  event.EventData.AssignUTF8("closed the books");
  event._IssuerClientVersion = {1, 1, 1, 1};
  event.IssuerClientVersion.ElementsArray = {12, 3, 45, 6};
  EXPECT_EQ(PrintWith<PrintableSNBGSafeEventsList>(
                events, Statement("SAFEEVENTSLIST", {"EVENTID", "SOURCEID", "EVENTTYPEID",
                                                     "CREATIONDATE", "USERNAME", "CLIENTID",
                                                     "SAFENAME", "DATA", "VERSION"})),
            "41 4 9 Wed Jan 02 02:03:55 1980 alice DORIX Payroll closed the books 12.03.045\n");
  EXPECT_EQ(PrintWith<PrintableSNBGSafeEvent>(event, Statement("ADDEVENT", {})), "");
}

}  // namespace
