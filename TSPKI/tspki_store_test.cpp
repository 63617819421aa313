#include "TSPKI/tspki_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TSPKI/TestPki.h"
#include "TSPKI/tspki_store_folders.h"

namespace {

using testpki::TestPki;

using testpki::Pki;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The certificates of a store in walk order, and the code that ended the walk.
std::vector<X509*> Walk(TSPKI_Store* store, int* out_end) {
  std::vector<X509*> certs;
  X509* cert = nullptr;
  int rc = TSPKI_StoreGetFirstCert(store, &cert);
  while (rc == TSPKI_OK) {
    certs.push_back(cert);
    rc = TSPKI_StoreGetNextCert(store, &cert);
  }
  *out_end = rc;
  return certs;
}

class StoreTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.File(name); }
  testpki::TempFolder dir_;
};

TEST_F(StoreTest, FileStoreSavesMostRecentFirstAndLoadsBack) {
  const std::string path = Path("trusted.pem");
  TSPKI_Store* store = nullptr;
  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, path.c_str(), TSPKI_ACCESS_CREATE), TSPKI_OK);
  ASSERT_EQ(TSPKI_StoreAddCert(store, Pki().Ca()), TSPKI_OK);
  ASSERT_EQ(TSPKI_StoreAddCert(store, Pki().Server()), TSPKI_OK);
  ASSERT_EQ(TSPKI_StoreSave(store), TSPKI_OK);
  ASSERT_EQ(TSPKI_StoreClose(&store), TSPKI_OK);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(ReadAll(path), TestPki::ToPem(Pki().Server()) + TestPki::ToPem(Pki().Ca()));

  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, path.c_str(), TSPKI_ACCESS_READ), TSPKI_OK);
  ASSERT_EQ(TSPKI_StoreLoad(store), TSPKI_OK);
  EXPECT_EQ(TSPKI_StoreGetCount(store), 2);
  int end = 0;
  const std::vector<X509*> walked = Walk(store, &end);
  EXPECT_EQ(end, TSPKI_E_STORE_EOF);
  // Loading puts each certificate in front: the file's order comes back reversed.
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(X509_cmp(walked[0], Pki().Ca()), 0);
  EXPECT_EQ(X509_cmp(walked[1], Pki().Server()), 0);
  int found = 0;
  ASSERT_EQ(TSPKI_StoreFindCert(store, Pki().SelfSigned(), &found), TSPKI_OK);
  EXPECT_EQ(found, 0);
  // Loading the same file again stops at the first certificate held already.
  EXPECT_EQ(TSPKI_StoreLoad(store), TSPKI_E_CERT_EXISTS);
  TSPKI_StoreClose(&store);
}

TEST_F(StoreTest, FileStoreLoadsWhatHoldsCertificateBlocksOnly) {
  const std::string ca = TestPki::ToPem(Pki().Ca());
  const std::string server = TestPki::ToPem(Pki().Server());
  std::string damaged = server;
  damaged[100] = '!';  // not Base64
  const char* kUnrecognized = "Certificates store is not in a recognized format. (Code: -24)";
  const struct {
    const char* name;
    std::string text;
    int rc;
    int count;
    const char* error;
  } kCases[] = {
      {"empty file", "", TSPKI_OK, 0, nullptr},
      {"text before the first block", "Trusted roots\n" + ca + server, TSPKI_OK, 2, nullptr},
      {"no line break after the last block", ca + server.substr(0, server.size() - 1), TSPKI_OK, 2,
       nullptr},
      {"no certificate block", "hello\n", TSPKI_E_OPENSSL, 0, kUnrecognized},
      {"a damaged block after a good one", ca + damaged, TSPKI_E_OPENSSL, 1, kUnrecognized},
      // Made here, never kept: larger than any trust list, refused before it is read.
      {"past 16 MB", ca + std::string((16u << 20) - ca.size() + 1, '\n'), TSPKI_E_FILE, 0,
       "Certificates store is larger than 16 MB. (Code: -29)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteAll(Path("s.pem"), c.text);
    TSPKI_Store* store = nullptr;
    ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, Path("s.pem").c_str(), TSPKI_ACCESS_READ),
              TSPKI_OK);
    EXPECT_EQ(TSPKI_StoreLoad(store), c.rc);
    EXPECT_EQ(TSPKI_StoreGetCount(store), c.count);
    if (c.error != nullptr) {
      EXPECT_STREQ(TSPKI_StoreGetErrorText(store), c.error);
    }
    TSPKI_StoreClose(&store);
  }
}

TEST_F(StoreTest, FileStoreFailuresLeaveTheirTextAndTheFile) {
  const std::string path = Path("ro.pem");
  ASSERT_TRUE(TestPki::WritePem(path, {Pki().Ca()}));
  const std::string before = ReadAll(path);
  TSPKI_Store* store = nullptr;
  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, path.c_str(), TSPKI_ACCESS_READ), TSPKI_OK);
  ASSERT_EQ(TSPKI_StoreLoad(store), TSPKI_OK);

  EXPECT_EQ(TSPKI_StoreAddCert(store, Pki().Ca()), TSPKI_E_CERT_EXISTS);
  EXPECT_EQ(std::string(TSPKI_StoreGetErrorText(store)),
            "Certificate already exists in store " + path + ". (Code: -32)");
  EXPECT_EQ(
      std::string(TSPKI_StoreGetErrorLocation(store)).rfind("(File: TSPKIStoreFile, Line: ", 0),
      0u);

  EXPECT_EQ(TSPKI_StoreRemoveCert(store, Pki().Server()), TSPKI_E_CERT_ABSENT);
  EXPECT_STREQ(TSPKI_StoreGetErrorText(store),
               "Requested certificate is not found in the store. (Code: -33)");

  ASSERT_EQ(TSPKI_StoreAddCert(store, Pki().Server()), TSPKI_OK);
  EXPECT_EQ(TSPKI_StoreSave(store), TSPKI_E_FILE);
  EXPECT_STREQ(TSPKI_StoreGetErrorText(store),
               "Cannot save certificates to file. Store is opened for read only. (Code: -29)");
  EXPECT_EQ(ReadAll(path), before);
  TSPKI_StoreClose(&store);

  // Removing down to nothing, then from nothing.
  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, path.c_str(), TSPKI_ACCESS_EXISTING),
            TSPKI_OK);
  ASSERT_EQ(TSPKI_StoreLoad(store), TSPKI_OK);
  ASSERT_EQ(TSPKI_StoreRemoveCert(store, Pki().Ca()), TSPKI_OK);
  EXPECT_EQ(TSPKI_StoreRemoveCert(store, Pki().Ca()), TSPKI_E_STORE_EMPTY);
  X509* cert = nullptr;
  EXPECT_EQ(TSPKI_StoreGetFirstCert(store, &cert), TSPKI_E_STORE_EMPTY);
  ASSERT_EQ(TSPKI_StoreSave(store), TSPKI_OK);
  TSPKI_StoreClose(&store);
  EXPECT_EQ(ReadAll(path), "");
}

TEST_F(StoreTest, OneWriterAtATimeAndReadersAlways) {
  const std::string path = Path("locked.pem");
  ASSERT_TRUE(TestPki::WritePem(path, {Pki().Ca()}));
  const std::string before = ReadAll(path);
  TSPKI_Store* writer = nullptr;
  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &writer, path.c_str(), TSPKI_ACCESS_EXISTING),
            TSPKI_OK);
  for (const int access :
       {TSPKI_ACCESS_CREATE, TSPKI_ACCESS_EXISTING, TSPKI_ACCESS_OPEN_OR_CREATE}) {
    SCOPED_TRACE(access);
    TSPKI_Store* second = nullptr;
    EXPECT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &second, path.c_str(), access), TSPKI_E_FILE);
    EXPECT_EQ(second, nullptr);
  }
  // A refused "create" did not empty the file the writer holds.
  EXPECT_EQ(ReadAll(path), before);
  TSPKI_Store* reader = nullptr;
  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &reader, path.c_str(), TSPKI_ACCESS_READ), TSPKI_OK);
  EXPECT_EQ(TSPKI_StoreLoad(reader), TSPKI_OK);
  TSPKI_StoreClose(&reader);
  TSPKI_StoreClose(&writer);
  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &writer, path.c_str(), TSPKI_ACCESS_CREATE),
            TSPKI_OK);
  TSPKI_StoreClose(&writer);
  EXPECT_EQ(ReadAll(path), "");
}

// The writers' lock file is private while a writer holds it and gone once the writer lets go,
// whatever the umask; a new store is writable by its owner only. A lock file that an older
// writer left (with a looser mode) neither blocks a writer nor stays.
TEST_F(StoreTest, TheWritersLockFileIsPrivateAndGoesWithTheWriter) {
  const mode_t saved_umask = umask(0);
  const std::string path = Path("trust.pem");
  const std::string lock = path + ".lock";
  for (const bool left_over : {false, true}) {
    SCOPED_TRACE(left_over);
    if (left_over) {
      WriteAll(lock, "");
      ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    }
    TSPKI_Store* writer = nullptr;
    ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &writer, path.c_str(), TSPKI_ACCESS_OPEN_OR_CREATE),
              TSPKI_OK);
    struct stat st {};
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(TSPKI_StoreAddCert(writer, left_over ? Pki().Server() : Pki().Ca()), TSPKI_OK);
    ASSERT_EQ(TSPKI_StoreSave(writer), TSPKI_OK);
    TSPKI_StoreClose(&writer);
    EXPECT_NE(access(lock.c_str(), F_OK), 0) << "the lock file stayed";
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u) << "others may change what the list trusts";
  }
  umask(saved_umask);
}

// No file of the store is opened for writing or replaced through a link: "w+" through a link
// would empty the file it points to, and a save would put the new store elsewhere.
TEST_F(StoreTest, LinksAreNeverWrittenThrough) {
  const std::string target = Path("target");
  WriteAll(target, "not a store\n");
  const std::string link = Path("link.pem");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const int access :
       {TSPKI_ACCESS_CREATE, TSPKI_ACCESS_EXISTING, TSPKI_ACCESS_OPEN_OR_CREATE}) {
    SCOPED_TRACE(access);
    TSPKI_Store* store = nullptr;
    EXPECT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, link.c_str(), access), TSPKI_E_FILE);
    EXPECT_EQ(store, nullptr);
  }
  EXPECT_EQ(ReadAll(target), "not a store\n");

  // The writers' lock file is not made through a link either.
  const std::string store_path = Path("real.pem");
  ASSERT_TRUE(TestPki::WritePem(store_path, {Pki().Ca()}));
  const std::string lock_target = Path("lock-target");
  ASSERT_EQ(symlink(lock_target.c_str(), (store_path + ".lock").c_str()), 0);
  TSPKI_Store* store = nullptr;
  EXPECT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, store_path.c_str(), TSPKI_ACCESS_EXISTING),
            TSPKI_E_FILE);
  EXPECT_EQ(access(lock_target.c_str(), F_OK), -1) << "the lock was made through the link";
  ASSERT_EQ(unlink((store_path + ".lock").c_str()), 0);

  // A link put in the store's place while it is open: the save is refused, the link stays.
  ASSERT_EQ(chmod(store_path.c_str(), 0640), 0);
  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, store_path.c_str(), TSPKI_ACCESS_EXISTING),
            TSPKI_OK);
  ASSERT_EQ(TSPKI_StoreLoad(store), TSPKI_OK);
  ASSERT_EQ(TSPKI_StoreAddCert(store, Pki().Server()), TSPKI_OK);
  ASSERT_EQ(TSPKI_StoreSave(store), TSPKI_OK);
  struct stat st {};
  ASSERT_EQ(stat(store_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a store keeps its mode";
  ASSERT_EQ(rename(store_path.c_str(), Path("moved.pem").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), store_path.c_str()), 0);
  EXPECT_EQ(TSPKI_StoreSave(store), TSPKI_E_FILE);
  EXPECT_STREQ(TSPKI_StoreGetErrorText(store), "Failed to write to store filename. (Code: -29)");
  TSPKI_StoreClose(&store);
  EXPECT_EQ(ReadAll(target), "not a store\n");
  struct stat link_st {};
  ASSERT_EQ(lstat(store_path.c_str(), &link_st), 0);
  EXPECT_TRUE(S_ISLNK(link_st.st_mode));
}

TEST_F(StoreTest, OpenFailures) {
  TSPKI_Store* store = nullptr;
  EXPECT_EQ(TSPKI_StoreOpen(9, &store, "x", 1), TSPKI_E_NOT_SUPPORTED);
  EXPECT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, "", 1), TSPKI_E_INVALID);
  EXPECT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, std::string(261, 'a').c_str(), 1),
            TSPKI_E_INVALID);
  EXPECT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, Path("none.pem").c_str(), TSPKI_ACCESS_READ),
            TSPKI_E_FILE);
  EXPECT_EQ(
      TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, Path("none.pem").c_str(), TSPKI_ACCESS_EXISTING),
      TSPKI_E_FILE);
  EXPECT_EQ(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, Path("none.pem").c_str(), 7), TSPKI_E_FILE);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(TSPKI_StoreOpen(TSPKI_STORE_MEMORY, nullptr, nullptr, 0), TSPKI_E_INVALID);
  EXPECT_EQ(TSPKI_StoreClose(&store), TSPKI_E_INVALID);
}

TEST_F(StoreTest, MemoryStoreImportsWhatItLacks) {
  TSPKI_Store* source = nullptr;
  TSPKI_Store* target = nullptr;
  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_MEMORY, &source, nullptr, 0), TSPKI_OK);
  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_MEMORY, &target, nullptr, 0), TSPKI_OK);
  for (X509* cert : {Pki().Ca(), Pki().Server(), Pki().SelfSigned()}) {
    ASSERT_EQ(TSPKI_StoreAddCert(source, cert), TSPKI_OK);
  }
  ASSERT_EQ(TSPKI_StoreAddCert(target, Pki().Server()), TSPKI_OK);
  EXPECT_EQ(TSPKI_StoreAddCert(target, Pki().Server()), TSPKI_E_CERT_EXISTS);
  EXPECT_STREQ(TSPKI_StoreGetErrorText(target), "Certificate already exists in store. (Code: -32)");
  EXPECT_EQ(TSPKI_StoreImport(target, source), TSPKI_OK);
  EXPECT_EQ(TSPKI_StoreGetCount(target), 3);
  int end = 0;
  EXPECT_EQ(Walk(target, &end).size(), 3u);
  EXPECT_EQ(end, TSPKI_E_STORE_EOF);
  X509* cert = nullptr;
  EXPECT_EQ(TSPKI_StoreGetNextCert(target, &cert), TSPKI_E_STORE_EMPTY);  // no walk going on
  EXPECT_EQ(TSPKI_StoreGetNextCert(target, nullptr), TSPKI_E_INVALID);
  TSPKI_StoreClose(&source);
  TSPKI_StoreClose(&target);
}

class SystemStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    user_ = Path("user");
    mkdir(user_.c_str(), 0700);
    TSPKI_SetStoreFolders(user_.c_str(), Path("machine").c_str());
  }
  void TearDown() override { TSPKI_SetStoreFolders(nullptr, nullptr); }
  std::string user_;
};

TEST_F(SystemStoreTest, ReadsTheFolderOfTheStoreName) {
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/ROOT", "b-ca", Pki().Ca()));
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/ROOT", "a-self", Pki().SelfSigned()));
  WriteAll(user_ + "/ROOT/notes.pem", "not a certificate");
  WriteAll(user_ + "/ROOT/c-other.txt", TestPki::ToPem(Pki().Server()));

  TSPKI_Store* store = nullptr;
  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_SYSTEM, &store, "ROOT", 0), TSPKI_OK);
  int end = 0;
  const std::vector<X509*> walked = Walk(store, &end);
  EXPECT_EQ(end, TSPKI_E_STORE_EMPTY);  // a system store's walk ends as an empty store
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(X509_cmp(walked[0], Pki().SelfSigned()), 0);  // in file-name order
  EXPECT_EQ(X509_cmp(walked[1], Pki().Ca()), 0);
  EXPECT_EQ(TSPKI_StoreAddCert(store, Pki().Server()), TSPKI_E_NOT_SUPPORTED);
  EXPECT_EQ(TSPKI_StoreGetCount(store), -1);
  EXPECT_EQ(TSPKI_StoreLoad(store), TSPKI_OK);

  // The vault check's trust: the system stores copied into a memory store.
  TSPKI_Store* memory = nullptr;
  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_MEMORY, &memory, nullptr, 0), TSPKI_OK);
  EXPECT_EQ(TSPKI_StoreImport(memory, store), TSPKI_OK);
  EXPECT_EQ(TSPKI_StoreGetCount(memory), 2);
  EXPECT_EQ(TSPKI_StoreImport(store, memory), TSPKI_E_NOT_SUPPORTED);
  int error = -1;
  char msg[128];
  ASSERT_EQ(TSPKI_VerifyCertChain(Pki().Server(), memory, nullptr, &error, 0, msg, sizeof(msg)),
            TSPKI_OK);
  EXPECT_EQ(error, 0);
  TSPKI_StoreClose(&memory);
  TSPKI_StoreClose(&store);

  // A store nobody made is empty.
  ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_SYSTEM, &store, "CA", 0), TSPKI_OK);
  X509* cert = nullptr;
  EXPECT_EQ(TSPKI_StoreGetFirstCert(store, &cert), TSPKI_E_STORE_EMPTY);
  EXPECT_EQ(TSPKI_StoreGetNextCert(store, &cert), TSPKI_E_INVALID);
  EXPECT_STREQ(TSPKI_StoreGetErrorText(store),
               "GetNextCert was called without previous call to GetFirstCert. (Code: -34)");
  TSPKI_StoreClose(&store);
}

TEST_F(SystemStoreTest, UnsafeNamesAndFoldersAreNotRead) {
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/MY", "ca", Pki().Ca()));
  mkdir((user_ + "/OPEN").c_str(), 0700);
  chmod((user_ + "/OPEN").c_str(), 0755);
  ASSERT_EQ(symlink((user_ + "/MY").c_str(), (user_ + "/LINK").c_str()), 0);
  for (const char* name : {"../user/MY", "..", "", "OPEN", "LINK"}) {
    SCOPED_TRACE(name);
    TSPKI_Store* store = nullptr;
    EXPECT_EQ(TSPKI_StoreOpen(TSPKI_STORE_SYSTEM, &store, name, 0), TSPKI_E_SYSTEM_STORE);
    EXPECT_EQ(store, nullptr);
  }
}

// A refused folder is named with the reason; a machine folder may be read by others, not changed.
TEST_F(SystemStoreTest, ARefusedFolderSaysWhichAndWhy) {
  const std::string machine = Path("machine");
  mkdir(machine.c_str(), 0755);
  mkdir((machine + "/READ").c_str(), 0755);
  mkdir((machine + "/WRITE").c_str(), 0700);
  chmod((machine + "/WRITE").c_str(), 0775);
  mkdir((user_ + "/OPEN").c_str(), 0700);
  chmod((user_ + "/OPEN").c_str(), 0750);
  const struct {
    tspki::StoreScope scope;
    const char* name;
    std::string refusal;  // empty: read
  } kCases[] = {
      {tspki::StoreScope::kUser, "OPEN",
       "The certificate store folder [" + user_ +
           "/OPEN] is not used: its mode 0750 gives others than its owner access; it must be "
           "0700."},
      {tspki::StoreScope::kMachine, "READ", ""},
      {tspki::StoreScope::kMachine, "WRITE",
       "The certificate store folder [" + machine +
           "/WRITE] is not used: its mode 0775 lets others than its owner change it."},
      {tspki::StoreScope::kUser, "MISSING", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<tspki::StoreEntry> entries;
    std::string refusal = "left from before";
    EXPECT_EQ(tspki::ReadSystemStore(c.scope, c.name, entries, &refusal),
              c.refusal.empty() ? TSPKI_OK : TSPKI_E_SYSTEM_STORE);
    EXPECT_EQ(refusal, c.refusal);
  }
}

}  // namespace
