#include "dorix/printers/PrintableSNBG.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "dorix/ServerRecords.h"
#include "dorix/printers/PrinterTestSupport.h"
#include "dorix/printers/Printers.h"
#include "nimbrageneric/strings/MuscleString.h"

namespace {

struct SlotRow {
  const char* output;
  const char* member;
  int display_type;
};

// A command entry of the test's own, and a context that requests |names|.
class FrameTest : public ::testing::Test {
 protected:
  void SetEntry(std::initializer_list<SlotRow> slots) {
    entry_ = std::make_unique<CommandTableEntry>();
    std::strcpy(entry_->name, "TESTCOMMAND");
    for (const SlotRow& slot : slots) {
      CommandOutputSlot& out = entry_->outputs[entry_->output_count++];
      std::strcpy(out.output_name, slot.output);
      std::strcpy(out.member_name, slot.member);
      out.display_type = slot.display_type;
    }
  }
  void Request(std::initializer_list<const char*> names, bool enclose = false) {
    names_ = OutputNameList{};
    for (const char* name : names) {
      // Stored as given: the parser's upper-casing is not the printer's business.
      std::strcpy(names_.names[names_.count++], name);
    }
    context_.outputs = &names_;
    context_.enclose = enclose ? 1 : 0;
  }
  PrintedText Print(const FieldMap& fields) {
    const FieldMapPrinter printer(fields, entry_->name, *entry_, context_);
    return printer.Str();
  }

  std::unique_ptr<CommandTableEntry> entry_;
  OutputNameList names_;
  ExecutionContext context_;
};

TEST_F(FrameTest, ValuesInTheOrderAskedWithTheirSeparators) {
  SetEntry({{"NAME", "Name", 1},
            {"SIZE", "Size", 13},
            {"ID", "Id", 40},
            {"NAME", "Size", 13},
            {"LOWER", "Name", 1},
            {"GHOST", "Missing", 1},
            {"EMPTY", "Empty", 1}});
  const MuscleString name("a \"b\", c");
  const int64_t size = 42;
  const int32_t id = 7;
  const MuscleString empty;
  const Field<MuscleString> name_field("Name", &name, &context_, nullptr);
  const Field<int64_t> size_field("Size", &size, &context_, nullptr);
  const Field<int32_t> id_field("Id", &id, &context_, nullptr);
  const Field<MuscleString> empty_field("Empty", &empty, &context_, nullptr);
  const FieldMap fields{
      {"Name", &name_field}, {"Size", &size_field}, {"Id", &id_field}, {"Empty", &empty_field}};
  struct Case {
    std::initializer_list<const char*> names;
    bool enclose;
    const char* expected;
    const char* why;
  } cases[] = {
      {{"SIZE", "NAME"}, false, "42 a \"b\", c", "the clause's order; no escaping"},
      {{"SIZE", "NAME"},
       true,
       "\"42\",\"a \"\"b\"\", c\"",
       "quoted and joined by commas, a quote in a value doubled"},
      {{"NAME", "SIZE", "OTHER"}, false, "a \"b\", c 42 ", "an unknown name last keeps the blank"},
      {{"NAME", "SIZE", "OTHER"}, true, "\"a \"\"b\"\", c\",\"42\",", "and the comma"},
      {{"OTHER", "ID", "GHOST", "SIZE"}, false, "7 42", "names that print nothing leave no trace"},
      {{"ID", "ID"}, false, "7 7", "a name asked twice prints twice"},
      {{"ID", "EMPTY", "ID"}, true, "\"7\",\"\",\"7\"", "an empty value keeps its quotes"},
      {{"id", "Size"}, false, "", "output names compare with case"},
      {{}, false, "", "nothing asked"},
      {{"GHOST"}, true, "", "a member nobody registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Request(c.names, c.enclose);
    EXPECT_EQ(Print(fields), c.expected);
  }
  // Only the first slot of an output name counts, even when its member is not registered.
  SetEntry({{"NAME", "Missing", 1}, {"NAME", "Name", 1}});
  Request({"NAME"});
  EXPECT_EQ(Print(fields), "");
}

// A printer that registers a key twice.
class TwiceRegistered final : public PrinterFrame {
 public:
  TwiceRegistered(const CommandTableEntry& entry, const ExecutionContext& context)
      : PrinterFrame(entry, context) {
    const int32_t first = 1;
    const int32_t second = 2;
    const Field<int32_t> first_field("Id", &first, &context, nullptr);
    const Field<int32_t> second_field("Id", &second, &context, nullptr);
    RegisterField("Id", &first_field);
    RegisterField("Id", &second_field);
    PrintRegisteredOutputs();
    ForgetFields();
  }
};

TEST_F(FrameTest, TheFirstRegistrationOfAKeyWins) {
  SetEntry({{"ID", "Id", 40}});
  Request({"ID"});
  EXPECT_EQ(TwiceRegistered(*entry_, context_).Str(), "1");
}

// A printer with members of its own and an element list, as NB_PRINT rows and an
// NB_PRINT_ELEMENTS row of one definition make it.
class MixedPrinter final : public PrinterFrame {
 public:
  MixedPrinter(const SNBGFileCategoriesList& list, const int32_t& count,
               const CommandTableEntry& entry, const ExecutionContext& context)
      : PrinterFrame(entry, context) {
    const Field<int32_t> count_field("Count", &count, &context, nullptr);
    RegisterField("Count", &count_field);
    PrintElementLines<PrintableSNBGFileCategory>(list.Categorys, entry.name);
    PrintRegisteredOutputs();
    ForgetFields();
  }
};

TEST_F(FrameTest, AMixedPrinterEndsWithItsOwnLine) {
  SetEntry({{"CATEGORYNAME", "Name", 1}, {"COUNT", "Count", 2}});
  SNBGFileCategoriesList list;
  for (const char* name : {"Color", "Size"}) {
    list.Categorys.push_back(new SNBGFileCategory());
    list.Categorys.back()->NameNarrow = MuscleString(name);
  }
  const int32_t count = 2;
  Request({"CATEGORYNAME", "COUNT"});
  EXPECT_EQ(MixedPrinter(list, count, *entry_, context_).Str(), "Color \nSize \n2")
      << "the element lines, then its own values without a line end";
  EXPECT_EQ(MixedPrinter(SNBGFileCategoriesList(), count, *entry_, context_).Str(), "2");
}

// An element printer over a record of the test's own that can fail after it printed its value.
struct FlakyElement {
  int32_t value = 0;
  bool fails = false;
};

class FlakyElementPrinter final : public PrinterFrame {
 public:
  using Record = FlakyElement;
  FlakyElementPrinter(const FlakyElement& record, const std::string& command_name,
                      const CommandTableEntry& entry, const ExecutionContext& context,
                      PrintedText* into = nullptr)
      : PrinterFrame(entry, context, into) {
    (void)command_name;
    const Field<int32_t> value_field("Value", &record.value, &context, nullptr);
    RegisterField("Value", &value_field);
    PrintRegisteredOutputs();
    ForgetFields();
    if (record.fails) {
      throw std::runtime_error("the element failed");
    }
  }
};

TEST_F(FrameTest, ElementLinesAreWrittenIntoTheListsText) {
  SetEntry({{"VALUE", "Value", 2}});
  Request({"VALUE"});
  PrintedText list("head\n");
  {
    const FlakyElementPrinter printer(FlakyElement{7}, entry_->name, *entry_, context_, &list);
    EXPECT_EQ(printer.View(), "7") << "a printer's own text is only what it appended";
    EXPECT_EQ(printer.Str(), "7");
  }
  EXPECT_EQ(list, "head\n7");
  list = "head\n";
  append_element_line<FlakyElementPrinter>(list, FlakyElement{7}, entry_->name, *entry_, context_);
  EXPECT_EQ(list, "head\n7\n");
  EXPECT_THROW(append_element_line<FlakyElementPrinter>(list, FlakyElement{8, true}, entry_->name,
                                                        *entry_, context_),
               std::runtime_error);
  EXPECT_EQ(list, "head\n7\n") << "a failed element leaves nothing of its line";
  Request({"OTHER"});
  append_element_line<FlakyElementPrinter>(list, FlakyElement{9}, entry_->name, *entry_, context_);
  EXPECT_EQ(list, "head\n7\n") << "an element that prints nothing adds no line end";
}

// The worked instance: LISTFILECATEGORIES prints one line per category.
class FileCategoriesTest : public ::testing::Test {
 protected:
  void Add(uint32_t id, const char* name, const char* value) {
    auto* category = new SNBGFileCategory();
    category->Id = id;
    category->NameNarrow = MuscleString(name);
    category->ValueNarrow = MuscleString(value);
    list_.Categorys.push_back(category);
  }
  PrintedText Print(const printers_test::Statement& statement) {
    const PrintableSNBGFileCategoriesList printer(list_, statement.command_name(),
                                                  statement.entry(), statement.context());
    return printer.Str();
  }
  SNBGFileCategoriesList list_;
};

TEST_F(FileCategoriesTest, OneLinePerCategory) {
  using printers_test::Flags;
  using printers_test::Statement;
  Add(3, "Color", "Red");
  Add(7, "Size", "10");
  EXPECT_EQ(Print(Statement("LISTFILECATEGORIES", {"CATEGORYNAME", "CATEGORYVALUE"})),
            "Color Red\nSize 10\n");
  EXPECT_EQ(Print(Statement("LISTFILECATEGORIES", {"CATEGORYID", "CATEGORYNAME"},
                            Flags{.enclose = true})),
            "\"3\",\"Color\"\n\"7\",\"Size\"\n");
  EXPECT_EQ(Print(Statement("LISTFILECATEGORIES", {}, Flags{.all = true})),
            "Color Red 3\nSize 10 7\n")
      << "ALL: the command's slots in table order";
  EXPECT_EQ(Print(Statement("LISTFILECATEGORIES", {"CATEGORYNAME", "SAFENAME"})), "Color \nSize \n")
      << "a name the command lacks, last, keeps the blank before it";
  EXPECT_EQ(Print(Statement("LISTFILECATEGORIES", {"CATEGORYNAME", "CATEGORYNAME"})),
            "Color Color\nSize Size\n");
  EXPECT_EQ(Print(Statement("LISTFILECATEGORIES", {})), "") << "no empty lines";
  EXPECT_EQ(Print(Statement("LISTFILECATEGORIES", {"SAFENAME"})), "")
      << "elements that print nothing leave no line";
}

TEST_F(FileCategoriesTest, AnEmptyValueAndAnEmptyList) {
  using printers_test::Flags;
  using printers_test::Statement;
  EXPECT_EQ(Print(Statement("LISTFILECATEGORIES", {"CATEGORYNAME"})), "");
  Add(5, "Color", "");
  EXPECT_EQ(Print(Statement("LISTFILECATEGORIES", {"CATEGORYNAME", "CATEGORYVALUE", "CATEGORYID"})),
            "Color  5\n");
  EXPECT_EQ(Print(Statement("LISTFILECATEGORIES", {"CATEGORYNAME", "CATEGORYVALUE", "CATEGORYID"},
                            Flags{.enclose = true})),
            "\"Color\",\"\",\"5\"\n");
}

TEST_F(FileCategoriesTest, TheCategoryCommandsWithoutOutputsPrintNothing) {
  Add(5, "Color", "Red");
  const printers_test::Statement statement("ADDFILECATEGORY", {"CATEGORYNAME"});
  const PrintableSNBGFileCategory printer(*list_.Categorys[0], statement.command_name(),
                                          statement.entry(), statement.context());
  EXPECT_EQ(printer.Str(), "");
}

TEST(FieldMapPrinterTest, TimePrintsItsOwnValueIntoTheReply) {
  printers_test::ScopedTimeZone utc("UTC0");
  printers_test::Statement statement("TIME", {"TIME"});
  ExecutionContext context = statement.context();
  const int64_t now = 315626635;
  const Field<int64_t> time("SYSTIME", &now, &context, nullptr);  // a value with no record
  const FieldMapPrinter printer(FieldMap{{"SYSTIME", &time}}, statement.command_name(),
                                statement.entry(), context);
  put_printed_output(context, printer);
  ASSERT_NE(context.reply, nullptr);
  EXPECT_EQ(context.reply->type, static_cast<int32_t>(ReplyType::kOutputText));
  EXPECT_EQ(context.reply->text(), "Wed Jan 02 02:03:55 1980") << "no line end";
}

}  // namespace
