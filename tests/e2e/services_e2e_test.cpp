// The request stubs of the vault services against the vault emulator on loopback: a user logs
// on with the protocol client, calls the stubs through the service call, and the emulator
// answers from its catalogue -- for a recent vault and for one old enough that version gates
// drop keywords and reply fields. Also: a value with the separator is refused before anything
// is sent, the request log shows "*" for a password, and the emulator keeps its safes across a
// restart.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "TSPKI/TestPki.h"
#include "emulator/process/CatalogueSeed.h"
#include "emulator/process/VaultCatalogue.h"
#include "emulator/process/VaultemuProcess.h"
#include "emulator/services/SafePassword.h"
#include "nimbrageneric/NimbraSedes/NBVServiceInParms.h"
#include "nimbrageneric/core/CNBGLogger.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/NBVaultProtocolLogger.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGFileBlockRecords.h"
#include "records/SNBGFileRecords.h"
#include "records/SNBGGroupRecords.h"
#include "records/SNBGSafeResultRecords.h"
#include "services/VaultServiceStubs.h"
#include "tests/e2e/FrameExchangeTestSupport.h"
#include "testsupport/TestText.h"

namespace {

constexpr char kSeed[] = R"(# The vault of the services test.
user alice password=Alice-Pw-1 safes-admin
user bob password=Bob-Pw-2
user carol password=Carol-Pw-3
safe Payroll description="Salaries" location=\Finance
safe Ops description="Operations"
owner Payroll alice
owner Payroll carol permissions=0x400
owner Ops alice
folder Payroll Root\Empty
file Payroll Root\Reports\q1.txt content="one" by=alice category:Year=2023
file Payroll Root\Reports\q1.txt content="one, again" by=alice
file Payroll Root\Reports\Old\q0.txt content="zero" by=alice category:Year=2022
file Payroll Root\notes.doc content="notes" type=3 by=alice
file Ops Root\run.txt content="run" by=alice category:Year=2023
suffix txt kind=text
suffix pdf kind=document options=2
)";

constexpr BINVERSIONINFO kRecentVault = {12, 1, 0, 0};
// Older than 5.0 (keywords renumbered), 4.50 (times in local time), 4.60, 5.00 and 11.07 (reply
// fields that it does not send).
constexpr BINVERSIONINFO kOldVault = {4, 0, 0, 0};

// The reply area of one call, freed at the end.
struct Reply {
  Reply() { InitServiceOutput(&out); }
  ~Reply() { FreeServiceOutput(&out); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // The flat data of every record of |type|, in order.
  std::vector<std::span<const uint8_t>> Records(int32_t type) const {
    std::vector<std::span<const uint8_t>> records;
    for (uint32_t i = 0; i < out.uRecordCount; ++i) {
      int32_t t = 0, begin = 0;
      int32_t end = static_cast<int32_t>(out.uDataLength);
      std::memcpy(&t, out.pRecords + 8 * i, 4);
      std::memcpy(&begin, out.pRecords + 8 * i + 4, 4);
      if (i + 1 < out.uRecordCount) {
        std::memcpy(&end, out.pRecords + 8 * (i + 1) + 4, 4);
      }
      if (t == type) {
        records.emplace_back(out.pData + begin, static_cast<size_t>(end - begin));
      }
    }
    return records;
  }
  std::set<int32_t> Types() const {
    std::set<int32_t> types;
    for (uint32_t i = 0; i < out.uRecordCount; ++i) {
      int32_t t = 0;
      std::memcpy(&t, out.pRecords + 8 * i, 4);
      types.insert(t);
    }
    return types;
  }

  UXRSServiceOutput out;
};

template <typename Record>
std::vector<Record> Read(const Reply& reply, int32_t type, const BINVERSIONINFO& version) {
  std::vector<Record> records;
  for (std::span<const uint8_t> flat : reply.Records(type)) {
    Record record;
    record.ReadFromOutput(&version, flat);
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<std::string> SafeNames(const Reply& reply, const BINVERSIONINFO& version) {
  std::vector<std::string> names;
  for (const SNBGSafe& safe : Read<SNBGSafe>(reply, 1, version)) {
    names.emplace_back(safe.SafeName.Cstr());
  }
  return names;
}

std::vector<std::string> FileNames(const Reply& reply, int32_t type,
                                   const BINVERSIONINFO& version) {
  std::vector<std::string> names;
  for (std::span<const uint8_t> flat : reply.Records(type)) {
    SNBGFile file;
    file.ReadFromOutput(&version, flat);
    names.emplace_back(file.FileName.GetUTF8());
  }
  return names;
}

using testsupport::Text;

class ServicesTest : public FrameExchangeFixture,
                     public ::testing::WithParamInterface<BINVERSIONINFO> {
 protected:
  void SetUp() override {
    FrameExchangeFixture::SetUp();
    SetProtocolRandomGenerator(rng_);
    SetCTLFileName("");
  }
  void TearDown() override {
    SetProtocolRandomGenerator(nullptr);
    FrameExchangeFixture::TearDown();
  }

  void StartSeeded(const BINVERSIONINFO& version) {
    VaultEmulatorOptions options;
    options.version = version;
    options.state_dir = state_.Path();
    StartVault(options);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_, kSeed, &why)) << why;
  }

  // A block logged on as |user| (on |port|, or the in-process vault's).
  CommBlockPtr LogOn(const char* user, const char* password, uint16_t port = 0) {
    CommBlockPtr block = NewBlockOn(port != 0 ? port : vault_->port());
    PasswordCredentials method;
    method.UserName.AssignAscii(user);
    method.Password.AssignUTF8(password);
    LogonCredentials credentials;
    credentials.UserName.AssignAscii(user);
    credentials.iKind = kAuthKindPassword;
    credentials.pMethodRecord = &method;
    EXPECT_EQ(UXRSLogon(block.get(), "Vault", nullptr, &credentials, nullptr, 0, "TESTS"), 0)
        << block->szErrorText;
    return block;
  }

  CommBlockPtr NewBlockOn(uint16_t port) {
    CommBlockPtr block(new Comm_server_block());
    Comm_server_block::Reset(block.get());
    std::strcpy(block->szVaultAddress, "127.0.0.1");
    block->usVaultPort = port;
    block->iTimeoutMs = 5000;
    block->iUserIndex = -1;
    EXPECT_EQ(block->ResolveAddresses(), 0);
    return block;
  }

  static UXRSRequestContext Context(Comm_server_block& block) {
    UXRSRequestContext context;
    context.pBlock = &block;
    context.pClientVersion = GetClientVersion();
    return context;
  }

  // The error code the last call left in the block.
  static std::string Code(const Comm_server_block& block) {
    return std::string(block.szErrorText).substr(0, 9);
  }

  int OpenSafe(Comm_server_block& block, const char* safe, Reply* reply = nullptr) {
    Reply local;
    SafeOpenInput in;
    in.pOutput = reply != nullptr ? &reply->out : &local.out;
    in.SafeName = safe;
    in.RequestID = -1;
    UXRSRequestContext context = Context(block);
    return SafeOpenRequest(&context, &in);
  }

  testpki::TempFolder state_;
};

// Safes, their owners and folders, each through its stub, with the coded refusals of an unknown
// safe and of a user without the permission.
TEST_P(ServicesTest, SafeServices) {
  const BINVERSIONINFO version = GetParam();
  StartSeeded(version);
  auto alice = LogOn("alice", "Alice-Pw-1");
  UXRSRequestContext context = Context(*alice);
  {
    Reply reply;
    CNBGI18NString everywhere;
    SafeListInput in;
    in.Department = &everywhere;
    in.pOutput = &reply.out;
    ASSERT_EQ(SafeListRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(SafeNames(reply, version), (std::vector<std::string>{"Ops", "Payroll"}));
    EXPECT_EQ(reply.Types(), (std::set<int32_t>{1}));
    CNBGI18NString finance = Text("\\Finance");
    in.Department = &finance;
    ASSERT_EQ(SafeListRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(SafeNames(reply, version), (std::vector<std::string>{"Payroll"}));
  }
  {
    Reply reply;
    ASSERT_EQ(OpenSafe(*alice, "payroll", &reply), 0) << alice->szErrorText;
    const std::vector<SNBGSafe> opened = Read<SNBGSafe>(reply, 1, version);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].Opened, 1);
    EXPECT_EQ(opened[0].AccessLevel, 0x3FFFFFE);
  }
  {
    Reply reply;
    SafeDetailsInput in;
    in.pOutput = &reply.out;
    in.SafeName = "Payroll";
    ASSERT_EQ(SafeDetailsRequest(&context, &in), 0) << alice->szErrorText;
    std::vector<SNBGSafeDetails> details = Read<SNBGSafeDetails>(reply, 16, version);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_STREQ(details[0].i18nSafeDesc.GetUTF8(), "Salaries");
  }
  CNBGI18NString audit_description = Text("Audit trail");
  {
    // A new safe, then its update, with the details of each in the reply.
    Reply reply;
    SafeAddUpdateInput in;
    in.Mode = 3000;
    in.SafeName = "Audit";
    in.Attributes.KeyType = 1;
    in.Attributes.Description = &audit_description;
    in.Attributes.SafeOptions = 0x0004;
    in.pOutput = &reply.out;
    ASSERT_EQ(SafeAddUpdateRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(Read<SNBGSafeDetails>(reply, 16, version).size(), 1u);
    // The same again: the name is taken.
    EXPECT_EQ(SafeAddUpdateRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS824E");
    in.Mode = 3026;
    CNBGI18NString changed = Text("Audit trail 2");
    in.Attributes.Description = &changed;
    ASSERT_EQ(SafeAddUpdateRequest(&context, &in), 0) << alice->szErrorText;
    std::vector<SNBGSafeDetails> details = Read<SNBGSafeDetails>(reply, 16, version);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_STREQ(details[0].i18nSafeDesc.GetUTF8(), "Audit trail 2");
    EXPECT_EQ(details[0].Options & 0x0004, 0x0004u);
  }
  {
    SafeRenameInput in;
    in.SafeName = "Audit";
    in.NewSafeName = "Audits";
    ASSERT_EQ(SafeRenameRequest(&context, &in), 0) << alice->szErrorText;
  }
  CNBGI18NString payroll = Text("Payroll");
  CNBGI18NString bob = Text("bob");
  {
    // Owners: added, listed, updated, removed.
    Reply reply;
    SafeOwnerAddUpdateInput in;
    in.SafeName = &payroll;
    in.Mode = 3001;
    in.UserName = &bob;
    in.AuthsMask = 0x402;
    in.pOutput = &reply.out;
    ASSERT_EQ(SafeOwnerAddUpdateRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(reply.Records(2).size(), 1u);
    EXPECT_EQ(SafeOwnerAddUpdateRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS830E");
    in.Mode = 3026;
    in.AuthsMask = 0x400;
    ASSERT_EQ(SafeOwnerAddUpdateRequest(&context, &in), 0) << alice->szErrorText;

    Reply owners;
    CNBGI18NString any_user = Text("*");
    SafeOwnersInput list;
    list.pOutput = &owners.out;
    list.SafePattern = &payroll;
    list.UserPattern = &any_user;
    ASSERT_EQ(SafeOwnersRequest(&context, &list), 0) << alice->szErrorText;
    EXPECT_EQ(owners.Records(2).size(), 3u);

    SafeOwnerDelInput del;
    del.SafeName = &payroll;
    del.UserName = &bob;
    ASSERT_EQ(SafeOwnerDelRequest(&context, &del), 0) << alice->szErrorText;
    EXPECT_EQ(SafeOwnerDelRequest(&context, &del), -1);
    EXPECT_EQ(Code(*alice), "QELTS829E");
  }
  {
    // Folders of an open safe.
    FolderAddInput in;
    in.SafeName = "Payroll";
    in.Folder = "Root\\New";
    ASSERT_EQ(FolderAddRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(FolderAddRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS827E");
    ASSERT_EQ(FolderDelRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(FolderDelRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS826E");
    // Ops is not open.
    in.SafeName = "Ops";
    EXPECT_EQ(FolderAddRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS823E");
  }
  {
    SafeCloseInput close;
    close.SafeName = "Payroll";
    ASSERT_EQ(SafeCloseRequest(&context, &close), 0) << alice->szErrorText;
    CNBGI18NString audits = Text("Audits");
    SafeDelInput del;
    del.SafeName = &audits;
    ASSERT_EQ(SafeDelRequest(&context, &del), 0) << alice->szErrorText;
    EXPECT_EQ(SafeDelRequest(&context, &del), -1);
    EXPECT_EQ(Code(*alice), "QELTS821E");
  }
  // The coded refusals: an unknown safe, and a user who may only list the safe's files.
  EXPECT_EQ(OpenSafe(*alice, "Nowhere"), -1);
  EXPECT_EQ(Code(*alice), "QELTS821E");
  {
    SafeOneListInput in;
    Reply reply;
    in.pOutput = &reply.out;
    in.SafeName = "Ops";
    ASSERT_EQ(SafeOneListRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(SafeNames(reply, version), (std::vector<std::string>{"Ops"}));
    in.SafeName = "Nowhere";
    EXPECT_EQ(SafeOneListRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS821E");
  }
  auto carol = LogOn("carol", "Carol-Pw-3");
  UXRSRequestContext carols = Context(*carol);
  EXPECT_EQ(OpenSafe(*carol, "Ops"), -1) << "carol owns only Payroll";
  EXPECT_EQ(Code(*carol), "QELTS822E");
  {
    SafeOwnerAddUpdateInput in;
    in.SafeName = &payroll;
    in.Mode = 3001;
    in.UserName = &bob;
    in.AuthsMask = 0x402;
    EXPECT_EQ(SafeOwnerAddUpdateRequest(&carols, &in), -1);
    EXPECT_EQ(Code(*carol), "QELTS822E");
    SafeAddUpdateInput add;
    add.Mode = 3000;
    add.SafeName = "Mine";
    EXPECT_EQ(SafeAddUpdateRequest(&carols, &add), -1);
    EXPECT_EQ(Code(*carol), "QELTS825E");
  }
  {
    // A stub whose reply area is left out frees the reply it got.
    SafeRenameInput in;
    in.SafeName = "Ops";
    in.NewSafeName = "Ops";
    ASSERT_EQ(SafeRenameRequest(&context, &in), 0) << alice->szErrorText;
  }
  Xtcpcls(carol.get());
  CloseAndSettle(*alice);
}

// The files of a folder, the folders of a safe, the versions and the details of one file, and
// the searches.
TEST_P(ServicesTest, FileListAndSearchServices) {
  const BINVERSIONINFO version = GetParam();
  StartSeeded(version);
  auto alice = LogOn("alice", "Alice-Pw-1");
  UXRSRequestContext context = Context(*alice);
  {
    // The safe must be open first.
    Reply reply;
    FilesListInput in;
    in.pOutput = &reply.out;
    in.SafeName = "Payroll";
    in.Folder = "Root\\Reports";
    EXPECT_EQ(FilesListRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS823E");
    ASSERT_EQ(OpenSafe(*alice, "Payroll"), 0) << alice->szErrorText;
    in.SubFolders = 1;
    ASSERT_EQ(FilesListRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(FileNames(reply, 12, version),
              (std::vector<std::string>{"Root\\Reports\\Old", "q1.txt"}));
    in.History = 1;
    ASSERT_EQ(FilesListRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(FileNames(reply, 12, version),
              (std::vector<std::string>{"Root\\Reports\\Old", "q1.txt", "q1.txt"}));
    in.Folder = "Root\\Missing";
    EXPECT_EQ(FilesListRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS826E");
  }
  {
    Reply reply;
    FoldersListInput in;
    in.pOutput = &reply.out;
    in.SafeName = "Payroll";
    ASSERT_EQ(FoldersListRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(
        FileNames(reply, 12, version),
        (std::vector<std::string>{"Root", "Root\\Empty", "Root\\Reports", "Root\\Reports\\Old"}));
  }
  {
    Reply reply;
    FileVersionsInput in;
    in.pOutput = &reply.out;
    in.SafeName = "Payroll";
    in.FileName = "Root\\Reports\\q1.txt";
    ASSERT_EQ(FileVersionsRequest(&context, &in), 0) << alice->szErrorText;
    const std::vector<SNBGFile> versions = Read<SNBGFile>(reply, 12, version);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].History, 1) << "an older version";
    EXPECT_EQ(versions[1].History, 0);
    EXPECT_EQ(versions[1].FileSize, 10);
    // The object version id came with 5.00: an older vault does not send it.
    EXPECT_EQ(versions[1].ObjectVersionId, version.major >= 5 ? 2 : 0);
  }
  {
    CNBGI18NString payroll = Text("Payroll");
    CNBGI18NString file = Text("Root\\Reports\\q1.txt");
    std::vector<uint8_t> record;
    FileDetailsInput in;
    in.SafeName = &payroll;
    in.FileName = &file;
    in.pFileRecord = &record;
    ASSERT_EQ(FileDetailsRequest(&context, &in), 0) << alice->szErrorText;
    SNBGFile details;
    std::span<const uint8_t> cursor(record);
    details.ReadFromOutput(GetCommBlockVaultVersion(alice.get()), cursor);
    EXPECT_STREQ(details.FileName.GetUTF8(), "q1.txt");
    EXPECT_EQ(details.FileSize, 10);
    // A folder without files: the vault answers without data.
    CNBGI18NString empty = Text("Root\\Empty\\");
    in.FileName = &empty;
    EXPECT_EQ(FileDetailsRequest(&context, &in), 1) << alice->szErrorText;
    EXPECT_EQ(record, std::vector<uint8_t>(kEmptyFileRecordSize, 0));
    CNBGI18NString missing = Text("Root\\nothing.txt");
    in.FileName = &missing;
    EXPECT_EQ(FileDetailsRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS828E");
  }
  {
    // Every ".txt" below Root of every safe; then only the object type 3.
    Reply reply;
    CNBGI18NString pattern = Text("*.txt");
    FindFilesInput in;
    in.pOutput = &reply.out;
    in.Criteria.FileNamePattern = &pattern;
    in.Criteria.Recursive = 1;
    in.Criteria.ObjectType = -1;
    ASSERT_EQ(FindFilesRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(FileNames(reply, 13, version),
              (std::vector<std::string>{"run.txt", "q1.txt", "q0.txt"}));
    EXPECT_EQ(reply.Types(), (std::set<int32_t>{13}));
    in.Criteria.FileNamePattern = nullptr;
    in.Criteria.ObjectType = 3;
    ASSERT_EQ(FindFilesRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(FileNames(reply, 13, version), (std::vector<std::string>{"notes.doc"}));
    CNBGI18NString nowhere = Text("Nowhere");
    in.Criteria.SafeName = &nowhere;
    EXPECT_EQ(FindFilesRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS821E");
  }
  {
    Reply reply;
    CNBGI18NString categories = Text("Year");
    CNBGI18NString values = Text("2023");
    FindRecordingsInput in;
    in.pOutput = &reply.out;
    in.SearchInAllCategoryList = &categories;
    in.SearchInAllValues = &values;
    ASSERT_EQ(FindRecordingsRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(FileNames(reply, 13, version), (std::vector<std::string>{"run.txt", "q1.txt"}));
  }
  // Bob owns no safe: his search finds nothing and his list is refused.
  auto bob = LogOn("bob", "Bob-Pw-2");
  UXRSRequestContext bobs = Context(*bob);
  {
    Reply reply;
    FilesListInput in;
    in.pOutput = &reply.out;
    in.SafeName = "Payroll";
    in.Folder = "Root";
    EXPECT_EQ(FilesListRequest(&bobs, &in), -1);
    EXPECT_EQ(Code(*bob), "QELTS822E");
  }
  Xtcpcls(bob.get());
  CloseAndSettle(*alice);
}

// What safes keep beside their files: categories, events, shares, notes, audit entries, the
// history of versions and the user's own options.
TEST_P(ServicesTest, SafeContentServices) {
  const BINVERSIONINFO version = GetParam();
  StartSeeded(version);
  auto alice = LogOn("alice", "Alice-Pw-1");
  UXRSRequestContext context = Context(*alice);
  CNBGI18NString payroll = Text("Payroll");
  // The flat category record begins with its 32-bit id.
  auto category_id = [](const Reply& reply) {
    int32_t id = 0;
    std::memcpy(&id, reply.Records(39).at(0).data(), 4);
    return id;
  };
  int32_t id = 0;
  {
    Reply reply;
    CNBGI18NString name = Text("Owner");
    CNBGI18NString values = Text("a,b");
    AddSafeFileCategoryInput in;
    in.SafeName = &payroll;
    in.FileCategoryName = &name;
    in.FileCategoryType = 2;
    in.FileCategoryValidValues = &values;
    in.pOutput = &reply.out;
    ASSERT_EQ(AddSafeFileCategoryRequest(&context, &in), 0) << alice->szErrorText;
    ASSERT_EQ(reply.Records(39).size(), 1u);
    id = category_id(reply);
    EXPECT_EQ(AddSafeFileCategoryRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS832E");
  }
  {
    Reply reply;
    CNBGI18NString name = Text("Owners");
    UpdateSafeFileCategoryInput in;
    in.SafeName = &payroll;
    in.FileCategoryId = id;
    in.FileCategoryName = &name;
    in.pOutput = &reply.out;
    ASSERT_EQ(UpdateSafeFileCategoryRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(category_id(reply), id);
    Reply list;
    CNBGI18NString pattern = Text("Own*");
    SafeFileCategoriesListInput all;
    all.pOutput = &list.out;
    all.SafeName = &payroll;
    all.FileCategoryPattern = &pattern;
    ASSERT_EQ(SafeFileCategoriesListRequest(&context, &all), 0) << alice->szErrorText;
    EXPECT_EQ(list.Records(39).size(), 1u);
    DeleteSafeFileCategoryInput del;
    del.SafeName = &payroll;
    del.FileCategoryId = id;
    ASSERT_EQ(DeleteSafeFileCategoryRequest(&context, &del), 0) << alice->szErrorText;
    EXPECT_EQ(DeleteSafeFileCategoryRequest(&context, &del), -1);
    EXPECT_EQ(Code(*alice), "QELTS833E");
  }
  {
    Reply added;
    CNBGI18NString data = Text("hello");
    SafeEventAddInput in;
    in.SafeName = "Payroll";
    in.SourceID = 5;
    in.EventTypeID = 7;
    in.EventData = &data;
    in.pOutput = &added.out;
    ASSERT_EQ(SafeEventAddRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(added.Records(58).size(), 1u);
    Reply events;
    SafesEventsListInput list;
    list.SafesPattern = "*";
    list.EventTypeId = "7";
    list.pOutput = &events.out;
    ASSERT_EQ(SafesEventsListRequest(&context, &list), 0) << alice->szErrorText;
    EXPECT_EQ(events.Records(58).size(), 1u);
    list.EventTypeId = "8";
    ASSERT_EQ(SafesEventsListRequest(&context, &list), 0) << alice->szErrorText;
    EXPECT_EQ(events.Records(58).size(), 0u);
  }
  {
    CNBGI18NString bob = Text("bob");
    SafeAddShareInput in;
    in.SafeName = &payroll;
    in.UserName = &bob;
    ASSERT_EQ(SafeAddShareRequest(&context, &in), 0) << alice->szErrorText;
    ASSERT_EQ(SafeDelShareRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(SafeDelShareRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS834E");
  }
  {
    AddNoteInput note;
    note.SafeName = "Payroll";
    note.Subject = "Subject";
    note.Body = "Body";
    ASSERT_EQ(AddNoteRequest(&context, &note), 0) << alice->szErrorText;
    WriteAuditLogInput audit;
    audit.SafeName = &payroll;
    audit.SafeLogMsgCode = -1;
    audit.UserLogMsgCode = 12;
    audit.LogExternalCreationDate = -1;
    ASSERT_EQ(WriteAuditLogRequest(&context, &audit), 0) << alice->szErrorText;
    std::string stored;
    vault_->catalogue().Transact([&](CatalogueTransaction& t) {
      CatalogueStatement q = t.Prepare(
          "SELECT safe_name || ':' || IFNULL(safe_code, 'none') || ':' || user_code || ':' || "
          "(SELECT text FROM safe_notes) FROM audit_log ORDER BY id DESC");
      if (q.Step()) {
        stored = q.Text(0);
      }
    });
    EXPECT_EQ(stored, "Payroll:none:12:Subject\nBody");
  }
  {
    // Clearing the history keeps only the current version of each file.
    SafeClearHistoryInput clear;
    clear.SafeName = "Payroll";
    ASSERT_EQ(SafeClearHistoryRequest(&context, &clear), 0) << alice->szErrorText;
    ASSERT_EQ(OpenSafe(*alice, "Payroll"), 0) << alice->szErrorText;
    Reply reply;
    FileVersionsInput versions;
    versions.pOutput = &reply.out;
    versions.SafeName = "Payroll";
    versions.FileName = "Root\\Reports\\q1.txt";
    ASSERT_EQ(FileVersionsRequest(&context, &versions), 0) << alice->szErrorText;
    EXPECT_EQ(reply.Records(12).size(), 1u);
    ResetFileFlagsInput reset;
    reset.SafeName = "Payroll";
    EXPECT_EQ(ResetFileFlagsRequest(&context, &reset), 0) << alice->szErrorText;
    SafeUpdateUserOptsInput options;
    options.SafeName = &payroll;
    options.ReadOnlyDefault = 1;
    EXPECT_EQ(SafeUpdateUserOptsRequest(&context, &options), 0) << alice->szErrorText;
    Reply one;
    SafeOneListInput safe;
    safe.pOutput = &one.out;
    safe.SafeName = "Payroll";
    ASSERT_EQ(SafeOneListRequest(&context, &safe), 0) << alice->szErrorText;
    EXPECT_EQ(Read<SNBGSafe>(one, 1, version).at(0).OwnerOptions, 0x10);
  }
  {
    // Alice administers no file categories of the vault.
    EnableVaultFileCategoriesInput in;
    in.EnableVaultFileCategories = 1;
    EXPECT_EQ(EnableVaultFileCategoriesRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS825E");
  }
  CloseAndSettle(*alice);
}

// The vault's information, its virus-safe suffixes and the keep-alive services.
TEST_P(ServicesTest, VaultInformationAndKeepAlive) {
  const BINVERSIONINFO version = GetParam();
  StartSeeded(version);
  auto alice = LogOn("alice", "Alice-Pw-1");
  UXRSRequestContext context = Context(*alice);
  {
    Reply reply;
    GetVaultInfoInput in;
    in.pOutput = &reply.out;
    ASSERT_EQ(GetVaultInfoRequest(&context, &in), 0) << alice->szErrorText;
    ASSERT_EQ(reply.Records(118).size(), 1u);
    SNBGGetVaultInfoDetails info;
    std::span<const uint8_t> cursor = reply.Records(118)[0];
    info.ReadFromOutput(&version, cursor);
    // The record's fields came with 11.07: an older vault sends the record empty.
    if (version.major >= 12) {
      EXPECT_STREQ(info.VaultServerVersion.Cstr(), "12.1.0.0");
      EXPECT_LE(std::abs(info.VaultServerTime - static_cast<int64_t>(std::time(nullptr))), 5);
    } else {
      EXPECT_EQ(info.VaultServerVersion.Length(), 0u);
      EXPECT_EQ(info.VaultServerTime, 0);
    }
  }
  {
    Reply reply;
    GetVirusSafeFSuffixesInput in;
    in.pOutput = &reply.out;
    ASSERT_EQ(GetVirusSafeFSuffixesRequest(&context, &in), 0) << alice->szErrorText;
    // Two records of 24 bytes: two texts of 10 characters and a number.
    ASSERT_EQ(reply.out.uRecordCount, 2u);
    ASSERT_EQ(reply.out.uDataLength, 48u);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.out.pData), "pdf");
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.out.pData + 10), "document");
    int32_t options = 0;
    std::memcpy(&options, reply.out.pData + 20, 4);
    EXPECT_EQ(options, 2);
  }
  IAmAliveInput alive;
  EXPECT_EQ(IAmAliveRequest(&context, &alive), 0) << alice->szErrorText;
  CNBGI18NString users = Text("alice,bob");
  IAmAliveAggregatedInput aggregated;
  aggregated.UserIdentifiersList = &users;
  EXPECT_EQ(IAmAliveAggregatedRequest(&context, &aggregated), 0) << alice->szErrorText;
  // Without a session the vault refuses.
  auto stranger = NewBlockOn(vault_->port());
  UXRSRequestContext strangers = Context(*stranger);
  EXPECT_NE(IAmAliveRequest(&strangers, &alive), 0);
  Xtcpcls(stranger.get());
  CloseAndSettle(*alice);
}

// The stubs that commands call directly: an area renamed and moved under another (its name is
// its path), an address range removed, a user's history cleared, the safe statistics, and the
// batch mode that keeps the block's safe-opened notice flag only when the vault takes it. Each
// with a refusal of the vault.
TEST_P(ServicesTest, StubsThatCommandsCallDirectly) {
  const BINVERSIONINFO version = GetParam();
  StartSeeded(version);
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_, "user dana password=Dana-Pw-4 authorizations=5\n", &why))
      << why;
  auto bob = LogOn("bob", "Bob-Pw-2");
  auto dana = LogOn("dana", "Dana-Pw-4");
  UXRSRequestContext context = Context(*dana);

  AreaAddUpdateInput area;
  area.RequestCode = 3009;
  area.AreaDescription = "Office";
  ASSERT_EQ(AreaAddUpdateRequest(&context, &area), 0) << dana->szErrorText;
  for (const char* from : {"10.0.0.1", "10.0.1.1"}) {
    AreaAddressAddInput address;
    address.AreaDescription = "Office";
    address.FromAddress = from;
    address.MaskSize = 24;
    ASSERT_EQ(AreaAddressAddRequest(&context, &address), 0) << dana->szErrorText;
  }
  auto area_names = [&] {
    Reply reply;
    AreasListInput in;
    in.pOutput = &reply.out;
    EXPECT_EQ(AreasListRequest(&context, &in), 0) << dana->szErrorText;
    std::vector<std::string> names;
    for (const SNBGArea& a : Read<SNBGArea>(reply, 21, version)) {
      names.emplace_back(a.AreaDesc.Cstr());
    }
    return names;
  };
  const struct {
    int32_t selector;
    const char* area;
    const char* destination;
    const char* after;  // the one area's name afterwards; null: refused with |code|
    const char* code;
  } moves[] = {
      {3010, "Office", "Europe\\Office", "Europe\\Office", nullptr},
      {3011, "Europe\\Office", "Asia\\", "Asia\\Office", nullptr},
      {3011, "Asia\\Office", "", "Office", nullptr},  // moved to the top
      {3010, "Nowhere", "Elsewhere", nullptr, "QELTS881E"},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(std::string(m.area) + " -> " + m.destination);
    RenameAreaInput in;
    in.RequestCode = m.selector;
    in.AreaName = m.area;
    in.Destination = m.destination;
    const int rc = RenameAreaRequest(&context, &in);
    if (m.after == nullptr) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(Code(*dana), m.code);
      continue;
    }
    ASSERT_EQ(rc, 0) << dana->szErrorText;
    EXPECT_EQ(area_names(), std::vector<std::string>{m.after});
  }
  {
    UXRSRequestContext bobs = Context(*bob);
    RenameAreaInput in;
    in.RequestCode = 3010;
    in.AreaName = "Office";
    in.Destination = "Mine";
    EXPECT_NE(RenameAreaRequest(&bobs, &in), 0);
    EXPECT_EQ(Code(*bob), "QELTS825E");
  }
  DelAddressInput del;
  del.AreaDescription = "Office";
  del.Address = "10.0.0.1";
  EXPECT_EQ(DelAddressRequest(&context, &del), 0) << dana->szErrorText;
  EXPECT_NE(DelAddressRequest(&context, &del), 0) << "the range is gone";
  EXPECT_EQ(Code(*dana), "QELTS831E");

  // Bob's logon is in his history; clearing it leaves his log empty, and an unknown user is
  // refused.
  auto bob_log = [&](Reply& reply) {
    CNBGI18NString name = Text("bob");
    UserLogInput in;
    in.UserName = &name;
    in.LogDays = "-1";
    in.pOutput = &reply.out;
    return UserLogRequest(&context, &in);
  };
  {
    Reply before;
    ASSERT_EQ(bob_log(before), 0) << dana->szErrorText;
    EXPECT_FALSE(before.Records(9).empty());
  }
  CNBGI18NString bob_name = Text("bob");
  DelUserHistoryInput history;
  history.UserName = &bob_name;
  ASSERT_EQ(DelUserHistoryRequest(&context, &history), 0) << dana->szErrorText;
  {
    Reply after;
    EXPECT_EQ(bob_log(after), 0) << "a log without records is an empty log";
    EXPECT_TRUE(after.Records(9).empty());
  }
  CNBGI18NString nobody = Text("nobody");
  history.UserName = &nobody;
  EXPECT_NE(DelUserHistoryRequest(&context, &history), 0);
  EXPECT_EQ(Code(*dana), "QELTS811E");

  // Alice owns both safes: one 41-byte record each, by name.
  auto alice = LogOn("alice", "Alice-Pw-1");
  UXRSRequestContext alices_context = Context(*alice);
  {
    Reply reply;
    StatSumInput in;
    in.PeriodSelector = -1;
    in.pOutput = &reply.out;
    ASSERT_EQ(StatSumRequest(&alices_context, &in), 0) << alice->szErrorText;
    ASSERT_EQ(reply.out.uDataLength, 2u * 41u);
    int32_t files = 0;
    std::memcpy(&files, reply.out.pData, 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.out.pData + 8), "Ops");
    EXPECT_EQ(files, 1);
    std::memcpy(&files, reply.out.pData + 41, 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.out.pData + 41 + 8), "Payroll");
    EXPECT_EQ(files, 3);
  }

  // The batch mode: on clears the notice flag, off sets it; a refused request leaves it.
  SetModeInput mode;
  mode.BatchMode = 0;
  ASSERT_EQ(SetModeRequest(&context, &mode), 0) << dana->szErrorText;
  EXPECT_EQ(WantsSafeOpenedHook(dana.get()), 1);
  mode.BatchMode = 1;
  ASSERT_EQ(SetModeRequest(&context, &mode), 0) << dana->szErrorText;
  EXPECT_EQ(WantsSafeOpenedHook(dana.get()), 0);
  FaultSwitches faults;
  faults.fail_service = "SetMode";
  faults.fail_code = "QELTS999E";
  vault_->SetFaults(faults);
  mode.BatchMode = 0;
  EXPECT_NE(SetModeRequest(&context, &mode), 0);
  EXPECT_EQ(WantsSafeOpenedHook(dana.get()), 0) << "the vault did not take the mode";
  vault_->SetFaults(FaultSwitches());
  Xtcpcls(alice.get());
  Xtcpcls(bob.get());
  CloseAndSettle(*dana);
}

INSTANTIATE_TEST_SUITE_P(Versions, ServicesTest, ::testing::Values(kRecentVault, kOldVault),
                         [](const auto& info) {
                           return "Vault" + std::to_string(info.param.major) + "_" +
                                  std::to_string(info.param.minor);
                         });

class ServicesFrameTest : public ServicesTest {};

// A value that holds the separator is refused with QELCM068S before anything goes out.
TEST_F(ServicesFrameTest, ValueWithTheSeparatorIsRefusedBeforeAnythingIsSent) {
  StartSeeded(kRecentVault);
  auto alice = LogOn("alice", "Alice-Pw-1");
  UXRSRequestContext context = Context(*alice);
  const uint64_t replies = vault_->RepliesSent();
  std::string name = "Pay";
  name += alice->szSeparator[0];
  name += "roll";
  SafeCloseInput in;
  in.SafeName = name.c_str();
  EXPECT_EQ(SafeCloseRequest(&context, &in), -1);
  EXPECT_STREQ(alice->szErrorText, "QELCM068S Illegal use of separator in transaction.\n");
  EXPECT_EQ(vault_->RepliesSent(), replies) << "nothing reached the vault";
  CloseAndSettle(*alice);
}

// A vault older than 7.00 takes names in the client's code page, byte for byte. A new user
// name that is not text (a malformed byte, a cut character, an overlong form, a control
// character) is refused: "a\xFF-b" and "a\xFE-b" never stand as users that read back as one.
TEST_F(ServicesFrameTest, ANewUserNameThatIsNotTextIsRefused) {
  StartSeeded(kOldVault);
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_, "user root password=Root-Pw-1 users-admin\n", &why))
      << why;
  auto root = LogOn("root", "Root-Pw-1");
  UXRSRequestContext context = Context(*root);
  CNBGI18NDestructibleString password;
  password.AssignUTF8("Some-Pw-12");
  const auto add = [&](const char* name) {
    CNBGI18NString text;
    text.AssignAscii(name);
    Reply reply;
    UserAddUpdateInput in;
    in.RequestCode = 3002;
    in.Account.UserName = &text;
    in.Password = &password;
    in.pOutput = &reply.out;
    return UserAddUpdateRequest(&context, &in);
  };
  for (const char* name : {"a\xFF-b", "a\xFE-b", "ab\xC3", "a\xC0\xAF", "a\x1B[m", "a\xC2\x9B"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(name)));
    EXPECT_NE(add(name), 0);
    EXPECT_EQ(Code(*root), "QELTS831E") << root->szErrorText;
  }
  EXPECT_EQ(add("caf\xC3\xA9"), 0) << root->szErrorText;
  CloseAndSettle(*root);
}

std::string ReadFolder(const std::string& path) {
  std::string all;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || entry->d_type == DT_DIR) {
        continue;
      }
      std::ifstream file(path + "/" + name, std::ios::binary);
      all += std::string((std::istreambuf_iterator<char>(file)), {});
    }
    closedir(dir);
  }
  return all;
}

// A user's type is one the licence reports (or 0, the default type): an "AddUser" or "UpdUser"
// that names another is refused, and the user is not made or changed.
TEST_F(ServicesFrameTest, AUserTypeTheLicenceDoesNotHaveIsRefused) {
  StartSeeded(kRecentVault);
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_, "user root password=Root-Pw-1 users-admin\n", &why))
      << why;
  auto root = LogOn("root", "Root-Pw-1");
  UXRSRequestContext context = Context(*root);
  CNBGI18NString name = Text("typed");
  const auto send = [&](int32_t code, int32_t type) {
    Reply reply;
    UserAddUpdateInput in;
    in.RequestCode = code;
    in.Account.UserName = &name;
    in.Account.UserTypeID = type;
    in.pOutput = &reply.out;
    return UserAddUpdateRequest(&context, &in);
  };
  const auto kept_type = [&] {
    int64_t type = -1;
    vault_->catalogue().TransactRead([&](CatalogueTransaction& t) {
      CatalogueStatement q = t.Prepare(
          "SELECT a.user_type_id FROM users u JOIN user_accounts a ON a.user_id = u.id "
          "WHERE u.name = 'typed'");
      if (q.Step()) {
        type = q.Int(0);
      }
    });
    return type;
  };
  EXPECT_EQ(send(3002, 9), -1);
  EXPECT_EQ(Code(*root), "QELTS831E") << root->szErrorText;
  EXPECT_EQ(kept_type(), -1) << "no user was made";
  EXPECT_EQ(send(3002, 2), 0) << root->szErrorText;
  EXPECT_EQ(send(3003, 4), -1);
  EXPECT_EQ(Code(*root), "QELTS831E") << root->szErrorText;
  EXPECT_EQ(kept_type(), 2);
  EXPECT_EQ(send(3003, 0), 0) << root->szErrorText;
  EXPECT_EQ(kept_type(), 0);
  Xtcpcls(root.get());
}

// Every mask on: the request log of "AddSafe" names the safe's password keyword with "*" and
// holds the password nowhere, nor does the emulator's state.
TEST_F(ServicesFrameTest, RequestLogShowsAStarForThePassword) {
  testpki::TempFolder logs_dir;
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetFlushEveryLine(true);
  SNBGLogRetentionParms retention;
  CNBGLogger all(retention, nullptr, CNBGWinFSFileName(logs_dir.Path().c_str()),
                 CNBGWinFSFileName("Everything.log"), CNBGWinFSFileName("./old"), 31,
                 MuscleString(" "), 0);
  ASSERT_EQ(logs->AddLogger(&all, 0xFFFFFFFFu, 0xFF), 0);
  CNBGComponentLoggerBase::MaskMap every;
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    every[bit] = 0xFFFFFFFFu;
  }
  GetCMLTLogger()->Configure(&CNBGLogsMgr::LogComponentMessage, every, "", "");
  NBVaultProtocolLogger::GetInstance()->Configure(&CNBGLogsMgr::LogComponentMessage, every, "", "");
  constexpr char kSafePassword[] = "Vault-Key-91x";
  StartSeeded(kRecentVault);
  {
    auto alice = LogOn("alice", "Alice-Pw-1");
    UXRSRequestContext context = Context(*alice);
    CNBGI18NString password = Text(kSafePassword);
    SafeAddUpdateInput in;
    in.Mode = 3000;
    in.SafeName = "Keys";
    in.Attributes.KeyType = 2;
    in.Attributes.KeyFileName = &password;
    ASSERT_EQ(SafeAddUpdateRequest(&context, &in), 0) << alice->szErrorText;
    CloseAndSettle(*alice);
  }
  GetCMLTLogger()->Reset();
  NBVaultProtocolLogger::GetInstance()->Reset();
  logs->RemoveLogger(&all);
  logs->SetFlushEveryLine(false);
  const std::string written = ReadFolder(logs_dir.Path());
  EXPECT_NE(written.find("Service request SafeAddUpdate: ServiceName=AddSafe, SafeName=Keys,"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(", KeyFileName=*, "), std::string::npos) << written;
  EXPECT_EQ(written.find(kSafePassword), std::string::npos);
  EXPECT_EQ(ReadFolder(state_.Path()).find(kSafePassword), std::string::npos);
}

// A safe keyed by a password (key types 2 and 3) keeps the password "AddSafe" carries in
// KeyFileName as a verifier only: an update without one keeps it, one with another replaces
// it, a key type without a password drops it, and such a safe added without one is refused
// and not made; a key type other than 1 to 4 is refused. The state folder never holds a
// password.
TEST_F(ServicesFrameTest, APasswordKeyedSafeKeepsItsPasswordAsAVerifierOnly) {
  StartSeeded(kRecentVault);
  auto alice = LogOn("alice", "Alice-Pw-1");
  UXRSRequestContext context = Context(*alice);
  CNBGI18NString first = Text("Vault-Key-91x");
  CNBGI18NString second = Text("Vault-Key-22y");
  CNBGI18NString none;
  auto verifier = [&](const char* safe) {
    std::string kept = "(no safe)";
    vault_->catalogue().TransactRead([&](CatalogueTransaction& t) {
      CatalogueStatement q = t.Prepare("SELECT password_verifier FROM safes WHERE name = ?1");
      q.Bind(1, std::string_view(safe));
      if (q.Step()) {
        kept = q.Text(0);
      }
    });
    return kept;
  };
  const struct {
    uint16_t mode;
    const char* safe;
    int32_t key_type;
    CNBGI18NString* password;
    int rc;
    const char* code;
    const char* matches;  // the password the safe's verifier is made from ("" none)
  } kCases[] = {
      {3000, "Sealed", 2, &first, 0, "", "Vault-Key-91x"},
      {3000, "Bare", 3, &none, -1, "QELTS831E", nullptr},
      // A safe is keyed one of four ways: another key type is refused, by an add and an update.
      {3000, "Odd", 0, &none, -1, "QELTS831E", nullptr},
      {3000, "Odd", 9, &first, -1, "QELTS831E", nullptr},
      {3000, "Odd", -1, &none, -1, "QELTS831E", nullptr},
      {3027, "Sealed", 2, &none, 0, "", "Vault-Key-91x"},
      {3027, "Sealed", 5, &second, -1, "QELTS831E", "Vault-Key-91x"},
      {3027, "Sealed", 3, &second, 0, "", "Vault-Key-22y"},
      {3027, "Sealed", 1, &none, 0, "", ""},
      {3027, "Sealed", 2, &none, -1, "QELTS831E", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.safe) + " mode " + std::to_string(c.mode) + " key type " +
                 std::to_string(c.key_type));
    SafeAddUpdateInput in;
    in.Mode = c.mode;
    in.SafeName = c.safe;
    in.Attributes.KeyType = c.key_type;
    in.Attributes.KeyFileName = c.password;
    EXPECT_EQ(SafeAddUpdateRequest(&context, &in), c.rc) << alice->szErrorText;
    if (c.rc != 0) {
      EXPECT_EQ(Code(*alice), c.code);
    }
    const std::string kept = verifier(c.safe);
    if (c.matches == nullptr) {
      EXPECT_EQ(kept, "(no safe)");
    } else if (*c.matches == '\0') {
      EXPECT_EQ(kept, "");
    } else {
      EXPECT_TRUE(SafePasswordMatches(kept, c.matches)) << kept;
      EXPECT_FALSE(SafePasswordMatches(kept, "Vault-Key-00z")) << kept;
    }
  }
  Xtcpcls(alice.get());
  const std::string state = ReadFolder(state_.Path());
  EXPECT_EQ(state.find("Vault-Key-91x"), std::string::npos);
  EXPECT_EQ(state.find("Vault-Key-22y"), std::string::npos);
}

// A safes list asks the catalogue the same queries for every safe it lists: after the first
// list, listing 40 safes again and again prepares no statement.
TEST_F(ServicesFrameTest, ListingSafesAgainPreparesNoStatement) {
  StartSeeded(kRecentVault);
  auto alice = LogOn("alice", "Alice-Pw-1");
  UXRSRequestContext context = Context(*alice);
  std::vector<std::string> expected = {"Ops", "Payroll"};
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Safe%02d", i);
    SafeAddUpdateInput in;
    in.Mode = 3000;
    in.SafeName = name;
    in.Attributes.KeyType = 1;
    ASSERT_EQ(SafeAddUpdateRequest(&context, &in), 0) << alice->szErrorText;
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  auto list = [&] {
    Reply reply;
    SafeListInput in;
    in.pOutput = &reply.out;
    EXPECT_EQ(SafeListRequest(&context, &in), 0) << alice->szErrorText;
    return SafeNames(reply, kRecentVault);
  };
  ASSERT_EQ(list(), expected);
  const uint64_t prepared = vault_->catalogue().statements_prepared();
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(list(), expected) << "round " << round;
  }
  EXPECT_EQ(vault_->catalogue().statements_prepared(), prepared);
  Xtcpcls(alice.get());
}

// The program: seeded once, a safe added, stopped and started again on its state folder
// without the seed -- the safes are still there.
TEST_F(ServicesFrameTest, EmulatorKeepsItsSafesAcrossARestart) {
  const std::string seed = state_.File("seed.txt");
  std::ofstream(seed) << kSeed;
  const std::string folder = state_.Path() + "/vault";
  uint16_t port = 0;
  auto start = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--state", folder});
    auto emu = std::make_unique<VaultemuProcess>(VAULTEMU_BINARY, args);
    unsigned p = 0;
    EXPECT_EQ(std::sscanf(emu->line().c_str(), "vaultemu listening on 127.0.0.1:%u", &p), 1)
        << emu->line();
    port = static_cast<uint16_t>(p);
    return emu;
  };
  {
    auto emu = start({"--seed", seed});
    auto alice = LogOn("alice", "Alice-Pw-1", port);
    UXRSRequestContext context = Context(*alice);
    SafeAddUpdateInput in;
    in.Mode = 3000;
    in.SafeName = "Kept";
    in.Attributes.KeyType = 1;
    ASSERT_EQ(SafeAddUpdateRequest(&context, &in), 0) << alice->szErrorText;
    Xtcpcls(alice.get());
    int status = 0;
    ASSERT_TRUE(emu->Stop(&status));
  }
  auto emu = start({});
  auto alice = LogOn("alice", "Alice-Pw-1", port);
  UXRSRequestContext context = Context(*alice);
  Reply reply;
  SafeListInput in;
  in.pOutput = &reply.out;
  ASSERT_EQ(SafeListRequest(&context, &in), 0) << alice->szErrorText;
  EXPECT_EQ(SafeNames(reply, kRecentVault), (std::vector<std::string>{"Kept", "Ops", "Payroll"}));
  Xtcpcls(alice.get());
}

// What file-system gateways ask of a safe's files: byte ranges locked for a user and refused to
// another, the files held locked, the caller's unlock, the release of a lock type by the safe's
// administrator only, and the CIFS attributes the file lists answer afterwards.
TEST_F(ServicesFrameTest, GatewayLocksAndAttributes) {
  StartSeeded(kRecentVault);
  auto alice = LogOn("alice", "Alice-Pw-1");
  auto carol = LogOn("carol", "Carol-Pw-3");
  UXRSRequestContext context = Context(*alice);
  UXRSRequestContext carols = Context(*carol);
  ASSERT_EQ(OpenSafe(*alice, "Payroll"), 0) << alice->szErrorText;

  const struct {
    const char* user;
    int64_t begin;
    int64_t end;
    const char* refused;  // null: locked
  } kLocks[] = {
      {"alice", 0, 99, nullptr},
      {"bob", 50, 150, "QELTS845E"},  // overlaps alice's range
      {"bob", 100, 199, nullptr},
      {"alice", 40, 60, nullptr},  // the holder's own ranges may overlap
      {"bob", 300, 200, "QELTS831E"},
  };
  for (const auto& c : kLocks) {
    SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.begin));
    std::vector<uint8_t> record;
    FileByteLevelLockInput in;
    in.SafeName = "Payroll";
    in.FilePath = "Root\\Reports\\q1.txt";
    in.UserName = c.user;
    in.LockBeginOffset = c.begin;
    in.LockEndOffset = c.end;
    in.pFileRecord = &record;
    if (c.refused == nullptr) {
      ASSERT_EQ(FileByteLevelLockRequest(&context, &in), 0) << alice->szErrorText;
      SNBGFile file;
      std::span<const uint8_t> cursor(record);
      file.ReadFromOutput(GetCommBlockVaultVersion(alice.get()), cursor);
      EXPECT_STREQ(file.FileName.GetUTF8(), "q1.txt");
    } else {
      EXPECT_EQ(FileByteLevelLockRequest(&context, &in), -1);
      EXPECT_EQ(Code(*alice), c.refused);
    }
  }
  auto locked_files = [&](UXRSRequestContext* as) {
    Reply reply;
    FindLockedFilesThroughGWInput in;
    in.SafeName = "Payroll";
    in.pOutput = &reply.out;
    EXPECT_EQ(FindLockedFilesThroughGWRequest(as, &in), 0) << as->pBlock->szErrorText;
    return FileNames(reply, 12, kRecentVault);
  };
  // Carol may list the safe's files without having it open.
  EXPECT_EQ(locked_files(&carols), (std::vector<std::string>{"q1.txt"}));

  UnLockFileThroughGWInput unlock;
  unlock.SafeName = "Payroll";
  unlock.Folder = "Root\\Reports";
  unlock.FileName = "q1.txt";
  ASSERT_EQ(UnLockFileThroughGWRequest(&context, &unlock), 0) << alice->szErrorText;
  EXPECT_EQ(locked_files(&context), (std::vector<std::string>{"q1.txt"})) << "bob's range stays";
  unlock.FileName = "q9.txt";
  EXPECT_EQ(UnLockFileThroughGWRequest(&context, &unlock), -1);
  EXPECT_EQ(Code(*alice), "QELTS828E");

  ReleaseGwLocksInput release;
  release.SafeName = "Payroll";
  release.LockType = 0;
  EXPECT_EQ(ReleaseGwLocksRequest(&carols, &release), -1);
  EXPECT_EQ(Code(*carol), "QELTS822E");
  release.LockType = 3;
  ASSERT_EQ(ReleaseGwLocksRequest(&context, &release), 0) << alice->szErrorText;
  EXPECT_EQ(locked_files(&context), (std::vector<std::string>{"q1.txt"})) << "another lock type";
  release.LockType = 0;
  ASSERT_EQ(ReleaseGwLocksRequest(&context, &release), 0) << alice->szErrorText;
  EXPECT_EQ(locked_files(&context), std::vector<std::string>{});

  {
    std::vector<uint8_t> record;
    FileSetCIFSAttributesInput in;
    in.SafeName = "Payroll";
    in.FilePath = "Root\\notes.doc";
    in.Attributes = 0x21;
    in.pFileRecord = &record;
    ASSERT_EQ(FileSetCIFSAttributesRequest(&context, &in), 0) << alice->szErrorText;
    SNBGFile file;
    std::span<const uint8_t> cursor(record);
    file.ReadFromOutput(GetCommBlockVaultVersion(alice.get()), cursor);
    EXPECT_EQ(file.CIFSFileAttributes, 0x21);
    // The file list answers the attributes from now on.
    std::vector<uint8_t> details_record;
    CNBGI18NString payroll = Text("Payroll");
    CNBGI18NString notes = Text("Root\\notes.doc");
    FileDetailsInput details;
    details.SafeName = &payroll;
    details.FileName = &notes;
    details.pFileRecord = &details_record;
    ASSERT_EQ(FileDetailsRequest(&context, &details), 0) << alice->szErrorText;
    SNBGFile listed;
    std::span<const uint8_t> listed_cursor(details_record);
    listed.ReadFromOutput(GetCommBlockVaultVersion(alice.get()), listed_cursor);
    EXPECT_EQ(listed.CIFSFileAttributes, 0x21);
    in.FilePath = "Root\\gone.doc";
    EXPECT_EQ(FileSetCIFSAttributesRequest(&context, &in), -1);
    EXPECT_EQ(Code(*alice), "QELTS828E");
  }
  Xtcpcls(carol.get());
  CloseAndSettle(*alice);
}

// The account metadata of an object: values added and removed, read back in the order added,
// per metadata type; an unknown object, and a user who may only list the safe, are refused.
TEST_F(ServicesFrameTest, AccountMetadataOfAnObject) {
  StartSeeded(kRecentVault);
  auto alice = LogOn("alice", "Alice-Pw-1");
  UXRSRequestContext context = Context(*alice);
  ASSERT_EQ(OpenSafe(*alice, "Payroll"), 0) << alice->szErrorText;
  CNBGI18NString payroll = Text("Payroll");
  CNBGI18NString folder = Text("Root\\Reports");
  CNBGI18NString file = Text("q1.txt");
  CNBGI18NString hosts = Text("Hosts");
  auto values = [](const Reply& reply) {
    std::vector<std::string> out;
    for (const SNBGAccountMetadataItem& item :
         Read<SNBGAccountMetadataItem>(reply, 106, kRecentVault)) {
      CNBGI18NString value = item.Value;
      out.emplace_back(value.GetUTF8());
    }
    return out;
  };
  const struct {
    const char* add;
    const char* del;
    std::vector<std::string> after;
  } kUpdates[] = {
      {"web1,web2,db1", "", {"web1", "web2", "db1"}},
      {"web2,web3", "web1", {"web2", "db1", "web3"}},  // web2 keeps its place
      {"", "db1,none", {"web2", "web3"}},
  };
  for (const auto& c : kUpdates) {
    SCOPED_TRACE(std::string(c.add) + "/" + c.del);
    CNBGI18NString add = Text(c.add);
    CNBGI18NString del = Text(c.del);
    Reply reply;
    UpdateAccountMetadataInput in;
    in.pOutput = &reply.out;
    in.SafeName = &payroll;
    in.Folder = &folder;
    in.FileName = &file;
    in.MetadataTypeName = &hosts;
    in.AddList = &add;
    in.DeleteList = &del;
    ASSERT_EQ(UpdateAccountMetadataRequest(&context, &in), 0) << alice->szErrorText;
    EXPECT_EQ(values(reply), c.after);
  }
  GetAccountMetadataInput get;
  get.SafeName = &payroll;
  get.Folder = &folder;
  get.FileName = &file;
  get.MetadataTypeName = &hosts;
  {
    Reply reply;
    get.pOutput = &reply.out;
    ASSERT_EQ(GetAccountMetadataRequest(&context, &get), 0) << alice->szErrorText;
    EXPECT_EQ(values(reply), (std::vector<std::string>{"web2", "web3"}));
  }
  {
    CNBGI18NString other = Text("Owners");
    Reply reply;
    get.pOutput = &reply.out;
    get.MetadataTypeName = &other;
    ASSERT_EQ(GetAccountMetadataRequest(&context, &get), 0) << alice->szErrorText;
    EXPECT_EQ(values(reply), std::vector<std::string>{});
    get.MetadataTypeName = &hosts;
  }
  CNBGI18NString missing = Text("q9.txt");
  get.FileName = &missing;
  EXPECT_EQ(GetAccountMetadataRequest(&context, &get), -1);
  EXPECT_EQ(Code(*alice), "QELTS828E");
  get.FileName = &file;
  auto carol = LogOn("carol", "Carol-Pw-3");
  UXRSRequestContext carols = Context(*carol);
  ASSERT_EQ(OpenSafe(*carol, "Payroll"), 0) << carol->szErrorText;
  EXPECT_EQ(GetAccountMetadataRequest(&carols, &get), -1);
  EXPECT_EQ(Code(*carol), "QELTS822E");
  Xtcpcls(carol.get());
  CloseAndSettle(*alice);
}

// Preferred folders marked and unmarked, each refused when it cannot be done; and the risk
// scores of sessions, which only a users' administrator reports, the later report of a session
// replacing the earlier.
TEST_F(ServicesFrameTest, PreferredFoldersAndSessionRiskScores) {
  StartSeeded(kRecentVault);
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_, "user dana password=Dana-Pw-4 authorizations=5\n", &why))
      << why;
  auto alice = LogOn("alice", "Alice-Pw-1");
  auto carol = LogOn("carol", "Carol-Pw-3");
  UXRSRequestContext context = Context(*alice);
  UXRSRequestContext carols = Context(*carol);
  const struct {
    UXRSRequestContext* as;
    int32_t kind;  // 1 add, 2 delete
    const char* safe;
    const char* folder;
    const char* refused;  // null: done
  } kFolders[] = {
      {&context, 1, "Payroll", "Root\\Reports", nullptr},
      {&context, 1, "Payroll", "Root\\Reports", "QELTS827E"},
      {&carols, 1, "Payroll", "Root\\Reports", nullptr},  // each user has marks of their own
      {&context, 1, "Payroll", "Root\\Nowhere", "QELTS826E"},
      {&carols, 1, "Ops", "Root", "QELTS822E"},
      {&context, 1, "Atlantis", "Root", "QELTS821E"},
      {&context, 2, "Payroll", "Root\\Reports", nullptr},
      {&context, 2, "Payroll", "Root\\Reports", "QELTS826E"},
      {&carols, 2, "Payroll", "Root\\Reports", nullptr},
  };
  for (const auto& c : kFolders) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.safe + " " + c.folder);
    AddPreferredDirInput in;
    in.Kind = c.kind;
    in.SafeName = c.safe;
    in.Folder = c.folder;
    if (c.refused == nullptr) {
      EXPECT_EQ(AddPreferredDirRequest(c.as, &in), 0) << c.as->pBlock->szErrorText;
    } else {
      EXPECT_EQ(AddPreferredDirRequest(c.as, &in), -1);
      EXPECT_EQ(Code(*c.as->pBlock), c.refused);
    }
  }

  auto dana = LogOn("dana", "Dana-Pw-4");
  UXRSRequestContext danas = Context(*dana);
  const struct {
    UXRSRequestContext* as;
    int32_t score;
    const char* details;
    const char* refused;
  } kScores[] = {
      {&danas, 70, "odd hours", nullptr},
      {&danas, 90, "new host", nullptr},
      {&danas, 101, "too high", "QELTS831E"},
      {&context, 10, "not hers to report", "QELTS825E"},
  };
  CNBGI18NString uuid = Text("2f1c6a3e-0d4b-4e8a-9c57-1b2d3e4f5a6b");
  for (const auto& c : kScores) {
    SCOPED_TRACE(c.details);
    CNBGI18NString details = Text(c.details);
    UpdateSessionRiskScoreInput in;
    in.SessionUUID = &uuid;
    in.RiskScore = c.score;
    in.IncidentDetails = &details;
    if (c.refused == nullptr) {
      EXPECT_EQ(UpdateSessionRiskScoreRequest(c.as, &in), 0) << c.as->pBlock->szErrorText;
    } else {
      EXPECT_EQ(UpdateSessionRiskScoreRequest(c.as, &in), -1);
      EXPECT_EQ(Code(*c.as->pBlock), c.refused);
    }
  }
  std::string stored;
  vault_->catalogue().Transact([&](CatalogueTransaction& t) {
    CatalogueStatement q = t.Prepare(
        "SELECT risk_score || ':' || incident_details || ':' || reported_by FROM "
        "session_risk_scores");
    while (q.Step()) {
      stored += q.Text(0) + ";";
    }
  });
  EXPECT_EQ(stored, "90:new host:dana;");
  Xtcpcls(carol.get());
  Xtcpcls(dana.get());
  CloseAndSettle(*alice);
}

}  // namespace
