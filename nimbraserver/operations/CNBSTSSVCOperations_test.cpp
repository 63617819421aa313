#include "nimbraserver/operations/CNBSTSSVCOperations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_encoding.h"
#include "crypto/tscrypto_rng.h"
#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "nimbrageneric/NimbraSedes/NBVFindUserRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLDAPRecords.h"
#include "nimbrageneric/NimbraSedes/NBVNotificationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVOlacRecords.h"
#include "nimbrageneric/NimbraSedes/NBVRequestRecords.h"
#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbraserver/operations/INBSFilesCacheUpdate.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGListStream.h"
#include "testsupport/TestText.h"

namespace {

using records_test::Bytes;
using records_test::FlatOf;

constexpr BINVERSIONINFO kPeer12 = {12, 1, 0, 0};

// A host that runs nothing: the tests hand the operations their replies themselves.
class QuietHost : public INBSOperationHost {
 public:
  bool IsBundleOpen() const override { return false; }
  void CountLiveOperation(int) override {}
  int RunExecuter(CNBSTSSVC&) override { return 0; }
  Comm_server_block* GetOperationBlock() override { return &block; }
  Comm_server_block block;
};

// A flat reply as the reply layer leaves it: the record index and the records' bytes. Each
// entry is (type, bytes); |offsets| replaces the computed offsets when given.
struct Reply {
  Bytes data;
  Bytes index;
  uint32_t count = 0;
  void Add(int32_t type, const Bytes& bytes) {
    const int32_t offset = static_cast<int32_t>(data.size());
    index.resize(index.size() + 8);
    std::memcpy(index.data() + 8 * count, &type, 4);
    std::memcpy(index.data() + 8 * count + 4, &offset, 4);
    data.insert(data.end(), bytes.begin(), bytes.end());
    ++count;
  }
  void SetOffset(uint32_t i, int32_t offset) { std::memcpy(index.data() + 8 * i + 4, &offset, 4); }
  // Into |out| without handing over ownership.
  void Into(UXRSServiceOutput& out) {
    out.pData = data.data();
    out.uDataLength = static_cast<uint32_t>(data.size());
    out.pRecords = index.data();
    out.uRecordCount = count;
    out.pBuffer = nullptr;
  }
};

Bytes SafeRecord(const char* name) {
  SafesListOutputNG safe;
  safe.m_SafeName.SetElement(name, 0);
  return FlatOf(safe, kPeer12);
}

Bytes DetailsRecord(const char* description) {
  SafeDetailsOutputNG details;
  details.m_SafeDesc.Value().AssignUTF8(description);
  return FlatOf(details, kPeer12);
}

// A file record of a list (12), of a search (13, with its safe and folder), a category (41)
// and a file identifier (83).
Bytes ListedFile(const char* name, bool folder = false) {
  FilesListOutputNG file;
  file.m_FileName.Value().AssignUTF8(name);
  file.m_Dir.SetValue(folder ? 1 : 0);
  return FlatOf(file, kPeer12);
}
Bytes FoundFile(const char* name, const char* safe, const char* folder) {
  FindFilesListOutputNG file;
  file.m_FileName.Value().AssignUTF8(name);
  file.m_SafeName.Value().AssignUTF8(safe);
  file.m_FolderName.Value().AssignUTF8(folder);
  return FlatOf(file, kPeer12);
}
Bytes Category(uint32_t id) {
  FileCategoryOutputNG category;
  category.m_Id.SetValue(id);
  category.m_Name.Value().AssignUTF8("Owner");
  return FlatOf(category, kPeer12);
}
Bytes Identifier(int32_t number) {
  FindFilesIdentifierListOutputNG identifier;
  identifier.m_FileNumber.SetValue(number);
  return FlatOf(identifier, kPeer12);
}
Bytes Cut(Bytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

// "path|name" of each file.
template <typename Files>
std::string PathsOf(const Files& files) {
  std::string text;
  for (const auto* f : files) {
    text += std::string(f->Path.Cstr()) + "|" + f->FileNameNarrow.Cstr() + ";";
  }
  return text;
}

class OperationsTest : public records_test::ReplyReadersTest {
 protected:
  void SetUp() override {
    records_test::ReplyReadersTest::SetUp();
    std::memcpy(host_.block.VaultInfo + kVaultInfoVersionOffset, &kPeer12, sizeof(kPeer12));
  }
  SNBGSafeOpenParms Open(const char* name) {
    SNBGSafeOpenParms parms;
    parms.SafeName = Stringic(name);
    parms.RequestID = -1;
    return parms;
  }
  QuietHost host_;
};

// Every record of the row's type overwrites the caller's record, records of other types are
// skipped, and an index entry that points outside the data is never followed.
TEST_F(OperationsTest, RecordsOfTheRowsTypeOnlyAndWithinTheData) {
  const struct {
    const char* name;
    std::vector<std::pair<int32_t, const char*>> records;  // type 1 safe, 16 details
    int bad_offset;  // index entry given an offset beyond the data (-1: none)
    const char* expected;
    bool read;
  } cases[] = {
      {"the second of two safes wins", {{1, "First"}, {1, "Second"}}, -1, "Second", true},
      {"a details record is no safe", {{16, "Books"}, {1, "Payroll"}}, -1, "Payroll", true},
      {"no safe at all", {{16, "Books"}}, -1, "Untouched", false},
      {"an entry beyond the data", {{1, "Beyond"}, {1, "Payroll"}}, 0, "Payroll", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    for (const auto& [type, text] : c.records) {
      reply.Add(type, type == 1 ? SafeRecord(text) : DetailsRecord(text));
    }
    if (c.bad_offset >= 0) {
      reply.SetOffset(static_cast<uint32_t>(c.bad_offset), static_cast<int32_t>(reply.data.size()) + 64);
    }
    SNBGSafe safe;
    safe.SafeName = Stringic("Untouched");
    CNBSTSSVCSafeOpen op(host_, Open("Payroll"), &safe);
    reply.Into(op.GetServiceOutput());
    EXPECT_EQ(op.RunProcessOutput(), 0);
    EXPECT_STREQ(safe.SafeName.Cstr(), c.expected);
    EXPECT_EQ(op.ReadARecord(), c.read);
    InitServiceOutput(&op.GetServiceOutput());
  }
}

// A failed run converts nothing; the details without a reply still name the safe.
TEST_F(OperationsTest, AFailedRunConvertsNothing) {
  SNBGSafeDetailsParms parms;
  parms.SafeName = Stringic("Payroll");
  SNBGSafeDetails details;
  CNBSTSSVCSafeDetails op(host_, parms, &details);
  EXPECT_EQ(op.RunProcessOutput(), 0);
  EXPECT_STREQ(details.SafeName.Cstr(), "Payroll");
  op.SetResultCode(-7);
  EXPECT_EQ(op.RunProcessOutput(), -7);
}

// The synchronisation texts: zero-ended, ended by an empty text, never read past the data.
TEST_F(OperationsTest, TheSynchronisationTexts) {
  const struct {
    std::string data;
    std::vector<std::string> messages;
  } cases[] = {
      {std::string("\0more", 5), {}},
      {std::string("first\0second\0\0", 14), {"first", "second"}},
      {std::string("first\0unended", 13), {"first"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    SNBGSynchronizeSafePostRestoreParms parms;
    parms.TargetSafeName = Stringic("Restored");
    SNBGSynchronizeSafePostRestoreDetails result;
    CNBSTSSVCSafePostRestore op(host_, parms, &result);
    EXPECT_STREQ(op.GetSafeName().Cstr(), "Restored");
    Bytes data(c.data.begin(), c.data.end());
    UXRSServiceOutput& out = op.GetServiceOutput();
    out.pData = data.data();
    out.uDataLength = static_cast<uint32_t>(data.size());
    EXPECT_EQ(op.RunProcessOutput(), 0);
    std::vector<std::string> got;
    for (SNBGSyncronizeMessage* m : result.SyncronizeMessages) {
      got.push_back(m->Message.Cstr());
    }
    EXPECT_EQ(got, c.messages);
    InitServiceOutput(&out);
  }
}

// What the constructors put into the stubs' input blocks and the bundle header.
TEST_F(OperationsTest, TheConstructorPatterns) {
  SNBGSafeOpenParms open = Open("Payroll");
  open.BundleParms.BundleEntryValue1 = 0x10003;
  open.BundleParms.BundleEntryValue2 = 7;
  open.BundleParms.BundleEntryText = Stringic("LongBundleName");
  SNBGSafe safe;
  CNBSTSSVCSafeOpen generated(host_, open, &safe);
  EXPECT_EQ(generated.GetInput().pOutput, &generated.GetServiceOutput());
  EXPECT_STREQ(generated.GetInput().SafeName, "Payroll");
  EXPECT_EQ(generated.GetInput().RequestID, -1);
  const uint8_t* ids = generated.GetServiceContext().RequestIds;
  int16_t type = 0;
  int16_t number = 0;
  std::memcpy(&type, ids, 2);
  std::memcpy(&number, ids + 2, 2);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(number, 7);
  EXPECT_STREQ(reinterpret_cast<const char*>(ids + 4), "LongBundl");
  EXPECT_STREQ(generated.GetOperationName().Cstr(), "TSSVCSafeOpen");
  EXPECT_FALSE(generated.HasFilesListOutput());

  SNBGSafeDelParms del;
  del.SafeName = Stringic("Old");
  del.BundleParms.BundleEntryValue1 = 2;
  del.BundleParms.BundleEntryValue2 = 9;
  CNBSTSSVCSafeDel hand_written(host_, del);
  EXPECT_STREQ(hand_written.GetSafeName().Cstr(), "Old") << "from the Unicode getter";
  EXPECT_STREQ(hand_written.GetInput().SafeName->GetAscii(), "Old");
  std::memcpy(&type, hand_written.GetServiceContext().RequestIds, 2);
  std::memcpy(&number, hand_written.GetServiceContext().RequestIds + 2, 2);
  EXPECT_EQ(type, 0) << "type 2 maps to 0";
  EXPECT_EQ(number, 0);

  SNBGSafeOwnersParms owners;
  owners.SafePattern = Stringic("Pay*");
  SNBGSafeOwnersList list;
  CNBSTSSVCSafeOwners pattern(host_, owners, &list);
  EXPECT_STREQ(pattern.GetSafeName().Cstr(), "Pay*");
  EXPECT_TRUE(pattern.WorksWithoutOpenSafe());
  SNBGSafeCloseParms close;
  close.SafeName = Stringic("Payroll");
  CNBSTSSVCSafeClose closing(host_, close);
  EXPECT_FALSE(closing.WorksWithoutOpenSafe());
}

// Whether a category add or update of Payroll, its request saying the safe is open or not,
// runs without an open safe.
template <typename Op, typename Parms>
bool CategoryChangeWithoutOpenSafe(INBSOperationHost& host, bool safe_is_open) {
  Parms parms;
  parms.SafeName = Stringic("Payroll");
  parms.bSafeIsOpen = safe_is_open;
  SNBGSafeFileCategory changed;
  return Op(host, parms, &changed).WorksWithoutOpenSafe();
}

// A safe's category services: adding or updating one needs no open safe when the caller says
// the safe is open; listing them needs none on a vault of 4.50 or later.
TEST_F(OperationsTest, SafeCategoryServicesThatRunWithoutAnOpenSafe) {
  const struct {
    BINVERSIONINFO vault;
    bool safe_is_open;
    bool add_and_update;
    bool list;
  } cases[] = {
      {{4, 50, 0, 0}, true, true, true},
      {{4, 50, 0, 0}, false, false, true},
      {{12, 1, 0, 0}, false, false, true},
      {{4, 10, 0, 0}, true, true, false},
      {{4, 49, 9, 9}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.vault.major) + "." + std::to_string(c.vault.minor) +
                 (c.safe_is_open ? ", open" : ", not open"));
    std::memcpy(host_.block.VaultInfo + kVaultInfoVersionOffset, &c.vault, sizeof c.vault);
    EXPECT_EQ((CategoryChangeWithoutOpenSafe<CNBSTSSVCAddSafeFileCategory,
                                             SNBGSafeFileCategoryAddParms>(host_, c.safe_is_open)),
              c.add_and_update);
    EXPECT_EQ((CategoryChangeWithoutOpenSafe<CNBSTSSVCUpdateSafeFileCategory,
                                             SNBGSafeFileCategoryUpdateParms>(host_,
                                                                              c.safe_is_open)),
              c.add_and_update);
    SNBGSafeFileCategoriesListParms list;
    list.SafeName = Stringic("Payroll");
    SNBGSafeFileCategoriesList listed;
    EXPECT_EQ(CNBSTSSVCSafeFileCategoriesList(host_, list, &listed).WorksWithoutOpenSafe(),
              c.list);
  }
}

}  // namespace

namespace {

// The empty-file stores: no data goes (the stub sends CreateEmptyFile "Y"); a file create asks
// for the token only when the file is to stay open, an account is a password object carrying
// the account's properties.
TEST_F(OperationsTest, CreatesStoreAnEmptyObject) {
  SNBGFileCreateParms create;
  create.SafeName = Stringic("Payroll");
  create.Folder = CNBGVaultFileName("Root");
  create.FileName = CNBGVaultFileName("new.txt");
  create.OpenFile = true;
  SNBGFile file;
  CNBSTSSVCFileCreate made(host_, create, &file);
  EXPECT_STREQ(made.GetOperationName().Cstr(), "TSSVCFileStore");
  ASSERT_NE(made.GetInput().pTransfer, nullptr);
  EXPECT_EQ(made.GetInput().pTransfer->iKind, kTransferEmptyFile);
  EXPECT_EQ(made.GetInput().OpenFile, 1);
  EXPECT_NE(made.GetInput().pToken, nullptr);
  EXPECT_EQ(made.GetInput().ObjectType, 0);
  EXPECT_STREQ(made.GetInput().FileName, "new.txt");
  // A files-list output: the caller's file and the vault path, for the caches.
  EXPECT_TRUE(made.HasFilesListOutput());
  EXPECT_EQ(made.GetFileOutput(), &file);
  EXPECT_STREQ(made.GetVaultPath().Cstr(), "Root\\new.txt");
  SNBGFileFetchParms fetch;
  fetch.SafeName = Stringic("Payroll");
  fetch.Folder = MuscleString("Root\\Sub");
  fetch.FileName = MuscleString("old.txt");
  SNBGFileFetchResult fetched;
  CNBSTSSVCFileFetch fetching(host_, fetch, &fetched);
  EXPECT_TRUE(fetching.HasFilesListOutput());
  EXPECT_EQ(fetching.GetFileOutput(), &fetched.File);
  EXPECT_STREQ(fetching.GetVaultPath().Cstr(), "Root\\Sub\\old.txt");

  SNBGAccountCreateParms account;
  account.SafeName = Stringic("Payroll");
  account.Folder = CNBGVaultFileName("Root");
  account.FileName = CNBGVaultFileName("db-admin");
  account.FileStoreHash = 0x1122334455LL;
  account.AccountCaseSensitive = false;
  account.MasterAddress.AssignUTF8("10.0.0.5");
  CNBSTSSVCAccountCreate added(host_, account, &file);
  ASSERT_NE(added.GetInput().pTransfer, nullptr);
  EXPECT_EQ(added.GetInput().pTransfer->iKind, kTransferEmptyFile);
  EXPECT_EQ(added.GetInput().ObjectType, 1);
  EXPECT_EQ(added.GetInput().OpenFile, 0);
  EXPECT_EQ(added.GetInput().FileStoreHash, 0x1122334455LL);
  EXPECT_EQ(added.GetInput().AccountCaseSensitive, 0);
  ASSERT_NE(added.GetInput().MasterAddress, nullptr);
  EXPECT_STREQ(added.GetInput().MasterAddress->GetAscii(), "10.0.0.5");
}

// The lists name their entries from the request: the files by the listed folder, the folders by
// their own parent (the root with no path). A record too short for its fixed part is refused
// with a coded failure; what was read before it stays.
TEST_F(OperationsTest, FilesAndFoldersListsNameTheirEntries) {
  SNBGFilesListParms files_parms;
  files_parms.SafeName = Stringic("Payroll");
  files_parms.Folder = CNBGVaultFileName("Root\\Docs");
  SNBGFilesList files;
  CNBSTSSVCFilesList list(host_, files_parms, &files);
  Reply reply;
  reply.Add(12, ListedFile("plan.doc"));
  reply.Add(13, FoundFile("found.doc", "Other", "Root"));
  reply.Add(12, ListedFile("Root\\Docs\\Old\\", true));
  reply.Into(list.GetServiceOutput());
  EXPECT_EQ(list.RunProcessOutput(), 0);
  EXPECT_EQ(PathsOf(files.Files), "Root\\Docs|plan.doc;Root\\Docs|Old;");
  EXPECT_STREQ(files.Files[0]->SafeName.Cstr(), "Payroll");
  InitServiceOutput(&list.GetServiceOutput());

  SNBGFoldersListParms folders_parms;
  folders_parms.SafeName = Stringic("Payroll");
  SNBGFilesList folders;
  CNBSTSSVCFoldersList folders_op(host_, folders_parms, &folders);
  Reply folder_reply;
  folder_reply.Add(12, ListedFile("Root", true));
  folder_reply.Add(12, ListedFile("Root\\Q1", true));
  folder_reply.Add(12, Cut(ListedFile("Root\\Q2", true), 6));
  folder_reply.Into(folders_op.GetServiceOutput());
  EXPECT_LT(folders_op.RunProcessOutput(), 0);
  EXPECT_EQ(PathsOf(folders.Files), "|Root;Root|Q1;");
  InitServiceOutput(&folders_op.GetServiceOutput());
}

// A files or folders list whose entries stream to a consumer takes its records one by one as
// the reply is decoded, names them as the held list does and holds none; the first record it
// cannot read fails the run once the reply is done, and what follows it is not handed on. Not
// bound, or under a Hold (a files cache that takes the whole listing), the list leaves its
// records to ProcessOutput and holds them.
TEST_F(OperationsTest, AStreamedFilesListTakesItsRecordsOneByOneAndHoldsNone) {
  SNBGFilesListParms parms;
  parms.SafeName = Stringic("Payroll");
  parms.Folder = CNBGVaultFileName("Root\\Docs");
  const Bytes records[] = {ListedFile("plan.doc"), ListedFile("Root\\Docs\\Old\\", true),
                           Cut(ListedFile("cut.doc"), 6), ListedFile("after.doc")};
  auto feed = [&](CNBSTSSVCFilesList& op, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(op.ProcessReplyRecord(static_cast<uint32_t>(i), static_cast<uint32_t>(count),
                                      records[i].data(), static_cast<uint32_t>(records[i].size())),
                0);
    }
  };
  {
    SNBGFilesList files;
    std::string seen;
    const SNBGListStream<SNBGFile> stream(files.Files, [&](const SNBGFile& f) {
      seen += std::string(f.Path.Cstr()) + "|" + f.FileNameNarrow.Cstr() + "|" + f.SafeName.Cstr() +
              ";";
    });
    CNBSTSSVCFilesList op(host_, parms, &files);
    EXPECT_TRUE(op.TakesRecordsOneByOne());
    EXPECT_EQ(op.ProcessReplyRecord(0, static_cast<uint32_t>(-1), nullptr, 0), 0)
        << "asked before the reply is decoded, it takes the records one by one";
    feed(op, 2);
    EXPECT_EQ(op.RunProcessOutput(), 0);
    EXPECT_EQ(seen, "Root\\Docs|plan.doc|Payroll;Root\\Docs|Old|Payroll;");
    EXPECT_EQ(stream.streamed(), 2u);
    EXPECT_TRUE(files.Files.empty());
  }
  {
    SNBGFilesList files;
    std::string seen;
    const SNBGListStream<SNBGFile> stream(files.Files, [&](const SNBGFile& f) {
      seen += std::string(f.FileNameNarrow.Cstr()) + ";";
    });
    CNBSTSSVCFilesList op(host_, parms, &files);
    feed(op, 4);
    EXPECT_LT(op.RunProcessOutput(), 0) << "a record too short for its fixed part fails the run";
    EXPECT_EQ(seen, "plan.doc;Old;");
    EXPECT_TRUE(files.Files.empty());
  }
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "not bound");
    SNBGFilesList files;
    SNBGFilesList other;
    const SNBGListStream<SNBGFile> elsewhere(other.Files, [](const SNBGFile&) {});
    std::optional<SNBGListStream<SNBGFile>> bound;
    if (held) {
      bound.emplace(files.Files, [](const SNBGFile&) { ADD_FAILURE() << "a held list streamed"; });
    }
    const SNBGListStream<SNBGFile>::Hold hold(held);
    CNBSTSSVCFilesList op(host_, parms, &files);
    EXPECT_FALSE(op.TakesRecordsOneByOne());
    EXPECT_EQ(op.ProcessReplyRecord(0, static_cast<uint32_t>(-1), nullptr, 0), 1);
    Reply reply;
    reply.Add(12, records[0]);
    reply.Add(12, records[1]);
    reply.Into(op.GetServiceOutput());
    EXPECT_EQ(op.RunProcessOutput(), 0);
    EXPECT_EQ(PathsOf(files.Files), "Root\\Docs|plan.doc;Root\\Docs|Old;");
    InitServiceOutput(&op.GetServiceOutput());
  }
}

// A list of one record type (the users here) whose elements stream hands each to its consumer
// in reply order and holds none; it takes its records one by one, and a reply left indexed
// goes the same way (other types are skipped by type).
TEST_F(OperationsTest, AStreamedListOfOneRecordTypeHoldsNone) {
  SetRecordsUnicodeOnly(false);  // the names land in the narrow members the printers read
  auto user = [](const char* name) {
    UsersListOutputNG record;
    record.m_UserName.Value().AssignUTF8(name);
    return FlatOf(record, kPeer12);
  };
  SNBGUsersList users;
  std::string seen;
  const SNBGListStream<SNBGUser> stream(
      users.Users, [&](const SNBGUser& u) { seen += std::string(u.UserName.Cstr()) + ";"; });
  CNBSTSSVCUsersList op(host_, SNBGUsersListParms(), &users);
  EXPECT_TRUE(op.TakesRecordsOneByOne());
  Reply reply;
  reply.Add(3, user("alice"));
  reply.Add(1, SafeRecord("NotAUser"));
  reply.Add(3, user("bob"));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  EXPECT_EQ(seen, "alice;bob;");
  EXPECT_TRUE(users.Users.empty());
  InitServiceOutput(&op.GetServiceOutput());
}

// A streamed list fed record by record, each record with its type as the reply layer hands it
// over, ends either by the call without a record (the per-item option) or by the conversion
// after the run; either way its consumer sees what the whole reply held in the list gives, and
// the list holds nothing. The kinds: one element per record of the row's type with a record of
// another type among them (users, safes), versions with an identifier, and found files with
// the categories after each and an identifier between them.
using TypedRecords = std::vector<std::pair<int32_t, Bytes>>;

std::vector<SNBGUser*>& ListOfResult(SNBGUsersList& r) { return r.Users; }
std::vector<SNBGSafe*>& ListOfResult(SNBGSafesList& r) { return r.Safes; }
std::vector<SNBGFile*>& ListOfResult(SNBGFilesList& r) { return r.Files; }
std::vector<SNBGFileEX*>& ListOfResult(SNBGFilesListEX& r) { return r.FileEXs; }

template <typename Op, typename Result, typename Parms, typename Describe>
void ExpectStreamedOneByOneAsHeld(QuietHost& host, const Parms& parms, const TypedRecords& records,
                                  Describe describe) {
  std::string held;
  {
    Result result;
    Op op(host, parms, &result);
    EXPECT_FALSE(op.TakesRecordsOneByOne());
    Reply reply;
    for (const auto& [type, bytes] : records) {
      reply.Add(type, bytes);
    }
    reply.Into(op.GetServiceOutput());
    EXPECT_EQ(op.RunProcessOutput(), 0);
    for (const auto* element : ListOfResult(result)) {
      held += describe(*element);
    }
    InitServiceOutput(&op.GetServiceOutput());
  }
  EXPECT_FALSE(held.empty());
  for (const bool end_by_call : {true, false}) {
    SCOPED_TRACE(end_by_call ? "ended by the call without a record" : "ended by the conversion");
    Result result;
    std::string streamed;
    using Element = std::remove_pointer_t<
        typename std::remove_reference_t<decltype(ListOfResult(result))>::value_type>;
    const SNBGListStream<Element> stream(ListOfResult(result),
                                         [&](const Element& e) { streamed += describe(e); });
    Op op(host, parms, &result);
    ASSERT_TRUE(op.TakesRecordsOneByOne());
    EXPECT_EQ(op.ProcessReplyRecord(0, static_cast<uint32_t>(-1), nullptr, 0), 0)
        << "asked before the reply, it takes the records one by one";
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(op.ProcessReplyRecord(
                    static_cast<uint32_t>(i), static_cast<uint32_t>(records[i].first),
                    records[i].second.data(), static_cast<uint32_t>(records[i].second.size())),
                0);
    }
    if (end_by_call) {
      EXPECT_EQ(op.ProcessReplyRecord(0, static_cast<uint32_t>(-1), nullptr, 0), 0);
    } else {
      EXPECT_EQ(op.RunProcessOutput(), 0);
    }
    EXPECT_EQ(streamed, held);
    EXPECT_TRUE(ListOfResult(result).empty());
  }
}

TEST_F(OperationsTest, AListStreamedRecordByRecordGivesWhatTheWholeReplyGives) {
  SetRecordsUnicodeOnly(false);
  auto user = [](const char* name) {
    UsersListOutputNG record;
    record.m_UserName.Value().AssignUTF8(name);
    return FlatOf(record, kPeer12);
  };
  {
    SCOPED_TRACE("users");
    ExpectStreamedOneByOneAsHeld<CNBSTSSVCUsersList, SNBGUsersList>(
        host_, SNBGUsersListParms(),
        {{3, user("alice")}, {1, SafeRecord("NotAUser")}, {3, user("bob")}},
        [](const SNBGUser& u) { return std::string(u.UserName.Cstr()) + ";"; });
  }
  {
    SCOPED_TRACE("safes");
    ExpectStreamedOneByOneAsHeld<CNBSTSSVCSafeList, SNBGSafesList>(
        host_, SNBGSafesListParms(),
        {{1, SafeRecord("Payroll")},
         {3, user("NotASafe")},
         {1, SafeRecord("Books")},
         {16, DetailsRecord("not a safe either")}},
        [](const SNBGSafe& safe) { return std::string(safe.SafeName.Cstr()) + ";"; });
  }
  {
    SCOPED_TRACE("versions");
    SNBGFileVersionsParms parms;
    parms.SafeName = Stringic("Payroll");
    parms.FileName = CNBGVaultFileName("Root\\Docs\\File");
    ExpectStreamedOneByOneAsHeld<CNBSTSSVCFileVersions, SNBGFilesList>(
        host_, parms, {{12, ListedFile("File")}, {83, Identifier(3)}, {12, ListedFile("File")}},
        [](const SNBGFile& f) {
          return std::string(f.SafeName.Cstr()) + "|" + f.Path.Cstr() + "|" +
                 f.FileNameNarrow.Cstr() + ";";
        });
  }
  {
    SCOPED_TRACE("found files with their categories");
    ExpectStreamedOneByOneAsHeld<CNBSTSSVCFindFilesEx, SNBGFilesListEX>(
        host_, SNBGFindFilesParms(),
        {{13, FoundFile("a.doc", "Payroll", "Root")},
         {41, Category(1)},
         {83, Identifier(9)},
         {13, FoundFile("b.doc", "Payroll", "Root")},
         {13, FoundFile("c.doc", "Books", "Root\\Q1")},
         {41, Category(2)},
         {41, Category(3)}},
        [](const SNBGFileEX& f) {
          std::string text = std::string(f.File.SafeName.Cstr()) + "|" + f.File.Path.Cstr() + "|" +
                             f.File.FileNameNarrow.Cstr() + ":";
          for (const SNBGFileCategory* category : f.FileCategories.Categorys) {
            text += std::to_string(category->Id) + ",";
          }
          return text + ";";
        });
  }
}

// A streamed search fed record by record: a category before any file fails the run once the
// records end, in either end, and nothing reaches the consumer after the failure; a record
// too short for its fixed part fails a streamed list of the row's type the same way.
TEST_F(OperationsTest, AStreamedListRecordByRecordFailsAtItsFirstBrokenRecord) {
  {
    SNBGFilesListEX found;
    size_t seen = 0;
    const SNBGListStream<SNBGFileEX> stream(found.FileEXs, [&](const SNBGFileEX&) { ++seen; });
    CNBSTSSVCFindFilesEx op(host_, SNBGFindFilesParms(), &found);
    const Bytes category = Category(1);
    const Bytes file = FoundFile("a.doc", "Payroll", "Root");
    EXPECT_EQ(op.ProcessReplyRecord(0, 41, category.data(), static_cast<uint32_t>(category.size())),
              0);
    EXPECT_EQ(op.ProcessReplyRecord(1, 13, file.data(), static_cast<uint32_t>(file.size())), 0);
    EXPECT_EQ(op.ProcessReplyRecord(0, static_cast<uint32_t>(-1), nullptr, 0), 0);
    EXPECT_LT(op.RunProcessOutput(), 0);
    EXPECT_EQ(seen, 0u);
    EXPECT_NE(stream.failure(), 0);
  }
  {
    SNBGSafesList safes;
    std::string seen;
    const SNBGListStream<SNBGSafe> stream(safes.Safes, [&](const SNBGSafe& safe) {
      seen += std::string(safe.SafeName.Cstr()) + ";";
    });
    CNBSTSSVCSafeList op(host_, SNBGSafesListParms(), &safes);
    const Bytes records[] = {SafeRecord("Payroll"), Cut(SafeRecord("Cut"), 6), SafeRecord("After")};
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(
          op.ProcessReplyRecord(i, 1, records[i].data(), static_cast<uint32_t>(records[i].size())),
          0);
    }
    EXPECT_LT(op.RunProcessOutput(), 0);
    EXPECT_EQ(seen, "Payroll;");
    EXPECT_TRUE(safes.Safes.empty());
  }
}

// The search takes found files (13) with the safe and folder they carry, and file identifiers
// (83); a list record, a category or any other record is not a found file and is skipped, in
// the whole reply and record by record alike. A found record too short for its fixed part
// fails the search.
TEST_F(OperationsTest, TheSearchTakesFoundFilesAndIdentifiersOnly) {
  Reply reply;
  reply.Add(12, ListedFile("listed.doc"));
  reply.Add(13, FoundFile("plan.doc", "Payroll", "Root\\Docs"));
  reply.Add(41, Category(4));
  reply.Add(83, Identifier(77));
  reply.Add(59, Identifier(1));
  SNBGFindFilesParms parms;
  {
    SNBGFilesList found;
    CNBSTSSVCFindFiles op(host_, parms, &found);
    reply.Into(op.GetServiceOutput());
    EXPECT_EQ(op.RunProcessOutput(), 0);
    EXPECT_EQ(PathsOf(found.Files), "Root\\Docs|plan.doc;");
    ASSERT_EQ(found.Files.size(), 1u);
    EXPECT_STREQ(found.Files[0]->SafeName.Cstr(), "Payroll");
    ASSERT_EQ(found.FileIdentifiers.size(), 1u);
    EXPECT_EQ(found.FileIdentifiers[0]->FileNumber, 77);
    InitServiceOutput(&op.GetServiceOutput());
  }
  {
    SNBGFilesList found;
    CNBSTSSVCFindFiles op(host_, parms, &found);
    const Bytes listed = ListedFile("listed.doc");
    const Bytes file = FoundFile("plan.doc", "Payroll", "Root");
    EXPECT_EQ(op.ProcessReplyRecord(0, 12, listed.data(), static_cast<uint32_t>(listed.size())), 0);
    EXPECT_EQ(op.ProcessReplyRecord(1, 13, file.data(), static_cast<uint32_t>(file.size())), 0);
    EXPECT_EQ(op.ProcessReplyRecord(2, 0, nullptr, 0), 0);
    EXPECT_EQ(PathsOf(found.Files), "Root|plan.doc;");
  }
  {
    SNBGFilesList found;
    CNBSTSSVCFindFiles op(host_, parms, &found);
    Reply cut;
    cut.Add(13, Cut(FoundFile("plan.doc", "Payroll", "Root"), 10));
    cut.Into(op.GetServiceOutput());
    EXPECT_LT(op.RunProcessOutput(), 0);
    EXPECT_TRUE(found.Files.empty());
    InitServiceOutput(&op.GetServiceOutput());
  }
}

// The extended search gives each found file the categories that follow it; a category before
// any file is a broken reply that fails the run. It asks the vault for the categories.
TEST_F(OperationsTest, TheExtendedSearchGivesEachFileItsCategories) {
  SNBGFindFilesParms parms;
  SNBGFilesListEX found;
  CNBSTSSVCFindFilesEx op(host_, parms, &found);
  EXPECT_EQ(op.GetInput().Criteria.FindOutputOptions & 1, 1);
  Reply reply;
  reply.Add(13, FoundFile("a.doc", "Payroll", "Root"));
  reply.Add(41, Category(1));
  reply.Add(13, FoundFile("b.doc", "Payroll", "Root"));
  reply.Add(41, Category(2));
  reply.Add(41, Category(3));
  reply.Add(83, Identifier(9));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  ASSERT_EQ(found.FileEXs.size(), 2u);
  ASSERT_EQ(found.FileEXs[0]->FileCategories.Categorys.size(), 1u);
  EXPECT_EQ(found.FileEXs[0]->FileCategories.Categorys[0]->Id, 1u);
  ASSERT_EQ(found.FileEXs[1]->FileCategories.Categorys.size(), 2u);
  EXPECT_EQ(found.FileEXs[1]->FileCategories.Categorys[1]->Id, 3u);
  EXPECT_EQ(found.FileIdentifiers.size(), 1u);
  InitServiceOutput(&op.GetServiceOutput());

  SNBGFilesListEX broken;
  CNBSTSSVCFindFilesEx early(host_, parms, &broken);
  Reply category_first;
  category_first.Add(41, Category(1));
  category_first.Into(early.GetServiceOutput());
  EXPECT_LT(early.RunProcessOutput(), 0);
  EXPECT_NE(std::string(CNBGError::Current().GetLastErrorText().Cstr()).find("outside File"),
            std::string::npos)
      << CNBGError::Current().GetLastErrorText().Cstr();
  EXPECT_TRUE(broken.FileEXs.empty());
  InitServiceOutput(&early.GetServiceOutput());
}

// A streamed extended search hands each found file on with all the categories that follow it,
// in reply order, and keeps only the identifiers; a category before any file still fails it.
TEST_F(OperationsTest, AStreamedExtendedSearchHandsEachFileOnWithItsCategories) {
  SNBGFindFilesParms parms;
  SNBGFilesListEX found;
  std::string seen;
  const SNBGListStream<SNBGFileEX> stream(found.FileEXs, [&](const SNBGFileEX& f) {
    seen += std::string(f.File.FileNameNarrow.Cstr()) + ":";
    for (const SNBGFileCategory* category : f.FileCategories.Categorys) {
      seen += std::to_string(category->Id) + ",";
    }
    seen += ";";
  });
  CNBSTSSVCFindFilesEx op(host_, parms, &found);
  Reply reply;
  reply.Add(13, FoundFile("a.doc", "Payroll", "Root"));
  reply.Add(41, Category(1));
  reply.Add(83, Identifier(9));
  reply.Add(13, FoundFile("b.doc", "Payroll", "Root"));
  reply.Add(13, FoundFile("c.doc", "Payroll", "Root"));
  reply.Add(41, Category(2));
  reply.Add(41, Category(3));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  EXPECT_EQ(seen, "a.doc:1,;b.doc:;c.doc:2,3,;");
  EXPECT_TRUE(found.FileEXs.empty());
  EXPECT_EQ(found.FileIdentifiers.size(), 1u);
  InitServiceOutput(&op.GetServiceOutput());

  SNBGFilesListEX broken;
  const SNBGListStream<SNBGFileEX> broken_stream(broken.FileEXs, [](const SNBGFileEX&) {});
  CNBSTSSVCFindFilesEx early(host_, parms, &broken);
  Reply category_first;
  category_first.Add(41, Category(1));
  category_first.Into(early.GetServiceOutput());
  EXPECT_LT(early.RunProcessOutput(), 0);
  EXPECT_EQ(broken_stream.streamed(), 0u);
  InitServiceOutput(&early.GetServiceOutput());
}

// The search's filter: the commas of the search-in-all lists become the vault's separator, the
// file-state bits become their flags, and the output options come from the request's flags.
TEST_F(OperationsTest, TheSearchFilter) {
  SNBGFindFilesParms parms;
  parms.SearchInAllValues = Stringic("red,green");
  parms.FileStateMask = 0x11;  // retrieved, locked
  parms.OutputOptionBit2 = true;
  parms.OutputFlags = 0x180;
  SNBGFilesList found;
  CNBSTSSVCFindFiles op(host_, parms, &found);
  const FindCriteriaRecord& c = op.GetInput().Criteria;
  EXPECT_STREQ(c.SearchInAllValues->GetAscii(), "red\x1egreen");
  EXPECT_EQ(c.Retrieved, 1);
  EXPECT_EQ(c.Locked, 1);
  EXPECT_EQ(c.Changed + c.New + c.Deleted + c.Other, 0);
  EXPECT_EQ(c.FindOutputOptions, 0x182);
  EXPECT_EQ(c.SearchInAllAction, 1);
  EXPECT_EQ(c.Recursive, 1);
}

// The statistics search reads its counts (records 59 and 60) into the two lists, skips records
// of other types, and refuses a count shorter than its fixed part; delivered record by record
// the counts land in the same lists (not in a files list the statistics search does not have).
TEST_F(OperationsTest, TheStatisticsSearchReadsItsCounts) {
  auto per_safe = [](const char* safe, int64_t count) {
    FoundFilesSumOutputNG stat;
    stat.m_szSafeName.SetElement(safe, 0);
    stat.m_i64FoundFilesSum.SetValue(count);
    return FlatOf(stat, kPeer12);
  };
  auto per_value = [](const char* safe, const char* name, const char* value, int64_t count) {
    FoundFilesByCategoryValueSumOutputNG stat;
    stat.m_szSafeName.SetElement(safe, 0);
    stat.m_CategoryId.SetValue(4);
    stat.m_szCategoryName.SetElement(name, 0);
    stat.m_szCategoryValue.SetElement(value, 0);
    stat.m_i64FoundFilesSum.SetValue(count);
    return FlatOf(stat, kPeer12);
  };
  SNBGFindFilesParms parms;
  parms.CategoryNamesToSum = Stringic("Owner,Year");
  parms.SafeName = Stringic("Payroll");
  {
    // A safe-less search (find option bit 0) has no safe of its own.
    SNBGFindFilesStatsList stats;
    EXPECT_STREQ(CNBSTSSVCFindFilesStats(host_, parms, &stats).GetSafeName().Cstr(), "Payroll");
    parms.OutputFlags = 1;
    EXPECT_EQ(CNBSTSSVCFindFilesStats(host_, parms, &stats).GetSafeName().Length(), 0u);
    parms.OutputFlags = 0;
  }
  {
    SNBGFindFilesStatsList stats;
    CNBSTSSVCFindFilesStats op(host_, parms, &stats);
    const FindCriteriaRecord& c = op.GetInput().Criteria;
    EXPECT_EQ(c.FindOutputOptions & 0x38, 0x38);
    ASSERT_NE(c.CategoryNamesToSum, nullptr);
    EXPECT_STREQ(const_cast<CNBGI18NString*>(c.CategoryNamesToSum)->GetAscii(), "Owner\x1eYear");
    Reply reply;
    reply.Add(59, per_safe("Payroll", 3));
    reply.Add(13, FoundFile("a.doc", "Payroll", "Root"));
    reply.Add(60, per_value("Payroll", "Owner", "ann", 2));
    reply.Add(59, per_safe("Archive", 1));
    reply.Into(op.GetServiceOutput());
    EXPECT_EQ(op.RunProcessOutput(), 0);
    ASSERT_EQ(stats.FilesStats.size(), 2u);
    EXPECT_STREQ(stats.FilesStats[0]->SafeName.Cstr(), "Payroll");
    EXPECT_EQ(stats.FilesStats[0]->i64FoundFilesSum, 3);
    EXPECT_STREQ(stats.FilesStats[1]->SafeName.Cstr(), "Archive");
    ASSERT_EQ(stats.CategoriesStats.size(), 1u);
    EXPECT_EQ(stats.CategoriesStats[0]->CategoryId, 4u);
    EXPECT_STREQ(stats.CategoriesStats[0]->CategoryName.Cstr(), "Owner");
    EXPECT_STREQ(stats.CategoriesStats[0]->CategoryValue.Cstr(), "ann");
    EXPECT_EQ(stats.CategoriesStats[0]->i64FoundFilesSum, 2);
    InitServiceOutput(&op.GetServiceOutput());
  }
  {
    SNBGFindFilesStatsList stats;
    CNBSTSSVCFindFilesStats op(host_, parms, &stats);
    Reply reply;
    reply.Add(59, per_safe("Payroll", 3));
    reply.Add(60, Cut(per_value("Payroll", "Owner", "ann", 2), 6));
    reply.Into(op.GetServiceOutput());
    EXPECT_LT(op.RunProcessOutput(), 0);
    EXPECT_EQ(stats.FilesStats.size(), 1u);  // what was read before stays
    EXPECT_TRUE(stats.CategoriesStats.empty());
    InitServiceOutput(&op.GetServiceOutput());
  }
  {
    SNBGFindFilesStatsList stats;
    CNBSTSSVCFindFilesStats op(host_, parms, &stats);
    const Bytes first = per_safe("Payroll", 3);
    const Bytes file = FoundFile("a.doc", "Payroll", "Root");
    const Bytes second = per_value("Payroll", "Owner", "ann", 2);
    const Bytes cut = Cut(per_safe("Archive", 1), 4);
    EXPECT_EQ(op.ProcessReplyRecord(0, 59, first.data(), static_cast<uint32_t>(first.size())), 0);
    EXPECT_EQ(op.ProcessReplyRecord(1, 13, file.data(), static_cast<uint32_t>(file.size())), 0);
    EXPECT_EQ(op.ProcessReplyRecord(2, 60, second.data(), static_cast<uint32_t>(second.size())),
              0);
    EXPECT_LT(op.ProcessReplyRecord(3, 59, cut.data(), static_cast<uint32_t>(cut.size())), 0);
    EXPECT_EQ(op.ProcessReplyRecord(4, 0, nullptr, 0), 0);
    EXPECT_EQ(stats.FilesStats.size(), 1u);
    EXPECT_EQ(stats.CategoriesStats.size(), 1u);
  }
}

// The recordings search keeps only the file identifiers of its reply, in both deliveries.
TEST_F(OperationsTest, TheRecordingsSearchKeepsItsIdentifiers) {
  SNBGFindRecordingsParms parms;
  SNBGFilesListEX found;
  CNBSTSSVCFindRecordings op(host_, parms, &found);
  Reply reply;
  reply.Add(83, Identifier(5));
  reply.Add(13, FoundFile("a.doc", "Payroll", "Root"));
  reply.Add(83, Identifier(6));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  ASSERT_EQ(found.FileIdentifiers.size(), 2u);
  EXPECT_EQ(found.FileIdentifiers[1]->FileNumber, 6);
  EXPECT_TRUE(found.FileEXs.empty());
  InitServiceOutput(&op.GetServiceOutput());
  const Bytes file = FoundFile("b.doc", "Payroll", "Root");
  const Bytes id = Identifier(7);
  EXPECT_EQ(op.ProcessReplyRecord(0, 13, file.data(), static_cast<uint32_t>(file.size())), 0);
  EXPECT_EQ(op.ProcessReplyRecord(1, 83, id.data(), static_cast<uint32_t>(id.size())), 0);
  EXPECT_EQ(found.FileIdentifiers.size(), 3u);
  EXPECT_TRUE(found.FileEXs.empty());
}

// Every version in the caller's list, those it held before too, is named after the request:
// its safe, and the request's folder with its backslash. A reply that fails to read is not
// named.
TEST_F(OperationsTest, FileVersionsAreNamedAfterTheRequest) {
  const struct {
    const char* path;
    const char* folder;
  } kCases[] = {
      {"Root\\Folder\\File", "Root\\Folder\\"},
      {"Root\\File", "Root\\"},
      {"File", "File"},
      {"\\File", "\\File"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    SNBGFileVersionsParms parms;
    parms.SafeName = Stringic("Payroll");
    parms.FileName = CNBGVaultFileName(c.path);
    SNBGFilesList versions;
    versions.Files.push_back(new SNBGFile());
    CNBSTSSVCFileVersions op(host_, parms, &versions);
    Reply reply;
    reply.Add(12, ListedFile("File"));
    reply.Add(83, Identifier(3));
    reply.Add(12, ListedFile("File"));
    reply.Into(op.GetServiceOutput());
    EXPECT_EQ(op.RunProcessOutput(), 0);
    ASSERT_EQ(versions.Files.size(), 3u);
    for (const SNBGFile* f : versions.Files) {
      EXPECT_STREQ(f->Path.Cstr(), c.folder);
      EXPECT_STREQ(f->SafeName.Cstr(), "Payroll");
    }
    EXPECT_EQ(versions.FileIdentifiers.size(), 1u);
    InitServiceOutput(&op.GetServiceOutput());

    // Streamed, each version reaches its consumer named already; the list keeps what it held.
    SNBGFilesList streamed;
    streamed.Files.push_back(new SNBGFile());
    std::string seen;
    const SNBGListStream<SNBGFile> stream(streamed.Files, [&](const SNBGFile& f) {
      seen += std::string(f.Path.Cstr()) + "|" + f.SafeName.Cstr() + ";";
    });
    CNBSTSSVCFileVersions streamed_op(host_, parms, &streamed);
    reply.Into(streamed_op.GetServiceOutput());
    EXPECT_EQ(streamed_op.RunProcessOutput(), 0);
    EXPECT_EQ(seen, std::string(c.folder) + "|Payroll;" + c.folder + "|Payroll;");
    ASSERT_EQ(streamed.Files.size(), 1u);
    EXPECT_STREQ(streamed.Files[0]->Path.Cstr(), c.folder);
    EXPECT_EQ(streamed.FileIdentifiers.size(), 1u);
    InitServiceOutput(&streamed_op.GetServiceOutput());
  }
  SNBGFileVersionsParms parms;
  parms.SafeName = Stringic("Payroll");
  parms.FileName = CNBGVaultFileName("Root\\File");
  SNBGFilesList versions;
  CNBSTSSVCFileVersions op(host_, parms, &versions);
  Reply reply;
  reply.Add(12, ListedFile("File"));
  reply.Add(12, Cut(ListedFile("File"), 10));
  reply.Into(op.GetServiceOutput());
  EXPECT_LT(op.RunProcessOutput(), 0);
  ASSERT_EQ(versions.Files.size(), 1u);
  EXPECT_EQ(versions.Files[0]->SafeName.Length(), 0u);
  InitServiceOutput(&op.GetServiceOutput());
}

// A file's categories (records 41) are appended in reply order; a metadata reply's values
// (records 106) likewise.
TEST_F(OperationsTest, CategoriesAndMetadataValuesAreListed) {
  SNBGFileListCategoriesParms parms;
  SNBGFileCategoriesList categories;
  CNBSTSSVCFileListCategories op(host_, parms, &categories);
  Reply reply;
  reply.Add(41, Category(1));
  reply.Add(12, ListedFile("x"));
  reply.Add(41, Category(2));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  ASSERT_EQ(categories.Categorys.size(), 2u);
  EXPECT_EQ(categories.Categorys[1]->Id, 2u);
  InitServiceOutput(&op.GetServiceOutput());

  SNBGGetAccountMetadataParms get;
  SNBGAccountMetadataItemsList items;
  CNBSTSSVCGetAccountMetadata metadata(host_, get, &items);
  AccountMetadataItemOutputNG item;
  item.m_Value.Value().AssignUTF8("cost-center=7");
  Reply values;
  values.Add(106, FlatOf(item, kPeer12));
  values.Into(metadata.GetServiceOutput());
  EXPECT_EQ(metadata.RunProcessOutput(), 0);
  ASSERT_EQ(items.Items.size(), 1u);
  EXPECT_STREQ(items.Items[0]->Value.GetUTF8(), "cost-center=7");
  InitServiceOutput(&metadata.GetServiceOutput());
}

}  // namespace

namespace {

// The operations on one file: the path each sends, and the changed file the vault answers
// with, named from the request's safe and folder (a moved file from its new folder).
TEST_F(OperationsTest, TheFileOperationsNameTheirFileAndReadTheChangedOne) {
  auto text = [](const char* utf8) {
    CNBGI18NString s;
    s.AssignUTF8(utf8);
    return s;
  };
  SNBGFileDetailsParms details;
  details.SafeNameI18N = text("Payroll");
  details.FolderI18N = text("Root\\Docs");
  SNBGFile file;
  {
    // No file name: the folder and a backslash.
    CNBSTSSVCFileDetails op(host_, details, &file);
    EXPECT_STREQ(op.GetInput().FileName->GetUTF8(), "Root\\Docs\\");
    EXPECT_STREQ(op.GetSafeName().Cstr(), "Payroll");
  }
  details.FileNameI18N = text("plan.doc");
  {
    CNBSTSSVCFileDetails op(host_, details, &file);
    EXPECT_STREQ(op.GetInput().FileName->GetUTF8(), "Root\\Docs\\plan.doc");
    // A reply without a file record leaves the caller's file as it was.
    file.FileNameNarrow = CNBGVaultFileName("untouched");
    EXPECT_EQ(op.RunProcessOutput(), 0);
    EXPECT_STREQ(file.FileNameNarrow.Cstr(), "untouched");
    op.GetOwnRecord().file_record = ListedFile("plan.doc");
    EXPECT_EQ(op.RunProcessOutput(), 0);
    EXPECT_EQ(PathsOf(std::vector<SNBGFile*>{&file}), "Root\\Docs|plan.doc;");
    EXPECT_STREQ(file.SafeName.Cstr(), "Payroll");
  }
  // The lock names the folder by its fourth name member.
  SNBGFileLockParms lock;
  lock.SafeNameI18N = text("Payroll");
  lock.FileNameI18N = text("plan.doc");
  lock.FolderI18N = text("Root\\Docs");
  lock.GwLockBitA = true;
  {
    CNBSTSSVCFileLock op(host_, lock, &file);
    EXPECT_STREQ(op.GetInput().FilePath->GetUTF8(), "Root\\Docs\\plan.doc");
    EXPECT_EQ(op.GetInput().FirstLockFlag, 1);
    EXPECT_EQ(op.GetInput().pFileRecord, &op.GetOwnRecord().file_record);
  }
  SNBGFileMoveParms move;
  move.SafeNameI18N = text("Payroll");
  move.FolderI18N = text("Root\\Docs");
  move.FileNameI18N = text("plan.doc");
  move.NewFolderI18N = text("Root\\Old");
  move.NewFileNameI18N = text("plan-1.doc");
  SNBGFile moved;
  {
    CNBSTSSVCFileMove op(host_, move, &moved);
    EXPECT_EQ(op.GetInput().pOutput, &op.GetServiceOutput());
    op.GetOwnRecord().file_record = ListedFile("plan-1.doc");
    EXPECT_EQ(op.RunProcessOutput(), 0);
    EXPECT_EQ(PathsOf(std::vector<SNBGFile*>{&moved}), "Root\\Old|plan-1.doc;");
  }
  // The gateway lock works on narrow names; a record too short to read fails the lock but not
  // a delete.
  SNBGFileByteLevelLockParms range;
  range.SafeName = Stringic("Payroll");
  range.Folder = CNBGVaultFileName("Root");
  range.FileName = CNBGVaultFileName("db.bin");
  range.LockEndOffset = 99;
  {
    CNBSTSSVCFileByteLevelLock op(host_, range, &file);
    EXPECT_STREQ(op.GetInput().FilePath, "Root\\db.bin");
    EXPECT_EQ(op.GetInput().LockEndOffset, 99);
    op.GetOwnRecord().file_record = Cut(ListedFile("db.bin"), 6);
    EXPECT_LT(op.RunProcessOutput(), 0);
  }
  SNBGFileDeleteParms del;
  del.SafeNameI18N = text("Payroll");
  del.FolderI18N = text("Root");
  del.FileNameI18N = text("db.bin");
  {
    CNBSTSSVCFileDelete op(host_, del, &file);
    op.GetOwnRecord().file_record = Cut(ListedFile("db.bin"), 6);
    EXPECT_EQ(op.RunProcessOutput(), 0);
  }
}

// A host whose category look-up answers from a table, and which keeps what the file category
// operations tell the files cache.
class CategoriesHost : public QuietHost, public INBSFilesCacheUpdate {
 public:
  CategoriesHost() {
    std::memcpy(block.VaultInfo + kVaultInfoVersionOffset, &kPeer12, sizeof(kPeer12));
  }
  int RunExecuter(CNBSTSSVC&) override {
    ++runs;
    return 0;
  }
  INBSFilesCacheUpdate* GetFilesCacheUpdate() override { return this; }
  int LookUpFileCategoryId(const Stringic&, const CNBGI18NString& name, int32_t id,
                           int32_t& out_id) override {
    CNBGI18NString wanted(name);
    looked_up = wanted.GetUTF8();
    if (looked_up == "Owner") {
      out_id = 7;
      return 0;
    }
    if (looked_up.empty()) {
      out_id = id;
      return 0;
    }
    return -122;
  }
  int MDCFileDeleted(const CNBSTSSVC&, const Stringic&, const CNBGVaultFileName&,
                     const CNBGVaultFileName&) override {
    return 0;
  }
  int MDCFileMoved(const CNBSTSSVC&, const Stringic&, const CNBGVaultFileName&,
                   const CNBGVaultFileName&, const SNBGFile&) override {
    return 0;
  }
  int MDCFilesListed(const CNBSTSSVC&, const SNBGFilesList&, const CNBGVaultFileName&,
                     int32_t) override {
    return 0;
  }
  int MDCFoldersListed(const CNBSTSSVC&, const SNBGFilesList&, bool, bool) override { return 0; }
  int MDCFolderAdded(const CNBSTSSVC&, const Stringic&, const CNBGVaultFileName&) override {
    return 0;
  }
  int MDCFolderDeleted(const CNBSTSSVC&, const Stringic&, const CNBGVaultFileName&) override {
    return 0;
  }
  int MDCFolderMoved(const CNBSTSSVC&, const Stringic&, const CNBGVaultFileName&,
                     const CNBGVaultFileName&) override {
    return 0;
  }
  int MDCFolderRenamed(const CNBSTSSVC&, const Stringic&, const CNBGVaultFileName&,
                       const CNBGVaultFileName&) override {
    return 0;
  }
  int MDCFileCategoryAdded(const Stringic& safe, const CNBGVaultFileName& folder,
                           const CNBGVaultFileName& name, const SNBGFileCategory& c) override {
    return Note("added", safe, folder, name, c);
  }
  int MDCFileCategoryUpdated(const Stringic& safe, const CNBGVaultFileName& folder,
                             const CNBGVaultFileName& name, const SNBGFileCategory& c) override {
    return Note("updated", safe, folder, name, c);
  }
  int MDCFileCategoryDeleted(const Stringic& safe, const CNBGVaultFileName& folder,
                             const CNBGVaultFileName& name, const SNBGFileCategory& c) override {
    return Note("deleted", safe, folder, name, c);
  }
  int MDCObjectContentValidated(const CNBSTSSVC&, const SNBGFile& record) override {
    cache += std::string("validated ") + record.SafeName.Cstr() + " " + record.Path.Cstr() + ";";
    return 0;
  }
  int Note(const char* what, const Stringic& safe, const CNBGVaultFileName& folder,
           const CNBGVaultFileName& name, const SNBGFileCategory& c) {
    CNBGI18NString category(c.Name);
    cache += std::string(what) + " " + safe.Cstr() + " " + folder.Cstr() + " " + name.Cstr() +
             " " + std::to_string(c.Id) + " " + category.GetUTF8() + ";";
    return 0;
  }

  int runs = 0;
  std::string looked_up;
  std::string cache;
};

using testsupport::Text;

// The add and update of a file's category: the transaction's mode chooses the service, the
// category's name becomes its id before anything is sent, the last category the vault answers
// with stays, and the files cache hears of an add as an add and of anything else as an update.
TEST_F(OperationsTest, AFilesCategoryIsAddedOrUpdatedByItsLookedUpId) {
  const struct {
    int mode;
    int32_t selector;
    const char* service;
    const char* cache;
  } kCases[] = {
      {0, 1, "AddFileCategoryServ", "added Payroll Root\\Docs plan.doc 9 Owner;"},
      {1, 2, "UpdateFileCategoryServ", "updated Payroll Root\\Docs plan.doc 9 Owner;"},
      {5, 0, "UpdateFileCategoryServ", "updated Payroll Root\\Docs plan.doc 9 Owner;"},
  };
  SNBGFileAddUpdateCategoryParms parms;
  parms.SafeNameI18N = Text("Payroll");
  parms.FolderI18N = Text("Root\\Docs");
  parms.FileNameI18N = Text("plan.doc");
  parms.CategoryNameI18N = Text("Owner");
  parms.ValueI18N = Text("ann");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    CategoriesHost host;
    SNBGFileCategory category;
    CNBSTSSVCFileAddUpdateCategory op(host, c.mode, parms, &category);
    EXPECT_EQ(op.GetInput().Kind, c.selector);
    EXPECT_EQ(op.GetInput().CategoryId, 7);
    EXPECT_STREQ(op.GetInput().CategoryValue->GetUTF8(), "ann");
    EXPECT_EQ(host.looked_up, "Owner");
    EXPECT_EQ(op.Execute(), 0);
    EXPECT_EQ(host.runs, 1);
    Reply reply;
    reply.Add(41, Category(8));
    reply.Add(12, ListedFile("plan.doc"));
    reply.Add(41, Category(9));
    reply.Into(op.GetServiceOutput());
    EXPECT_EQ(op.RunProcessOutput(), 0);
    EXPECT_EQ(category.Id, 9u);
    EXPECT_EQ(op.UpdateMetaDataCache(), 0);
    EXPECT_EQ(host.cache, c.cache);
    InitServiceOutput(&op.GetServiceOutput());
  }
  // A category the safe does not define: the operation fails with the look-up's code, is never
  // sent and tells the cache nothing.
  CategoriesHost host;
  parms.CategoryNameI18N = Text("Colour");
  SNBGFileCategory category;
  CNBSTSSVCFileAddUpdateCategory op(host, 0, parms, &category);
  EXPECT_EQ(op.Execute(), -122);
  EXPECT_EQ(host.runs, 0);
  EXPECT_EQ(op.UpdateMetaDataCache(), 0);
  EXPECT_EQ(host.cache, "");
}

// The delete tells the cache of the category as the caller named it: with the id the caller
// gave, 0 when it gave the name only.
TEST_F(OperationsTest, AFilesCategoryIsDeletedAsTheCallerNamedIt) {
  SNBGFileDeleteCategoryParms parms;
  parms.SafeNameI18N = Text("Payroll");
  parms.FolderI18N = Text("Root");
  parms.FileNameI18N = Text("plan.doc");
  parms.CategoryNameI18N = Text("Owner");
  {
    CategoriesHost host;
    CNBSTSSVCFileDeleteCategory op(host, parms);
    EXPECT_EQ(op.GetInput().CategoryId, 7);
    EXPECT_EQ(op.Execute(), 0);
    EXPECT_EQ(op.UpdateMetaDataCache(), 0);
    EXPECT_EQ(host.cache, "deleted Payroll Root plan.doc 0 Owner;");
  }
  parms.CategoryNameI18N = Text("");
  parms.CategoryId = 12;
  {
    CategoriesHost host;
    CNBSTSSVCFileDeleteCategory op(host, parms);
    EXPECT_EQ(op.GetInput().CategoryId, 12);
    EXPECT_EQ(op.Execute(), 0);
    EXPECT_EQ(op.UpdateMetaDataCache(), 0);
    EXPECT_EQ(host.cache, "deleted Payroll Root plan.doc 12 ;");
  }
  {
    CategoriesHost host;
    CNBSTSSVCFileDeleteCategory op(host, parms);
    op.SetResultCode(-5);
    EXPECT_EQ(op.UpdateMetaDataCache(), 0);
    EXPECT_EQ(host.cache, "");
  }
}

// The validated object is named after the request: its folder is the path before the last
// backslash (a path without one, or with a leading one only, keeps the record's folder), also
// when the reply held no record; a record too short to read leaves it unnamed.
TEST_F(OperationsTest, TheValidatedObjectIsNamedAfterTheRequest) {
  const struct {
    const char* path;
    const char* folder;
  } kCases[] = {
      {"Root\\Folder\\File", "Root\\Folder"},
      {"Root\\File", "Root"},
      {"File", "Kept"},
      {"\\File", "Kept"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    for (bool with_record : {true, false}) {
      CategoriesHost host;
      SNBGValidateObjectContentParms parms;
      parms.SafeNameI18N = Text("Payroll");
      parms.FileNameI18N = Text(c.path);
      SNBGFile file;
      file.Path = CNBGVaultFileName("Kept");
      CNBSTSSVCValidateObjectContent op(host, parms, &file);
      Reply reply;
      if (with_record) {
        reply.Add(12, ListedFile("File"));
        reply.Into(op.GetServiceOutput());
      }
      EXPECT_EQ(op.RunProcessOutput(), 0);
      EXPECT_STREQ(file.Path.Cstr(), c.folder);
      EXPECT_STREQ(file.SafeName.Cstr(), "Payroll");
      EXPECT_EQ(op.UpdateMetaDataCache(), 0);
      EXPECT_EQ(host.cache, std::string("validated Payroll ") + c.folder + ";");
      InitServiceOutput(&op.GetServiceOutput());
    }
  }
  CategoriesHost host;
  SNBGValidateObjectContentParms parms;
  parms.SafeNameI18N = Text("Payroll");
  parms.FileNameI18N = Text("Root\\File");
  SNBGFile file;
  CNBSTSSVCValidateObjectContent op(host, parms, &file);
  Reply reply;
  reply.Add(12, Cut(ListedFile("File"), 10));
  reply.Into(op.GetServiceOutput());
  EXPECT_LT(op.RunProcessOutput(), 0);
  EXPECT_EQ(file.SafeName.Length(), 0u);
  InitServiceOutput(&op.GetServiceOutput());
}

// The password-history check: the value of the vault's one record, the password sent from the
// request copy's own buffer.
TEST_F(OperationsTest, ThePasswordHistoryCheckReadsItsOneValue) {
  for (bool matched : {false, true}) {
    SCOPED_TRACE(matched);
    SNBGCheckPasswordHistoryMatchParms parms;
    parms.SafeName = Text("Payroll");
    parms.FileName = Text("admin");
    parms.VersionsToCheck = 3;
    SNBGCheckPasswordHistoryMatchResult result;
    result.MatchFound = !matched;
    CNBSTSSVCCheckPasswordHistoryMatch op(host_, parms, &result);
    EXPECT_EQ(op.GetSafeName().Length(), 0u);
    EXPECT_EQ(op.GetInput().Password, &op.GetRequest().Password);
    EXPECT_EQ(op.GetInput().VersionsToCheck, 3);
    CheckPasswordHistoryMatchOutput record;
    record.m_MatchFound.SetValue(matched);
    Reply reply;
    reply.Add(90, FlatOf(record, kPeer12));
    reply.Into(op.GetServiceOutput());
    EXPECT_EQ(op.RunProcessOutput(), 0);
    EXPECT_EQ(result.MatchFound, matched);
    InitServiceOutput(&op.GetServiceOutput());
  }
}


// ---- the parents with their children: provisioned users' tasks and the LDAP configuration ----

Bytes Task(int32_t type) {
  ProvisionedUserTaskDetailsExOutputNG task;
  task.m_iTaskType.SetValue(type);
  return FlatOf(task, kPeer12);
}
Bytes ProvisionedUser(const char* name) {
  ProvisionedUserDetailsOutputNG user;
  user.m_UserName.Value().AssignUTF8(name);
  return FlatOf(user, kPeer12);
}
Bytes Directory(const char* name) {
  LDAPDirectoryOutputNG directory;
  directory.m_i18nLDAPDirName.Value().AssignUTF8(name);
  return FlatOf(directory, kPeer12);
}
Bytes Host(const char* name) {
  LDAPHostOutputNG host;
  host.m_i18nLDAPHostName.Value().AssignUTF8(name);
  return FlatOf(host, kPeer12);
}
Bytes Profile(const char* name) {
  LDAPProfileOutputNG profile;
  profile.m_i18nProfileName.Value().AssignUTF8(name);
  return FlatOf(profile, kPeer12);
}

std::string LastError() { return CNBGError::Current().GetLastErrorText().Cstr(); }

// Each task takes the user details and the file categories after it; the second task's user
// details stay at their defaults. A child before any task ends the reading with the
// assertion that names it.
TEST_F(OperationsTest, ProvisionedUserTasksTakeTheirChildren) {
  SNBGGetProvisionedUserTasksParms parms;
  parms.RunRecalc = true;
  SNBGProvisionedUserTasksList tasks;
  CNBSTSSVCGetProvisionedUserTasks op(host_, parms, &tasks);
  EXPECT_EQ(op.GetInput().RunRecalc, 1);
  Reply reply;
  reply.Add(95, Task(1));
  reply.Add(93, ProvisionedUser("ann"));
  reply.Add(41, Category(1));
  reply.Add(41, Category(2));
  reply.Add(95, Task(2));
  reply.Add(12, ListedFile("skipped"));
  reply.Add(41, Category(3));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  ASSERT_EQ(tasks.ProvisionedUserTasks.size(), 2u);
  const SNBGProvisionedUserTaskDetailsEx& first = *tasks.ProvisionedUserTasks[0];
  const SNBGProvisionedUserTaskDetailsEx& second = *tasks.ProvisionedUserTasks[1];
  EXPECT_EQ(first.iTaskType, 1);
  EXPECT_STREQ(const_cast<CNBGI18NString&>(first.ProvisionedUserDetails.UserName).GetUTF8(),
               "ann");
  ASSERT_EQ(first.MachineFileCategoriess.size(), 2u);
  EXPECT_EQ(first.MachineFileCategoriess[1]->Id, 2u);
  EXPECT_EQ(second.iTaskType, 2);
  EXPECT_TRUE(const_cast<CNBGI18NString&>(second.ProvisionedUserDetails.UserName).IsEmpty());
  ASSERT_EQ(second.MachineFileCategoriess.size(), 1u);
  EXPECT_EQ(second.MachineFileCategoriess[0]->Id, 3u);
  InitServiceOutput(&op.GetServiceOutput());

  const struct {
    int32_t type;
    Bytes bytes;
    const char* text;
  } kOrphans[] = {
      {41, Category(1),
       "TSSVCGetProvisionedUserTasks output error: item [FileCategory] out of "
       "[ProvisionedUserTaskDetailsEx] context."},
      {93, ProvisionedUser("bob"),
       "TSSVCGetProvisionedUserTasks output error: item [ProvisionedUserDetails] out of "
       "[ProvisionedUserTaskDetailsEx] context."},
  };
  for (const auto& c : kOrphans) {
    SCOPED_TRACE(c.type);
    CNBGError::Current().Clear();
    SNBGProvisionedUserTasksList none;
    CNBSTSSVCGetProvisionedUserTasks early(host_, parms, &none);
    Reply orphan;
    orphan.Add(c.type, c.bytes);
    orphan.Into(early.GetServiceOutput());
    EXPECT_LT(early.RunProcessOutput(), 0);
    EXPECT_NE(LastError().find(c.text), std::string::npos) << LastError();
    EXPECT_TRUE(none.ProvisionedUserTasks.empty());
    InitServiceOutput(&early.GetServiceOutput());
  }
}

Bytes RunSummary(int32_t status) {
  ControlVaultConfigurationOutputNG summary;
  summary.m_Status.SetValue(status);
  return FlatOf(summary, kPeer12);
}
Bytes TestedDirectory(const char* name) {
  LDAPDirectoryConfTestDetailsOutputNG directory;
  directory.m_Directory.Value().AssignUTF8(name);
  return FlatOf(directory, kPeer12);
}
Bytes TestedHost(const char* name) {
  LDAPHostConfTestDetailsOutputNG host;
  host.m_Host.Value().AssignUTF8(name);
  return FlatOf(host, kPeer12);
}
Bytes KeyDomain(const char* name) {
  KeyCacheDomainInfoOutputNG domain;
  domain.m_Domain.SetElement(name, 0);
  return FlatOf(domain, kPeer12);
}
Bytes DomainKey(int32_t version) {
  DecryptionKeyInfoNG key;
  key.m_KeyVersion.SetValue(version);
  return FlatOf(key, kPeer12);
}

// A configuration run: the summary, then each directory with the hosts after it. A summary
// ends the current directory, so a host right after it (or first in the reply) is out of its
// context.
TEST_F(OperationsTest, AConfigurationRunTakesDirectoriesWithTheirHosts) {
  SNBGControlVaultConfigurationParms parms;
  parms.CVCOptions = 1;
  SNBGControlVaultConfigurationDetails details;
  CNBSTSSVCControlVaultConfiguration op(host_, parms, &details);
  EXPECT_EQ(op.GetInput().CVCOptions, 1);
  Reply reply;
  reply.Add(84, RunSummary(1));
  reply.Add(86, TestedDirectory("corp"));
  reply.Add(85, TestedHost("h1"));
  reply.Add(86, TestedDirectory("lab"));
  reply.Add(85, TestedHost("h2"));
  reply.Add(85, TestedHost("h3"));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  EXPECT_EQ(details.Status, 1);
  ASSERT_EQ(details.LDAPDirectoryConfTestDetailsLists.size(), 2u);
  EXPECT_EQ(details.LDAPDirectoryConfTestDetailsLists[0]->LDAPHostConfTestDetailsLists.size(), 1u);
  ASSERT_EQ(details.LDAPDirectoryConfTestDetailsLists[1]->LDAPHostConfTestDetailsLists.size(), 2u);
  EXPECT_STREQ(
      details.LDAPDirectoryConfTestDetailsLists[1]->LDAPHostConfTestDetailsLists[1]->Host.GetUTF8(),
      "h3");
  InitServiceOutput(&op.GetServiceOutput());

  const char kText[] =
      "TSSVCControlVaultConfiguration output error: item [LDAPHostConfTestDetails] out of "
      "[LDAPDirectoryConfTestDetails] context.";
  const struct {
    const char* name;
    std::vector<std::pair<int32_t, Bytes>> records;
    size_t directories;  // read before the assertion
  } kOrphans[] = {
      {"a host first", {{85, TestedHost("h1")}}, 0},
      {"a host after the summary", {{86, TestedDirectory("corp")}, {84, RunSummary(0)}, {85, TestedHost("h1")}}, 1},
  };
  for (const auto& c : kOrphans) {
    SCOPED_TRACE(c.name);
    CNBGError::Current().Clear();
    SNBGControlVaultConfigurationDetails none;
    CNBSTSSVCControlVaultConfiguration early(host_, parms, &none);
    Reply orphan;
    for (const auto& [type, bytes] : c.records) {
      orphan.Add(type, bytes);
    }
    orphan.Into(early.GetServiceOutput());
    EXPECT_LT(early.RunProcessOutput(), 0);
    EXPECT_NE(LastError().find(kText), std::string::npos) << LastError();
    EXPECT_EQ(none.LDAPDirectoryConfTestDetailsLists.size(), c.directories);
    InitServiceOutput(&early.GetServiceOutput());
  }
}

// The key cache: two domains, the first with two keys and the second with none; a key before
// any domain is out of its context and leaves the list empty.
TEST_F(OperationsTest, TheKeyCacheTakesDomainsWithTheirKeys) {
  SNBGKeyCacheOperationParms parms;
  parms.OperationCode = 2;
  SNBGKeyCacheDomainInfosList domains;
  CNBSTSSVCKeyCacheOperation op(host_, parms, &domains);
  EXPECT_EQ(op.GetInput().OperationCode, 2);
  Reply reply;
  reply.Add(104, KeyDomain("CORP"));
  reply.Add(101, DomainKey(1));
  reply.Add(101, DomainKey(2));
  reply.Add(104, KeyDomain("LAB"));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  ASSERT_EQ(domains.KeyCacheDomainInfos.size(), 2u);
  ASSERT_EQ(domains.KeyCacheDomainInfos[0]->KeyInfoLists.size(), 2u);
  EXPECT_EQ(domains.KeyCacheDomainInfos[0]->KeyInfoLists[1]->KeyVersion, 2);
  EXPECT_STREQ(domains.KeyCacheDomainInfos[1]->Domain.Cstr(), "LAB");
  EXPECT_TRUE(domains.KeyCacheDomainInfos[1]->KeyInfoLists.empty());
  InitServiceOutput(&op.GetServiceOutput());

  CNBGError::Current().Clear();
  SNBGKeyCacheDomainInfosList none;
  CNBSTSSVCKeyCacheOperation early(host_, parms, &none);
  Reply orphan;
  orphan.Add(101, DomainKey(1));
  orphan.Into(early.GetServiceOutput());
  EXPECT_LT(early.RunProcessOutput(), 0);
  EXPECT_NE(LastError().find("TSSVCKeyCacheOperation output error: item [DecryptionKeyInfo] out "
                             "of [KeyCacheDomainInfo] context."),
            std::string::npos)
      << LastError();
  EXPECT_TRUE(none.KeyCacheDomainInfos.empty());
  InitServiceOutput(&early.GetServiceOutput());
}

Bytes TicketStatus(uint64_t id, int32_t result) {
  DecryptTicketStatusNG status;
  status.m_CipherID.SetValue(id);
  status.m_DecryptionResult.SetValue(result);
  return FlatOf(status, kPeer12);
}
Bytes TicketField(uint32_t id, const char* value) {
  DecryptTicketFieldNG field;
  field.m_FieldID.SetValue(id);
  for (size_t i = 0; value[i] != '\0'; ++i) {
    const uint8_t byte = static_cast<uint8_t>(value[i]);
    field.m_FieldValue.SetElement(&byte, static_cast<uint32_t>(i));
  }
  return FlatOf(field, kPeer12);
}

// The decrypted tickets: each status opens a ticket that takes the fields and keys after it; a
// field or a key before any ticket belongs to none and is passed over. The
// operation hands its own copy of the tickets to its reply callback.
TEST_F(OperationsTest, DecryptedTicketsTakeTheirFieldsAndKeys) {
  SNBGDecryptTicketsParms parms;
  parms.Tickets.push_back(new SNBGTicketToDecrypt);
  SNBGDecryptedTicketsList tickets;
  CNBSTSSVCDecryptTickets op(host_, parms, &tickets);
  EXPECT_EQ(op.GetInput().pTickets, &op.GetRequest());
  EXPECT_EQ(op.GetInput().pTickets->Tickets.size(), 1u);
  EXPECT_NE(op.GetInput().pCallback, nullptr);
  Reply reply;
  reply.Add(102, TicketStatus(11, 0));
  reply.Add(103, TicketField(4, "alice"));
  reply.Add(101, DomainKey(3));
  reply.Add(103, TicketField(7, "Payroll"));
  reply.Add(102, TicketStatus(12, 2));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  ASSERT_EQ(tickets.DecryptedTickets.size(), 2u);
  const SNBGDecryptedTicket& first = *tickets.DecryptedTickets[0];
  EXPECT_EQ(first.CipherID, 11);
  ASSERT_EQ(first.DecryptedFieldsLists.size(), 2u);
  EXPECT_EQ(first.DecryptedFieldsLists[1]->FieldID, 7);
  EXPECT_STREQ(
      reinterpret_cast<const char*>(first.DecryptedFieldsLists[1]->FieldValue.bytes.data()),
      "Payroll");
  ASSERT_EQ(first.DecryptionKeysInfos.size(), 1u);
  EXPECT_EQ(first.DecryptionKeysInfos[0]->KeyVersion, 3);
  EXPECT_EQ(tickets.DecryptedTickets[1]->DecryptionResult, 2);
  EXPECT_TRUE(tickets.DecryptedTickets[1]->DecryptedFieldsLists.empty());
  InitServiceOutput(&op.GetServiceOutput());

  const struct {
    const char* name;
    int32_t type;
    Bytes bytes;
  } kOrphans[] = {
      {"a field first", 103, TicketField(4, "x")},
      {"a key first", 101, DomainKey(1)},
  };
  for (const auto& c : kOrphans) {
    SCOPED_TRACE(c.name);
    SNBGDecryptedTicketsList later;
    CNBSTSSVCDecryptTickets early(host_, parms, &later);
    Reply orphan;
    orphan.Add(c.type, c.bytes);
    orphan.Add(102, TicketStatus(13, 0));
    orphan.Add(103, TicketField(5, "bob"));
    orphan.Into(early.GetServiceOutput());
    EXPECT_EQ(early.RunProcessOutput(), 0) << "a record before any ticket is passed over";
    ASSERT_EQ(later.DecryptedTickets.size(), 1u);
    EXPECT_EQ(later.DecryptedTickets[0]->CipherID, 13);
    ASSERT_EQ(later.DecryptedTickets[0]->DecryptedFieldsLists.size(), 1u);
    EXPECT_EQ(later.DecryptedTickets[0]->DecryptedFieldsLists[0]->FieldID, 5);
    EXPECT_TRUE(later.DecryptedTickets[0]->DecryptionKeysInfos.empty());
    InitServiceOutput(&early.GetServiceOutput());
  }

  // After a failed run nothing is read, and the conversion answers 0: the run's code stands.
  SNBGDecryptedTicketsList failed_list;
  CNBSTSSVCDecryptTickets failed(host_, parms, &failed_list);
  Reply unread;
  unread.Add(102, TicketStatus(14, 0));
  unread.Into(failed.GetServiceOutput());
  failed.SetResultCode(-9);
  EXPECT_EQ(failed.ProcessOutput(), 0);
  EXPECT_EQ(failed.GetResultCode(), -9);
  EXPECT_TRUE(failed_list.DecryptedTickets.empty());
  InitServiceOutput(&failed.GetServiceOutput());
}

// The registration data: the server key opens with the seal that the password exchange left in
// the operation (freed once used) and the recovery key is decoded; without a seal, or with a key
// that does not open, the reading fails with NBSTM069E and the server key stays empty.
TEST_F(OperationsTest, TheRegistrationKeyOpensWithTheExchangesSeal) {
  ASSERT_NE(CNBGCryptoSvcs::GetInstance(), nullptr);  // the crypto library, started
  tscrypto_rng* rng = nullptr;
  ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng), 0);
  std::vector<unsigned char> exchange_key(32);
  for (size_t i = 0; i < exchange_key.size(); ++i) {
    exchange_key[i] = static_cast<unsigned char>(i + 1);
  }
  auto make_seal = [&](int role) {
    int error = 0;
    return tscrypto_symseal_create(TSCRYPTO_SEAL_ENCRYPT_THEN_MAC, TSCRYPTO_SYM_AES256,
                                   static_cast<uint32_t>(exchange_key.size()), exchange_key.data(),
                                   rng, role, &error);
  };
  auto base64 = [](const std::vector<unsigned char>& bytes) {
    std::string text(
        static_cast<size_t>(tscrypto_base64_encode(bytes.data(), bytes.size(), nullptr, 0)), '\0');
    text.resize(static_cast<size_t>(
        tscrypto_base64_encode(bytes.data(), bytes.size(), text.data(), text.size())));
    return text;
  };
  const std::vector<unsigned char> server_key = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  ISymmetricSeal* vault_seal = make_seal(TSCRYPTO_SEAL_ROLE_VAULT);
  ASSERT_NE(vault_seal, nullptr);
  std::vector<unsigned char> sealed;
  ASSERT_EQ(vault_seal->Seal(server_key, sealed), 0);
  tscrypto_symseal_free(&vault_seal);
  std::vector<unsigned char> garbled = sealed;
  garbled[garbled.size() / 2] ^= 0x40;

  const struct {
    const char* name;
    bool with_seal;
    std::string key_text;
    bool opens;
  } cases[] = {
      {"the exchange's seal opens the key", true, base64(sealed), true},
      {"no seal", false, base64(sealed), false},
      {"a key that does not open", true, base64(garbled), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CNBGError::Current().Clear();
    SNBGGetVaultRegistrationDataParms parms;
    parms.Password.AssignUTF8("secret");
    SNBGGetVaultRegistrationDataDetails details;
    CNBSTSSVCGetVaultRegistrationData op(host_, parms, &details);
    EXPECT_EQ(op.GetInput().pRegistration, &op.GetOwnRecord().callback);
    EXPECT_EQ(op.GetOwnRecord().callback.secret, &op.GetRequest().Password);
    EXPECT_NE(op.GetInput().pCallback, nullptr);
    if (c.with_seal) {
      op.GetOwnRecord().callback.seal = make_seal(TSCRYPTO_SEAL_ROLE_CLIENT);
      ASSERT_NE(op.GetOwnRecord().callback.seal, nullptr);
    }
    GetVaultRegistrationDataOutputNG record;
    record.m_VaultServerKey.Value().AssignUTF8(c.key_text.c_str());
    record.m_VaultRecPubKey.Value().AssignUTF8(base64({'p', 'u', 'b'}).c_str());
    record.m_License.Value().AssignUTF8("licence");
    Reply reply;
    reply.Add(117, FlatOf(record, kPeer12));
    reply.Into(op.GetServiceOutput());
    const int rc = op.RunProcessOutput();
    if (c.opens) {
      EXPECT_EQ(rc, 0) << LastError();
      ASSERT_EQ(details.ServerKey.GetSize(), server_key.size());
      EXPECT_EQ(std::vector<unsigned char>(details.ServerKey.GetData(),
                                           details.ServerKey.GetData() + server_key.size()),
                server_key);
      ASSERT_EQ(details.RecPubKey.GetSize(), 3u);
      EXPECT_EQ(std::memcmp(details.RecPubKey.GetData(), "pub", 3), 0);
      EXPECT_STREQ(details.License.GetUTF8(), "licence");
    } else {
      EXPECT_LT(rc, 0);
      EXPECT_NE(LastError().find("NBSTM069E"), std::string::npos) << LastError();
      EXPECT_EQ(details.ServerKey.GetSize(), 0u);
    }
    EXPECT_EQ(op.GetOwnRecord().callback.seal, nullptr) << "the seal goes once it was used";
    InitServiceOutput(&op.GetServiceOutput());
  }
  tscrypto_rng_free(&rng);
}

// Profiles into their list; each directory takes the hosts after it. A host before any
// directory ends the reading with the assertion, the profiles read before it kept.
TEST_F(OperationsTest, TheLdapConfigurationTakesDirectoriesWithTheirHosts) {
  SNBGGetLDAPConfiguraitonDataParms parms;
  parms.DirectoryUsageFilter = 2;
  SNBGGetLDAPConfiguraitonData data;
  CNBSTSSVCGetLDAPConfigurationData op(host_, parms, &data);
  EXPECT_EQ(op.GetInput().DirectoryUsageFilter, 2);
  Reply reply;
  reply.Add(64, Profile("AD"));
  reply.Add(66, Directory("corp"));
  reply.Add(65, Host("dc1"));
  reply.Add(64, Profile("OpenLDAP"));
  reply.Add(66, Directory("lab"));
  reply.Add(65, Host("ldap1"));
  reply.Add(65, Host("ldap2"));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  ASSERT_EQ(data.Profiles.size(), 2u);
  ASSERT_EQ(data.Directorys.size(), 2u);
  EXPECT_EQ(data.Directorys[0]->Hosts.size(), 1u);
  ASSERT_EQ(data.Directorys[1]->Hosts.size(), 2u);
  EXPECT_STREQ(data.Directorys[1]->Hosts[1]->LDAPHostName.GetUTF8(), "ldap2");
  InitServiceOutput(&op.GetServiceOutput());

  CNBGError::Current().Clear();
  SNBGGetLDAPConfiguraitonData broken;
  CNBSTSSVCGetLDAPConfigurationData early(host_, parms, &broken);
  Reply host_first;
  host_first.Add(64, Profile("AD"));
  host_first.Add(65, Host("dc1"));
  host_first.Into(early.GetServiceOutput());
  EXPECT_LT(early.RunProcessOutput(), 0);
  EXPECT_NE(LastError().find("TSSVCGetLDAPConfigurationData output error: item [LDAPHost] out "
                             "of [LDAPDirectory] context."),
            std::string::npos)
      << LastError();
  EXPECT_EQ(broken.Profiles.size(), 1u);
  EXPECT_TRUE(broken.Directorys.empty());
  InitServiceOutput(&early.GetServiceOutput());
}

// The add and update of an area are chosen by the transaction's mode, not the record's code.
TEST_F(OperationsTest, TheAreaModeChoosesTheService) {
  SNBGAreaAddUpdateParms parms;
  parms.OperationCode = 1234;
  const struct {
    int mode;
    int32_t code;
  } kModes[] = {{0, 3009}, {1, 3029}, {7, 1234}};
  for (const auto& c : kModes) {
    SCOPED_TRACE(c.mode);
    CNBSTSSVCAreaAddUpdate op(host_, c.mode, parms);
    EXPECT_EQ(op.GetInput().RequestCode, c.code);
  }
}

}  // namespace

namespace {

Bytes UserDetailsRecord(const char* name) {
  UserDetailsOutputNG details;
  details.m_UserName.Value().AssignUTF8(name);
  details.m_SafesAdmin.SetValue(1);
  return FlatOf(details, kPeer12);
}
Bytes UserGroupRecord(const char* name) {
  UserGroupOutputNG group;
  group.m_GroupName.Value().AssignUTF8(name);
  return FlatOf(group, kPeer12);
}

// A user's details: the last details record wins, and every group record becomes a group of
// the result, in reply order, whether a details record came before it or not.
TEST_F(OperationsTest, AUsersDetailsAndItsGroups) {
  SNBGUserParms parms;
  parms.Name = Stringic("carol");
  SNBGUserDetailsEX result;
  CNBSTSSVCUserDetails op(host_, parms, &result);
  Reply reply;
  reply.Add(4, UserGroupRecord("Staff"));
  reply.Add(17, UserDetailsRecord("carol"));
  reply.Add(3, Bytes(8, 0));
  reply.Add(4, UserGroupRecord("Auditors"));
  reply.Add(17, UserDetailsRecord("caroline"));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  EXPECT_STREQ(result.Details.GetUserNameI18N().GetUTF8(), "caroline");
  EXPECT_TRUE(result.Details.bSafesAdmin);
  ASSERT_EQ(result.UserGroupLists.size(), 2u);
  EXPECT_STREQ(result.UserGroupLists[0]->GetGroupNameI18N().GetUTF8(), "Staff");
  EXPECT_STREQ(result.UserGroupLists[1]->GetGroupNameI18N().GetUTF8(), "Auditors");
  EXPECT_STREQ(op.GetInput().UserName->GetUTF8(), "carol");
  InitServiceOutput(&op.GetServiceOutput());
}

// The add-or-update's request code by the transaction's mode, and what its input takes from
// the user's details and the request beside them.
TEST_F(OperationsTest, TheUserAddOrUpdateByItsMode) {
  SNBGUserAddUpdParms parms;
  parms.UserDetails.UserName = Stringic("carol");
  parms.UserDetails.PersonalDetails.WorkPhone = Stringic("555-0100");
  parms.UserDetails.PersonalDetails.Email1 = Stringic("carol@example.com");
  parms.UserDetails.nQuota = 42;
  parms.LocationI18N.AssignUTF8("\\Staff");
  parms.UserFieldsToUpdateFlag = 9;
  const struct {
    int mode;
    int32_t code;
  } cases[] = {{0, 3002}, {1, 3034}, {2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SNBGUserDetailsEX result;
    CNBSTSSVCUserAddUpdate op(host_, c.mode, parms, &result);
    const UserAddUpdateInput& in = op.GetInput();
    EXPECT_EQ(in.RequestCode, c.code);
    EXPECT_STREQ(in.Account.UserName->GetUTF8(), "carol");
    EXPECT_STREQ(in.Account.JobPhone->GetUTF8(), "555-0100");
    EXPECT_STREQ(in.Account.EMAILAddress1->GetUTF8(), "carol@example.com");
    EXPECT_EQ(in.Account.MaxQuota, 42);
    EXPECT_EQ(in.Account.CertFingerPrint, nullptr) << "no fingerprint: the stub sends zeros";
    EXPECT_STREQ(in.Department->GetUTF8(), "\\Staff");
    EXPECT_EQ(in.UserFieldsToUpdateFlag, 9);
    EXPECT_EQ(in.pOutput, &op.GetServiceOutput());
  }
}

}  // namespace

namespace {

// A user search: each found user (71) takes the personal details (-1) and metadata (91) that
// follow it; a child record before any user is an assertion naming the item.
TEST_F(OperationsTest, FoundUsersTakeTheRecordsAfterThem) {
  auto found = [](const char* name) {
    FindUserOutputNG user;
    user.m_UserName.Value().AssignUTF8(name);
    return FlatOf(user, kPeer12);
  };
  auto metadata = [](const char* text) {
    FindUserExtendMetaDataNG item;
    item.m_i18nApplicationMetadata.Value().AssignUTF8(text);
    return FlatOf(item, kPeer12);
  };
  auto personal = [](const char* last) {
    UserPersonalDetailsOutputNG details;
    details.m_LastName.Value().AssignUTF8(last);
    return FlatOf(details, kPeer12);
  };
  SNBGFindUserParms parms;
  {
    SNBGFindUsersList list;
    CNBSTSSVCFindUser op(host_, parms, &list);
    Reply reply;
    reply.Add(71, found("carol"));
    reply.Add(91, metadata("team=blue"));
    reply.Add(71, found("dave"));
    reply.Add(-1, personal("Jones"));
    reply.Into(op.GetServiceOutput());
    EXPECT_EQ(op.RunProcessOutput(), 0);
    ASSERT_EQ(list.FindUsers.size(), 2u);
    ASSERT_EQ(list.FindUsers[0]->ExtendMetaDataLists.size(), 1u);
    EXPECT_STREQ(list.FindUsers[0]->ExtendMetaDataLists[0]->ApplicationMetadata.GetUTF8(),
                 "team=blue");
    EXPECT_STREQ(list.FindUsers[0]->PersonalDetails.GetLastNameI18N().GetUTF8(), "");
    EXPECT_TRUE(list.FindUsers[1]->ExtendMetaDataLists.empty());
    EXPECT_STREQ(list.FindUsers[1]->PersonalDetails.GetLastNameI18N().GetUTF8(), "Jones");
    InitServiceOutput(&op.GetServiceOutput());
  }
  const struct {
    int32_t type;
    const char* text;
  } orphans[] = {
      {91, "TSSVCFindUser output error: item [ExtendMetaData] out of [FindUser] context."},
      {-1, "TSSVCFindUser output error: item [UserPersonalDetails] out of [FindUser] context."},
  };
  for (const auto& o : orphans) {
    SCOPED_TRACE(o.type);
    SNBGFindUsersList list;
    CNBSTSSVCFindUser op(host_, parms, &list);
    Reply reply;
    reply.Add(o.type, o.type == 91 ? metadata("x") : personal("x"));
    reply.Add(71, found("carol"));
    reply.Into(op.GetServiceOutput());
    try {
      op.ProcessOutput();
      ADD_FAILURE() << "no assertion";
    } catch (const CNBGExceptionAssertion& e) {
      EXPECT_STREQ(e.GetReason().Cstr(), o.text);
    }
    EXPECT_TRUE(list.FindUsers.empty());
    EXPECT_LT(op.RunProcessOutput(), 0) << "the run's own conversion fails";
    InitServiceOutput(&op.GetServiceOutput());
  }
}

// --- Requests for confirmation and object rules ---

Bytes RuleRecord(int64_t id, const char* user) {
  OlacObjectRuleDetailsOutputNG rule;
  rule.m_i64RuleId.SetValue(id);
  rule.m_UserName.Value().AssignUTF8(user);
  return FlatOf(rule, kPeer12);
}
template <typename Bag>
Bytes BagRecord(const char* name, int32_t value) {
  Bag bag;
  bag.m_Name.SetElement(name, 0);
  bag.m_NumericValue.SetValue(value);
  return FlatOf(bag, kPeer12);
}
Bytes RequestRecord(int32_t id, const char* user) {
  SafeRequestOutputNG request;
  request.m_ReqId.SetValue(id);
  request.m_UserName.Value().AssignUTF8(user);
  return FlatOf(request, kPeer12);
}

// The rules of an object: each bag hangs under the rule before it, by its kind; a bag before
// any rule fails the conversion with the reason of its kind and leaves the list as read so far.
TEST_F(OperationsTest, ObjectRulesHangTheirBagsUnderTheRuleBeforeThem) {
  SetRecordsUnicodeOnly(false);  // the names are read into their narrow twins
  SNBGOlacGetObjectRulesParms parms;
  parms.SafeName = Stringic("Payroll");
  SNBGOlacObjectRulesList rules;
  CNBSTSSVCOlacGetObjectRules op(host_, parms, &rules);
  Reply reply;
  reply.Add(68, RuleRecord(1, "bob"));
  reply.Add(75, BagRecord<OlacObjectRuleResourceBagOutputNG>("access-level", 6));
  reply.Add(68, RuleRecord(2, "carol"));
  reply.Add(77, BagRecord<OlacObjectRuleObligationBagOutputNG>("reason", 0));
  reply.Add(76, BagRecord<OlacObjectRuleEnvironmentBagOutputNG>("hours", 9));
  reply.Add(76, BagRecord<OlacObjectRuleEnvironmentBagOutputNG>("days", 5));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  ASSERT_EQ(rules.OlacObjectRules.size(), 2u);
  const SNBGOlacObjectRuleDetails& first = *rules.OlacObjectRules[0];
  const SNBGOlacObjectRuleDetails& second = *rules.OlacObjectRules[1];
  EXPECT_EQ(first.i64RuleId, 1);
  EXPECT_STREQ(first.UserName.Cstr(), "bob");
  ASSERT_EQ(first.ResourceLists.size(), 1u);
  EXPECT_EQ(first.ResourceLists[0]->NumericValue, 6);
  EXPECT_TRUE(first.ObligationsLists.empty());
  EXPECT_EQ(second.i64RuleId, 2);
  EXPECT_TRUE(second.ResourceLists.empty());
  EXPECT_EQ(second.ObligationsLists.size(), 1u);
  ASSERT_EQ(second.EnvironmentLists.size(), 2u);
  EXPECT_STREQ(second.EnvironmentLists[1]->Name.Cstr(), "days");
  InitServiceOutput(&op.GetServiceOutput());

  const struct {
    int32_t type;
    const char* reason;
  } kBagsFirst[] = {
      {75, "TSSVCOlacGetObjectRules output error: item [OlacObjectRuleResourceBag] out of "
           "[OlacObjectRuleDetails] context."},
      {77, "TSSVCOlacGetObjectRules output error: item [OlacObjectRuleObligationBag] out of "
           "[OlacObjectRuleDetails] context."},
      {76, "TSSVCOlacGetObjectRules output error: item [OlacObjectRuleEnvironmentBag] out of "
           "[OlacObjectRuleDetails] context."},
  };
  for (const auto& c : kBagsFirst) {
    SCOPED_TRACE(c.type);
    CNBGError::Current().Clear();
    SNBGOlacObjectRulesList broken;
    CNBSTSSVCOlacGetObjectRules early(host_, parms, &broken);
    Reply bag_first;
    bag_first.Add(c.type, BagRecord<OlacObjectRuleResourceBagOutputNG>("x", 1));
    bag_first.Add(68, RuleRecord(3, "dan"));
    bag_first.Into(early.GetServiceOutput());
    EXPECT_LT(early.RunProcessOutput(), 0);
    EXPECT_NE(std::string(CNBGError::Current().GetLastErrorText().Cstr()).find(c.reason),
              std::string::npos)
        << CNBGError::Current().GetLastErrorText().Cstr();
    EXPECT_TRUE(broken.OlacObjectRules.empty());
    InitServiceOutput(&early.GetServiceOutput());
  }
}

// The added rule takes every bag of the reply, whatever comes first; the confirmation keeps the
// last request record of its reply, the list every one.
TEST_F(OperationsTest, AddedRuleAndRequestRecords) {
  SetRecordsUnicodeOnly(false);
  SNBGOlacObjectRuleAddParms add;
  add.SafeName = Stringic("Payroll");
  add.Effect = static_cast<EnumRuleEffect>(1);
  SNBGOlacObjectRuleDetails rule;
  CNBSTSSVCOlacObjectRuleAdd op(host_, add, &rule);
  Reply reply;
  reply.Add(75, BagRecord<OlacObjectRuleResourceBagOutputNG>("access-level", 2));
  reply.Add(68, RuleRecord(7, "bob"));
  reply.Add(77, BagRecord<OlacObjectRuleObligationBagOutputNG>("reason", 0));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  EXPECT_EQ(rule.i64RuleId, 7);
  EXPECT_EQ(rule.ResourceLists.size(), 1u);
  EXPECT_EQ(rule.ObligationsLists.size(), 1u);
  InitServiceOutput(&op.GetServiceOutput());

  Reply requests;
  requests.Add(33, RequestRecord(4, "bob"));
  requests.Add(54, Bytes(8, 0));  // a confirmation status is no request
  requests.Add(33, RequestRecord(5, "carol"));
  SNBGRequestConfirmRejectParms confirm;
  confirm.SafeName = Stringic("Payroll");
  SNBGRequest one;
  CNBSTSSVCReqConfirmReject confirm_op(host_, confirm, &one);
  requests.Into(confirm_op.GetServiceOutput());
  EXPECT_EQ(confirm_op.RunProcessOutput(), 0);
  EXPECT_EQ(one.RequestId, 5);
  EXPECT_STREQ(one.UserName.Cstr(), "carol");
  InitServiceOutput(&confirm_op.GetServiceOutput());

  SNBGRequestListParms which;
  which.RequestMyOrIncoming = 2;
  which.ShowInvalidRequests = 0;
  SNBGRequestList list;
  CNBSTSSVCReqList list_op(host_, which, &list);
  EXPECT_EQ(list_op.GetInput().RequestStateMask, 15);
  EXPECT_EQ(list_op.GetInput().ReqObjectType, 7);
  EXPECT_EQ(list_op.GetInput().RequestMyOrIncoming, 2);
  requests.Into(list_op.GetServiceOutput());
  EXPECT_EQ(list_op.RunProcessOutput(), 0);
  ASSERT_EQ(list.Requests.size(), 2u);
  EXPECT_EQ(list.Requests[0]->RequestId, 4);
  EXPECT_EQ(list.Requests[1]->RequestId, 5);
  InitServiceOutput(&list_op.GetServiceOutput());
}

// The notification wait hands its time-out to the protocol client in the operation's owner
// record; the publish reads its details and one registered user per record 82, in reply order.
TEST_F(OperationsTest, NotificationWaitAndPublishReply) {
  SNBGWaitForNotificationParms wait;
  wait.WaitTimeout = 45;
  wait.NotificationStamp = 12;
  SNBGNotificationDetails details;
  CNBSTSSVCWaitForNotification op(host_, wait, &details);
  const auto* owner = static_cast<const UXRSOwnerRecord*>(op.GetServiceContext().pOwner);
  EXPECT_EQ(owner->iWaitSeconds, 45);
  EXPECT_EQ(op.GetInput().NotificationStamp, 12);

  Reply reply;
  PublishNotificationOutputNG head;
  head.m_i64PublishRequestId.SetValue(77);
  reply.Add(79, FlatOf(head, kPeer12));
  for (const char* name : {"ann", "bob", "cy"}) {
    RegisteredUsersListOutputNG user;
    user.m_UserName.Value().AssignUTF8(name);
    reply.Add(82, FlatOf(user, kPeer12));
  }
  SNBGPublishNotificationParms publish;
  SNBGPublishNotificationDetails published;
  CNBSTSSVCPublishNotification publish_op(host_, publish, &published);
  reply.Into(publish_op.GetServiceOutput());
  EXPECT_EQ(publish_op.RunProcessOutput(), 0);
  EXPECT_EQ(published.i64PublishRequestId, 77);
  ASSERT_EQ(published.RegisteredUsers.size(), 3u);
  EXPECT_STREQ(CNBGI18NString(published.RegisteredUsers[2]->UserName).GetAscii(), "cy");
  InitServiceOutput(&publish_op.GetServiceOutput());
}

// The safes of a user as one tree: a file hangs under the safe before it, a permission under the
// file, the deciding rule goes into the permission and a bag under that rule; a record whose
// parent has been cleared (a file clears the permission) fails with the reason of the pair.
TEST_F(OperationsTest, UserSafesTreeAndItsOutOfContextRecords) {
  SetRecordsUnicodeOnly(false);
  auto safe_record = [](const char* name) {
    UserSafesListOutputNG safe;
    safe.m_SafeName.SetElement(name, 0);
    return FlatOf(safe, kPeer12);
  };
  auto file_record = [](const char* name) {
    UserSafeFilesListOutputNG file;
    file.m_FileName.SetElement(name, 0);
    return FlatOf(file, kPeer12);
  };
  OlacObjectEffectivePermissionOutputNG permission_out;
  permission_out.m_AccessLevel.SetValue(6);
  const Bytes permission = FlatOf(permission_out, kPeer12);
  SNBGGetUserSafesListParms parms;
  SNBGSafeMinDetailsList safes;
  CNBSTSSVCUserSafesList op(host_, parms, &safes);
  Reply reply;
  reply.Add(7, safe_record("Payroll"));
  reply.Add(69, file_record("a.txt"));
  reply.Add(70, permission);
  reply.Add(68, RuleRecord(4, "bob"));
  reply.Add(75, BagRecord<OlacObjectRuleResourceBagOutputNG>("access-level", 6));
  reply.Add(7, safe_record("Books"));
  reply.Add(69, file_record("b.txt"));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  ASSERT_EQ(safes.Safes.size(), 2u);
  ASSERT_EQ(safes.Safes[0]->Files.size(), 1u);
  ASSERT_EQ(safes.Safes[0]->Files[0]->EffectivePermissions.size(), 1u);
  const SNBGOlacObjectEffectivePermission& p = *safes.Safes[0]->Files[0]->EffectivePermissions[0];
  EXPECT_EQ(p.AccessLevel, 6u);
  EXPECT_EQ(p.RuleDetails.i64RuleId, 4);
  EXPECT_EQ(p.RuleDetails.ResourceLists.size(), 1u);
  ASSERT_EQ(safes.Safes[1]->Files.size(), 1u);
  EXPECT_STREQ(safes.Safes[1]->Files[0]->FileName.Cstr(), "b.txt");
  InitServiceOutput(&op.GetServiceOutput());

  const struct {
    std::vector<int32_t> types;
    const char* reason;
  } kBroken[] = {
      {{69}, "TSSVCUserSafesList output error: item [FileMinDetails] out of [SafeMinDetails] "
             "context."},
      {{7, 70}, "TSSVCUserSafesList output error: item [OlacObjectEffectivePermission] out of "
                "[FileMinDetails] context."},
      // A file record clears the permission before it.
      {{7, 69, 70, 69, 68}, "TSSVCUserSafesList output error: item [OlacObjectRuleDetails] out "
                            "of [OlacObjectEffectivePermission] context."},
      {{7, 69, 70, 77}, "TSSVCUserSafesList output error: item [OlacObjectRuleObligationBag] "
                        "out of [OlacObjectRuleDetails] context."},
  };
  for (const auto& c : kBroken) {
    SCOPED_TRACE(c.reason);
    CNBGError::Current().Clear();
    SNBGSafeMinDetailsList broken;
    CNBSTSSVCUserSafesList early(host_, parms, &broken);
    Reply bad;
    for (int32_t type : c.types) {
      bad.Add(type, type == 7    ? safe_record("S")
                    : type == 69 ? file_record("f")
                    : type == 70 ? permission
                    : type == 68 ? RuleRecord(1, "x")
                                 : BagRecord<OlacObjectRuleObligationBagOutputNG>("x", 1));
    }
    bad.Into(early.GetServiceOutput());
    EXPECT_LT(early.RunProcessOutput(), 0);
    EXPECT_NE(std::string(CNBGError::Current().GetLastErrorText().Cstr()).find(c.reason),
              std::string::npos)
        << CNBGError::Current().GetLastErrorText().Cstr();
    EXPECT_EQ(broken.Safes.size(), c.types[0] == 7 ? 1u : 0u);  // what came before stays
    InitServiceOutput(&early.GetServiceOutput());
  }
}

}  // namespace

namespace {

Bytes SafeCategory(uint32_t id, const char* name) {
  SafeFileCategoryOutputNG category;
  category.m_Id.SetValue(id);
  category.m_Name.Value().AssignUTF8(name);
  return FlatOf(category, kPeer12);
}

// The safe-area operations: what they hand their stubs from the request, the safe they name,
// and what their reply becomes.
TEST_F(OperationsTest, TheSafeAreaOperationsFillTheirStubsFromTheRequest) {
  SNBGSafeFileCategoryAddParms add;
  add.i18nSafeName = Text("Payroll");
  add.i18nFileCategoryName = Text("Owner");
  add.FileCategoryType = 3;
  add.bFileCategoryRequired = true;
  SNBGSafeFileCategory category;
  CNBSTSSVCAddSafeFileCategory adding(host_, add, &category);
  EXPECT_STREQ(adding.GetSafeName().Cstr(), "Payroll") << "from the Unicode getter";
  EXPECT_STREQ(adding.GetInput().FileCategoryName->GetAscii(), "Owner");
  EXPECT_EQ(adding.GetInput().FileCategoryType, 3);
  EXPECT_EQ(adding.GetInput().FileCategoryRequired, 1);
  EXPECT_EQ(adding.GetInput().SafeIsOpen, 1);
  EXPECT_EQ(adding.GetInput().pOutput, &adding.GetServiceOutput());
  // Each category record of the reply overwrites the one before it.
  Reply reply;
  reply.Add(39, SafeCategory(4, "Owner"));
  reply.Add(1, SafeRecord("Other"));
  reply.Add(39, SafeCategory(5, "Holder"));
  reply.Into(adding.GetServiceOutput());
  EXPECT_EQ(adding.RunProcessOutput(), 0);
  EXPECT_EQ(category.Id, 5u);
  EXPECT_STREQ(category.GetNameI18N().GetAscii(), "Holder");
  InitServiceOutput(&adding.GetServiceOutput());

  SNBGSafeFileCategoryUpdateParms update;
  update.i18nSafeName = Text("Payroll");
  update.FileCategoryId = 7;
  update.bSafeIsOpen = false;
  CNBSTSSVCUpdateSafeFileCategory updating(host_, update, &category);
  EXPECT_EQ(updating.GetInput().FileCategoryId, 7);
  EXPECT_EQ(updating.GetInput().SafeIsOpen, 0);

  // The shares keep no reply; the history clearing names the safe by its narrow name.
  SNBGSafeAddShareParms share;
  share.i18nSafeName = Text("Payroll");
  share.i18nUserName = Text("gw");
  CNBSTSSVCSafeAddShare sharing(host_, share);
  EXPECT_EQ(sharing.GetInput().pUnusedOutput, nullptr);
  EXPECT_STREQ(sharing.GetInput().UserName->GetAscii(), "gw");
  SNBGSafeDelShareParms unshare;
  unshare.i18nSafeName = Text("Payroll");
  unshare.i18nUserName = Text("gw");
  CNBSTSSVCSafeDelShare unsharing(host_, unshare);
  EXPECT_STREQ(unsharing.GetOperationName().Cstr(), "TSSVCSafeDelShare");
  EXPECT_STREQ(unsharing.GetSafeName().Cstr(), "Payroll");
  SNBGSafeClearHistoryParms clear;
  clear.SafeName = Stringic("Payroll");
  CNBSTSSVCSafeClearHistory clearing(host_, clear);
  EXPECT_STREQ(clearing.GetInput().SafeName, "Payroll");
  EXPECT_STREQ(clearing.GetSafeName().Cstr(), "Payroll");

  // The audit entry passes its negative codes on: the stub sends them as empty values.
  SNBGWriteAuditLogParms audit;
  audit.i18nSafeName = Text("Payroll");
  audit.SafeLogMsgCode = -1;
  audit.UserLogMsgCode = 7;
  audit.LogExternalCreationDate = -1;
  audit.i18nExternalIdentifier = Text("ext-1");
  CNBSTSSVCWriteAuditLog writing(host_, audit);
  EXPECT_EQ(writing.GetInput().SafeLogMsgCode, -1);
  EXPECT_EQ(writing.GetInput().UserLogMsgCode, 7);
  EXPECT_EQ(writing.GetInput().LogExternalCreationDate, -1);
  EXPECT_STREQ(writing.GetInput().ExternalIdentifier->GetAscii(), "ext-1");

  // The vault-wide switch names no safe.
  SNBGVaultFileCategoriesEnableParms enable;
  enable.bEnable = true;
  CNBSTSSVCEnableVaultFileCategories enabling(host_, enable);
  EXPECT_EQ(enabling.GetInput().EnableVaultFileCategories, 1);
  EXPECT_EQ(enabling.GetSafeName().Length(), 0u);
}

// A vault-side service answers one result text; a record of another type is not taken for it.
TEST_F(OperationsTest, ABusinessLogicServiceReadsItsResultText) {
  SNBGRunBLServiceParms parms;
  parms.i18nServiceSender = Text("tests");
  parms.i18nServiceMethod = Text("Echo");
  parms.i18nServiceArguments = Text("a=1");
  SNBGRunBLServiceResult result;
  CNBSTSSVCRunBLService op(host_, parms, &result);
  EXPECT_STREQ(op.GetInput().ServiceMethod->GetAscii(), "Echo");
  EXPECT_EQ(op.GetSafeName().Length(), 0u);
  RunBLServiceOutput record;
  record.m_Result.Value().AssignUTF8("done: a=1");
  Reply reply;
  reply.Add(1, SafeRecord("Other"));
  reply.Add(259, FlatOf(record, kPeer12));
  reply.Into(op.GetServiceOutput());
  EXPECT_EQ(op.RunProcessOutput(), 0);
  EXPECT_STREQ(result.Result.GetAscii(), "done: a=1");
  InitServiceOutput(&op.GetServiceOutput());
}

}  // namespace

namespace {

// The unlock answers the vault's challenge by the method of the session's logon: LDAP, token
// and RADIUS (with the logon's challenge state) keep their kind, a Windows-authentication logon
// goes with the agent's ticket the operation holds (not the secret), every other kind is
// answered as a password, and each may be followed by a SecurID step; the stub's input points at the
// credentials.
TEST_F(OperationsTest, TheUnlockAnswersByTheLogonsMethod) {
  CNBGI18NString user;
  user.AssignUTF8("alice");
  CNBGI18NDestructibleString secret;
  secret.AssignUTF8("Pw-1");
  const struct {
    int32_t logon_kind;
    int32_t sent_kind;
  } cases[] = {{kAuthKindPassword, kAuthKindPassword},     {kAuthKindLdap, kAuthKindLdap},
               {kAuthKindToken, kAuthKindToken},           {kAuthKindRadius, kAuthKindRadius},
               {kAuthKindChallengeKey, kAuthKindChallengeKey}, {0, kAuthKindPassword}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logon_kind);
    CNBSTSSVCUserUnlock op(host_, SNBGUserUnlockParms());
    ASSERT_TRUE(SetUnlockCredentials(op, user, secret, c.logon_kind, MuscleString("emu-radius-1")));
    const LogonCredentials* sent = op.GetInput().pCredentials;
    ASSERT_EQ(sent, &op.GetOwnRecord().credentials);
    EXPECT_EQ(sent->iKind, c.sent_kind);
    EXPECT_STREQ(CNBGI18NString(sent->UserName).GetUTF8(), "alice");
    // A SecurID step may follow any method: no code yet, the operation's owner.
    EXPECT_EQ(sent->iSecondaryKind, kSecondaryKindSecurID);
    const auto* securid = static_cast<const SecurIDCredentials*>(sent->pSecondaryRecord);
    ASSERT_NE(securid, nullptr);
    EXPECT_EQ(securid->szPasscode, nullptr);
    EXPECT_EQ(securid->pOwner, op.GetServiceContext().pOwner);
    EXPECT_NE(securid->pOwner, nullptr);
    switch (c.sent_kind) {
      case kAuthKindLdap:
        EXPECT_STREQ(static_cast<LdapCredentials*>(sent->pMethodRecord)->Password.GetUTF8(),
                     "Pw-1");
        break;
      case kAuthKindToken:
        EXPECT_STREQ(static_cast<TokenCredentials*>(sent->pMethodRecord)->TokenData.GetUTF8(),
                     "Pw-1");
        break;
      case kAuthKindRadius: {
        const auto* radius = static_cast<RadiusCredentials*>(sent->pMethodRecord);
        EXPECT_STREQ(radius->szPassword, "Pw-1");
        EXPECT_STREQ(radius->szState, "emu-radius-1");
        break;
      }
      case kAuthKindChallengeKey:
        EXPECT_EQ(sent->pMethodRecord, &op.GetOwnRecord().nt);
        EXPECT_EQ(op.GetOwnRecord().nt.pIdentity, op.GetOwnRecord().nt_ticket);
        break;
      default: {
        auto* password = static_cast<PasswordCredentials*>(sent->pMethodRecord);
        EXPECT_STREQ(password->Password.GetUTF8(), "Pw-1");
        EXPECT_STREQ(password->UserName.GetUTF8(), "alice");
      }
    }
  }
}

}  // namespace
