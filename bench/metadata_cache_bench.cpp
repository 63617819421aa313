// The session's files metadata cache beside the vault it stands in for, in the same run:
//   FilesListFromVault        FILESLIST of a folder of 10,000 files through the client session,
//                             the bridge and the manager against the vault emulator on loopback
//   FilesListFromCache        the same listing as the transaction answers it from the tree
//                             cache: the cache-use decision, then the folder's listing
//   TreeLookup/<entries>/<depth>  one GetEntry in a tree cache holding that many files, for a
//                             file that many folders below Root: the time must follow the depth,
//                             not the number of entries
// The ratio FilesListFromVault / FilesListFromCache is what the cache saves; TreeLookup at
// 100,000 entries over the same depth at 1,000 shows that a lookup does not grow with the
// number of files.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "client/CNBCBridgeLocalSession.h"
#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbraserver/caches/CNBSTreeMetaDataCache.h"
#include "nimbraserver/caches/NBSSessionCaches.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/SessionHarness.h"

namespace {

constexpr int kFolderFiles = 10000;
constexpr char kPassword[] = "Tr0ub4dor&3-alice";

// An agent, an emulator holding Payroll\Root\Big with kFolderFiles files, and a logged-on session
// of alice whose options turn the metadata caches on, for the whole run.
struct Vault {
  Vault() {
    NBSInstallSessionCaches();
    if (harness.StartAgent() != 1) {
      return;
    }
    VaultEmulator& vault = harness.AddVault("Main");
    std::string seed = std::string("user alice safes-admin password=") + kPassword +
                       "\nsafe Payroll\nowner Payroll alice permissions=all\nfolder Payroll "
                       "Root\\Big\n";
    for (int i = 0; i < kFolderFiles; ++i) {
      seed += "file Payroll \"Root\\Big\\file" + std::to_string(i) + ".txt\" content=x by=alice\n";
    }
    std::string why;
    if (!LoadCatalogueSeed(vault, seed, &why)) {
      return;
    }
    SessionOptions options;
    options.session.SessionOptions = kNBSUseSocketPool | kNBSUseMetaDataCache;
    options.session.MetaDataCacheTime = 3600;
    options.session.MDCSafesEntriesExpirationPeriod = 3600;
    options.session.MDCSafesUserPersonalEntriesExpirationPeriod = 3600;
    SessionHarness::Session created = harness.CreateSession("Main", "alice", options);
    if (created.rc != 0) {
      return;
    }
    session = std::make_unique<CNBCSession>(created.token);
    SNBGLogonParms parms;
    parms.PasswordI18N.AssignUTF8(kPassword);
    parms.ClientID = Stringic("DORIX");
    SNBGLogonInfo info;
    SNBGSafeOpenParms open;
    open.SafeName = Stringic("Payroll");
    open.RequestID = -1;
    SNBGSafe safe;
    ready = session->Logon(parms, info) == 0 && session->SafeOpen(open, safe) == 0;
  }
  ~Vault() {
    session.reset();
    harness.StopAgent();
  }
  static SNBGFilesListParms Listing() {
    SNBGFilesListParms parms;
    parms.SafeName = Stringic("Payroll");
    parms.Folder = CNBGVaultFileName("Root\\Big");
    return parms;
  }

  SessionHarness harness;
  std::unique_ptr<CNBCSession> session;
  bool ready = false;
};

Vault& TheVault() {
  static Vault vault;
  return vault;
}

// A tree cache of |entries| files spread over 100 folders per level, with one file |depth|
// folders below Root, which the loop looks up.
void TreeLookup(benchmark::State& state) {
  if (!SNBGI18NGlobal::IsStarted()) {
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
  }
  const int entries = static_cast<int>(state.range(0));
  const int depth = static_cast<int>(state.range(1));
  CNBSTreeMetaDataCache cache(3600, NBSCacheLogNames{Stringic("alice"), Stringic("Main")});
  auto record = [](const std::string& folder, const std::string& name) {
    SNBGFile file;
    file.SafeName = Stringic("Payroll");
    file.Path = CNBGVaultFileName(folder.c_str());
    file.FileNameNarrow = CNBGVaultFileName(name.c_str());
    return file;
  };
  std::string deep = "Root";
  for (int level = 0; level < depth; ++level) {
    deep += "\\D" + std::to_string(level);
  }
  for (int i = 0; i < entries; ++i) {
    // Every folder on the way down holds its share of the files.
    const std::string folder =
        i % 2 == 0 ? deep : deep.substr(0, deep.find('\\', 5 + (i % depth)));
    cache.SetEntry(record(folder, "file" + std::to_string(i) + ".txt"), 0);
  }
  cache.SetEntry(record(deep, "wanted.txt"), 0);
  const CNBGVaultFileName path((deep + "\\wanted.txt").c_str());
  const Stringic safe("Payroll");
  for (auto _ : state) {
    SNBGFile out;
    if (cache.GetEntry(safe, path, out) != 0) {
      state.SkipWithError("not found");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(TreeLookup)
    ->Args({1000, 2})
    ->Args({100000, 2})
    ->Args({1000, 8})
    ->Args({100000, 8})
    ->Unit(benchmark::kMicrosecond);

void FilesListFromVault(benchmark::State& state) {
  Vault& vault = TheVault();
  if (!vault.ready) {
    state.SkipWithError("no vault session");
    return;
  }
  size_t files = 0;
  for (auto _ : state) {
    // The once-switch keeps the caches out of this one transaction: the vault answers.
    vault.session->GetBridge().GetManager().DisableFilesMDCOnce();
    SNBGFilesList list;
    if (vault.session->FilesList(Vault::Listing(), list) != 0) {
      state.SkipWithError(("FilesList failed: " + SessionHarness::LastError()).c_str());
      return;
    }
    files = list.Files.size();
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(FilesListFromVault)->Unit(benchmark::kMillisecond);

void FilesListFromCache(benchmark::State& state) {
  Vault& vault = TheVault();
  CNBSSessionTransactionsMgr& manager = vault.session->GetBridge().GetManager();
  SNBGFilesList listed;
  if (!vault.ready || vault.session->FilesList(Vault::Listing(), listed) != 0 ||
      manager.GetFilesCache() == nullptr) {
    state.SkipWithError("no listing or no files cache");
    return;
  }
  const Stringic safe("Payroll");
  const CNBGVaultFileName folder("Root\\Big");
  manager.GetFilesCache()->RefreshNodeByFilesList(listed, folder, 1, 0, 0);
  size_t files = 0;
  for (auto _ : state) {
    SNBGFilesList list;
    if (!manager.UseFilesMDC(safe) ||
        manager.GetFilesCache()->GetNodeListing(safe, folder, 1, 0, false, list) < 0) {
      state.SkipWithError("the cache did not answer");
      return;
    }
    files = list.Files.size();
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(FilesListFromCache)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
