#include "services/contentcheck/CompoundFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "services/contentcheck/CompoundFileWriter.h"

namespace {

using cfbwriter::Layout;
using cfbwriter::Node;
using Bytes = std::vector<uint8_t>;

constexpr CompoundClsid kRootClsid = CompoundClsid::FromText("{00020906-0000-0000-C000-000000000046}");

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) {
    b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  }
  return b;
}

// A document with a small and a large stream at the top, and a storage of three levels.
Node SampleTree() {
  return Node::Storage(
      "Root Entry", kRootClsid,
      {Node::Stream("WordDocument", Pattern(5000, 1)), Node::Stream("1Table", Pattern(700, 2)),
       Node::Stream("Empty", {}),
       Node::Storage("Macros", {},
                     {Node::Stream("PROJECT", Pattern(300, 3)),
                      Node::Storage("VBA", {}, {Node::Stream("dir", Pattern(9000, 4))})}),
       Node::Stream("\x05SummaryInformation", Pattern(64, 5))});
}

Bytes ReadAll(CompoundStorage& storage, const std::string& name) {
  std::shared_ptr<CompoundStream> stream;
  EXPECT_EQ(storage.OpenStream(CompoundNameFromUtf8(name), &stream), kStgOk) << name;
  if (stream == nullptr) {
    return {};
  }
  Bytes out(stream->Size());
  uint32_t got = 0;
  EXPECT_EQ(stream->Read(out.data(), static_cast<uint32_t>(out.size()), &got), kStgOk);
  EXPECT_EQ(got, out.size());
  return out;
}

std::vector<std::string> Names(const CompoundStorage& storage) {
  std::vector<CompoundElement> elements;
  EXPECT_EQ(storage.Elements(&elements), kStgOk);
  std::vector<std::string> names;
  for (const CompoundElement& e : elements) {
    names.push_back(CompoundNameToUtf8(e.name));
  }
  return names;
}

TEST(CompoundFileTest, ReadsTheTreeAndTheStreamsOfBothVersions) {
  struct Case {
    const char* what;
    cfbwriter::Options options;
  } cases[] = {
      {"version 3", {3}},
      {"version 4", {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = cfbwriter::Write(SampleTree(), nullptr, c.options);
    std::shared_ptr<CompoundStorage> root;
    ASSERT_EQ(CompoundFile::OpenReadOnlyMemory(image, &root), kStgOk);
    EXPECT_TRUE(root->ClassId() == kRootClsid);
    // The directory's order: shorter names first, then by upper case.
    EXPECT_EQ(Names(*root), (std::vector<std::string>{"Empty", "1Table", "Macros", "WordDocument",
                                                      "\x05SummaryInformation"}));
    EXPECT_EQ(ReadAll(*root, "WordDocument"), Pattern(5000, 1));
    EXPECT_EQ(ReadAll(*root, "1table"), Pattern(700, 2)) << "names match without case";
    EXPECT_EQ(ReadAll(*root, "Empty"), Bytes{});
    std::shared_ptr<CompoundStorage> macros;
    ASSERT_EQ(root->OpenStorage(u"MACROS", &macros), kStgOk);
    EXPECT_TRUE(macros->ClassId().IsNull());
    std::shared_ptr<CompoundStorage> vba;
    ASSERT_EQ(macros->OpenStorage(u"VBA", &vba), kStgOk);
    EXPECT_EQ(ReadAll(*vba, "dir"), Pattern(9000, 4));
    EXPECT_EQ(ReadAll(*macros, "PROJECT"), Pattern(300, 3));
    std::shared_ptr<CompoundStream> stream;
    EXPECT_EQ(root->OpenStream(u"Macros", &stream), kStgFileNotFound) << "a storage is no stream";
    EXPECT_EQ(root->OpenStorage(u"WordDocument", &macros), kStgFileNotFound);
    EXPECT_EQ(root->OpenStream(u"Missing", &stream), kStgFileNotFound);
  }
}

TEST(CompoundFileTest, ReadsInPiecesAndNothingPastTheEnd) {
  Bytes image = cfbwriter::Write(SampleTree());
  std::shared_ptr<CompoundStorage> root;
  ASSERT_EQ(CompoundFile::OpenReadOnlyMemory(image, &root), kStgOk);
  for (const char* name : {"WordDocument", "1Table"}) {
    SCOPED_TRACE(name);
    std::shared_ptr<CompoundStream> stream;
    ASSERT_EQ(root->OpenStream(CompoundNameFromUtf8(name), &stream), kStgOk);
    const Bytes whole = ReadAll(*root, name);
    stream->Seek(whole.size() - 100);
    uint8_t buf[300];
    uint32_t got = 0;
    ASSERT_EQ(stream->Read(buf, sizeof buf, &got), kStgOk);
    EXPECT_EQ(got, 100u);
    EXPECT_TRUE(std::equal(buf, buf + 100, whole.end() - 100));
    stream->Seek(uint64_t{1} << 40);
    EXPECT_EQ(stream->Read(buf, sizeof buf, &got), kStgOk);
    EXPECT_EQ(got, 0u);
    // A piece that crosses sector (and mini sector) boundaries.
    stream->Seek(500);
    ASSERT_EQ(stream->Read(buf, 150, &got), kStgOk);
    EXPECT_EQ(got, 150u);
    EXPECT_TRUE(std::equal(buf, buf + 150, whole.begin() + 500));
  }
}

TEST(CompoundFileTest, WritesReachTheFileOnlyWhenEveryLevelCommits) {
  const Bytes original = cfbwriter::Write(SampleTree());
  auto write_dir = [](Bytes& image, bool commit_vba, bool commit_macros, bool commit_root) {
    std::shared_ptr<CompoundStorage> root;
    ASSERT_EQ(CompoundFile::OpenMemory(&image, true, &root), kStgOk);
    {
      std::shared_ptr<CompoundStorage> macros;
      ASSERT_EQ(root->OpenStorage(u"Macros", &macros), kStgOk);
      {
        std::shared_ptr<CompoundStorage> vba;
        ASSERT_EQ(macros->OpenStorage(u"VBA", &vba), kStgOk);
        std::shared_ptr<CompoundStream> dir;
        ASSERT_EQ(vba->OpenStream(u"dir", &dir), kStgOk);
        dir->Seek(510);
        ASSERT_EQ(dir->Write("\xAA\xBB\xCC\xDD", 4), kStgOk);
        if (commit_vba) {
          ASSERT_EQ(vba->Commit(), kStgOk);
        }
      }
      if (commit_macros) {
        ASSERT_EQ(macros->Commit(), kStgOk);
      }
    }
    if (commit_root) {
      ASSERT_EQ(root->Commit(), kStgOk);
    }
  };
  struct Case {
    bool vba, macros, root, written;
  } cases[] = {{true, true, true, true},
               {false, true, true, false},
               {true, false, true, false},
               {true, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vba << c.macros << c.root);
    Bytes image = original;
    write_dir(image, c.vba, c.macros, c.root);
    std::shared_ptr<CompoundStorage> root;
    ASSERT_EQ(CompoundFile::OpenReadOnlyMemory(image, &root), kStgOk);
    std::shared_ptr<CompoundStorage> macros;
    std::shared_ptr<CompoundStorage> vba;
    ASSERT_EQ(root->OpenStorage(u"Macros", &macros), kStgOk);
    ASSERT_EQ(macros->OpenStorage(u"VBA", &vba), kStgOk);
    Bytes expected = Pattern(9000, 4);
    if (c.written) {
      std::copy_n(reinterpret_cast<const uint8_t*>("\xAA\xBB\xCC\xDD"), 4, expected.begin() + 510);
    }
    EXPECT_EQ(ReadAll(*vba, "dir"), expected);
    EXPECT_EQ(image.size(), original.size());
  }
}

TEST(CompoundFileTest, RefusesWritesPastTheEndAndOnAReadOnlyFile) {
  Bytes image = cfbwriter::Write(SampleTree());
  const Bytes original = image;
  {
    std::shared_ptr<CompoundStorage> root;
    ASSERT_EQ(CompoundFile::OpenMemory(&image, true, &root), kStgOk);
    std::shared_ptr<CompoundStream> table;
    ASSERT_EQ(root->OpenStream(u"1Table", &table), kStgOk);
    table->Seek(699);
    EXPECT_EQ(table->Write("\x01\x02", 2), kStgWriteFault) << "the stream never grows";
    table->Seek(~uint64_t{0});
    EXPECT_EQ(table->Write("\x01", 1), kStgWriteFault);
    ASSERT_EQ(root->Commit(), kStgOk);
  }
  EXPECT_EQ(image, original);
  std::shared_ptr<CompoundStorage> root;
  ASSERT_EQ(CompoundFile::OpenReadOnlyMemory(image, &root), kStgOk);
  std::shared_ptr<CompoundStream> table;
  ASSERT_EQ(root->OpenStream(u"1Table", &table), kStgOk);
  EXPECT_EQ(table->Write("\x01", 1), kStgAccessDenied);
  EXPECT_EQ(root->DestroyElement(u"1Table"), kStgAccessDenied);
}

TEST(CompoundFileTest, DestroyingAnElementFreesItsSectorsAndKeepsEveryOtherName) {
  // Every name of a storage in turn, so that leaves, inner nodes and the top of the tree go.
  std::vector<Node> children;
  for (int i = 0; i < 9; ++i) {
    children.push_back(Node::Stream("S" + std::to_string(i), Pattern(i == 4 ? 6000 : 100, i)));
  }
  children.push_back(Node::Storage("Macros", {}, {Node::Stream("VBA", Pattern(5000, 9))}));
  const Node tree = Node::Storage("Root Entry", kRootClsid, children);
  Layout layout;
  const Bytes original = cfbwriter::Write(tree, &layout);
  std::vector<std::string> all = Names(*[&] {
    std::shared_ptr<CompoundStorage> root;
    EXPECT_EQ(CompoundFile::OpenReadOnlyMemory(original, &root), kStgOk);
    return root;
  }());
  ASSERT_EQ(all.size(), 10u);
  for (const std::string& gone : all) {
    SCOPED_TRACE(gone);
    Bytes image = original;
    {
      std::shared_ptr<CompoundStorage> root;
      ASSERT_EQ(CompoundFile::OpenMemory(&image, true, &root), kStgOk);
      ASSERT_EQ(root->DestroyElement(CompoundNameFromUtf8(gone)), kStgOk);
      EXPECT_EQ(root->DestroyElement(CompoundNameFromUtf8(gone)), kStgFileNotFound);
      ASSERT_EQ(root->Commit(), kStgOk);
    }
    std::shared_ptr<CompoundStorage> root;
    ASSERT_EQ(CompoundFile::OpenReadOnlyMemory(image, &root), kStgOk);
    std::vector<std::string> expected = all;
    std::erase(expected, gone);
    EXPECT_EQ(Names(*root), expected);
    for (const std::string& name : expected) {
      if (name != "Macros") {
        const int i = name[1] - '0';
        EXPECT_EQ(ReadAll(*root, name), Pattern(i == 4 ? 6000 : 100, i));
      }
    }
    const std::string path = gone == "Macros" ? "Macros/VBA" : gone;
    const bool mini = layout.in_mini_stream.at(path);
    for (uint32_t s : layout.chains.at(path)) {
      const uint64_t at = mini ? layout.MiniFatEntryOffset(s) : layout.FatEntryOffset(s);
      EXPECT_EQ(cfbwriter::GetLe32(image, at), cfbwriter::kFreeSect);
    }
    const uint64_t entry = layout.EntryOffset(layout.entries.at(gone));
    EXPECT_EQ(image[entry + 66], 0) << "the entry is unused";
    EXPECT_EQ(image.size(), original.size());
  }
}

TEST(CompoundFileTest, ADestroyedElementComesBackWhenTheStorageIsReleasedWithoutCommit) {
  Bytes image = cfbwriter::Write(SampleTree());
  const Bytes original = image;
  {
    std::shared_ptr<CompoundStorage> root;
    ASSERT_EQ(CompoundFile::OpenMemory(&image, true, &root), kStgOk);
    ASSERT_EQ(root->DestroyElement(u"Macros"), kStgOk);
    std::shared_ptr<CompoundStorage> macros;
    EXPECT_EQ(root->OpenStorage(u"Macros", &macros), kStgFileNotFound);
    root->Revert();
    EXPECT_EQ(root->OpenStorage(u"Macros", &macros), kStgOk);
    ASSERT_EQ(root->Commit(), kStgOk);
  }
  EXPECT_EQ(image, original);
}

// Each case breaks one part of a good file; the reader refuses it with the code given, at the
// open or at the first use of the broken part.
TEST(CompoundFileTest, RefusesEveryBrokenPartWithoutReadingOutsideTheFile) {
  Layout layout;
  const Bytes good = cfbwriter::Write(SampleTree(), &layout);
  const uint32_t word = layout.entries.at("WordDocument");
  const uint32_t table = layout.entries.at("1Table");
  const uint32_t macros = layout.entries.at("Macros");
  const std::vector<uint32_t>& word_chain = layout.chains.at("WordDocument");
  const std::vector<uint32_t>& table_chain = layout.chains.at("1Table");
  const auto put32 = [](Bytes& b, uint64_t at, uint32_t v) { cfbwriter::PutLe32(b, at, v); };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    int32_t open_rc;
    const char* stream;  // opened after a good open; its result is |use_rc|
    int32_t use_rc;
  };
  const Case cases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, kStgNotCompoundFile, nullptr, 0},
      {"text file", [](Bytes& b) { b.assign({'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r'}); },
       kStgNotCompoundFile, nullptr, 0},
      {"signature only", [](Bytes& b) { b.resize(100); }, kStgDocfileCorrupt, nullptr, 0},
      {"cut after the header", [](Bytes& b) { b.resize(600); }, kStgDocfileCorrupt, nullptr, 0},
      {"cut in the large stream", [&](Bytes& b) { b.resize(layout.SectorOffset(word_chain[3])); },
       kStgOk, "WordDocument", kStgDocfileCorrupt},
      {"byte order mark", [](Bytes& b) { b[28] = 0xFF; }, kStgDocfileCorrupt, nullptr, 0},
      {"major version 5", [](Bytes& b) { b[26] = 5; }, kStgDocfileCorrupt, nullptr, 0},
      {"sector shift of version 4 in version 3", [](Bytes& b) { b[30] = 12; },
       kStgDocfileCorrupt, nullptr, 0},
      {"mini stream cutoff", [&](Bytes& b) { put32(b, 56, 512); }, kStgDocfileCorrupt, nullptr, 0},
      {"no FAT sector", [&](Bytes& b) { put32(b, 44, 0); }, kStgDocfileCorrupt, nullptr, 0},
      {"more FAT sectors than sectors", [&](Bytes& b) { put32(b, 44, 0x7FFFFFFF); },
       kStgDocfileCorrupt, nullptr, 0},
      {"FAT sector past the end", [&](Bytes& b) { put32(b, 76, 0xFFFFFF00); },
       kStgDocfileCorrupt, nullptr, 0},
      {"directory outside the file", [&](Bytes& b) { put32(b, 48, 0x00FFFFFF); },
       kStgDocfileCorrupt, nullptr, 0},
      {"directory chain that cycles",
       [&](Bytes& b) {
         put32(b, layout.FatEntryOffset(layout.directory_sectors.back()),
               layout.directory_sectors[0]);
       },
       kStgDocfileCorrupt, nullptr, 0},
      {"mini FAT chain ends early",
       [&](Bytes& b) { put32(b, 64, static_cast<uint32_t>(layout.mini_fat_sectors.size() + 1)); },
       kStgDocfileCorrupt, nullptr, 0},
      {"root entry of another type", [&](Bytes& b) { b[layout.EntryOffset(0) + 66] = 1; },
       kStgDocfileCorrupt, nullptr, 0},
      {"mini stream larger than the file",
       [&](Bytes& b) { put32(b, layout.EntryOffset(0) + 120, 0x7FFFFF00); }, kStgDocfileCorrupt,
       nullptr, 0},
      {"child link out of range",
       [&](Bytes& b) { put32(b, layout.EntryOffset(macros) + 76, 5000); }, kStgDocfileCorrupt,
       nullptr, 0},
      {"sibling link back to the top",
       [&](Bytes& b) {
         const uint32_t top = cfbwriter::GetLe32(b, layout.EntryOffset(0) + 76);
         put32(b, layout.EntryOffset(word) + 68, top);
         put32(b, layout.EntryOffset(word) + 72, top);
       },
       kStgDocfileCorrupt, nullptr, 0},
      {"storage that contains itself",
       [&](Bytes& b) { put32(b, layout.EntryOffset(macros) + 76, macros); }, kStgDocfileCorrupt,
       nullptr, 0},
      {"entry reached from two storages",
       [&](Bytes& b) { put32(b, layout.EntryOffset(macros) + 76, word); }, kStgDocfileCorrupt,
       nullptr, 0},
      {"unused entry in a tree",
       [&](Bytes& b) { b[layout.EntryOffset(table) + 66] = 0; }, kStgDocfileCorrupt, nullptr, 0},
      {"large stream chain that cycles",
       [&](Bytes& b) { put32(b, layout.FatEntryOffset(word_chain[5]), word_chain[2]); }, kStgOk,
       "WordDocument", kStgDocfileCorrupt},
      {"large stream chain that ends early",
       [&](Bytes& b) { put32(b, layout.FatEntryOffset(word_chain[5]), cfbwriter::kEndOfChain); },
       kStgOk, "WordDocument", kStgDocfileCorrupt},
      {"large stream chain into the FAT's special values",
       [&](Bytes& b) { put32(b, layout.FatEntryOffset(word_chain[0]), cfbwriter::kFatSect); },
       kStgOk, "WordDocument", kStgDocfileCorrupt},
      {"stream larger than the file",
       [&](Bytes& b) { put32(b, layout.EntryOffset(word) + 120, 0x10000000); }, kStgOk,
       "WordDocument", kStgDocfileCorrupt},
      {"stream starting outside the file",
       [&](Bytes& b) { put32(b, layout.EntryOffset(word) + 116, 0x00FFFFFF); }, kStgOk,
       "WordDocument", kStgDocfileCorrupt},
      {"mini chain that cycles",
       [&](Bytes& b) { put32(b, layout.MiniFatEntryOffset(table_chain[3]), table_chain[1]); },
       kStgOk, "1Table", kStgDocfileCorrupt},
      {"mini chain past the mini stream",
       [&](Bytes& b) { put32(b, layout.EntryOffset(table) + 116, 4000); }, kStgOk, "1Table",
       kStgDocfileCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = good;
    c.change(image);
    std::shared_ptr<CompoundStorage> root;
    ASSERT_EQ(CompoundFile::OpenReadOnlyMemory(image, &root), c.open_rc);
    if (c.stream != nullptr) {
      std::shared_ptr<CompoundStream> stream;
      EXPECT_EQ(root->OpenStream(CompoundNameFromUtf8(c.stream), &stream), c.use_rc);
      EXPECT_EQ(stream, nullptr);
    }
  }
}

TEST(CompoundFileTest, FollowsTheDifatChainAndRefusesOneThatCycles) {
  // More than 109 FAT sectors: the numbers of the last ones are in a DIFAT sector.
  const size_t big = 112 * 128 * 512;
  const Node tree = Node::Storage("Root Entry", kRootClsid, {Node::Stream("Big", Pattern(big, 1))});
  Layout layout;
  Bytes image = cfbwriter::Write(tree, &layout);
  ASSERT_EQ(layout.difat_sectors.size(), 1u);
  std::shared_ptr<CompoundStorage> root;
  ASSERT_EQ(CompoundFile::OpenReadOnlyMemory(image, &root), kStgOk);
  EXPECT_EQ(ReadAll(*root, "Big"), Pattern(big, 1));
  root.reset();
  // Claim 127 FAT sectors more, with the DIFAT sector naming itself as the next one.
  const uint64_t difat = layout.SectorOffset(layout.difat_sectors[0]);
  for (int i = 0; i < 127; ++i) {
    cfbwriter::PutLe32(image, difat + 4 * i, layout.fat_sectors[0]);
  }
  cfbwriter::PutLe32(image, difat + 508, layout.difat_sectors[0]);
  cfbwriter::PutLe32(image, 44, 109 + 127 + 1);
  EXPECT_EQ(CompoundFile::OpenReadOnlyMemory(image, &root), kStgDocfileCorrupt);
}

TEST(CompoundFileTest, OpensFilesOnDiskAndTellsWhyNot) {
  const std::filesystem::path folder = std::filesystem::path(NB_TEST_BINARY_DIR) /
                                       ("cfb-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const Bytes image = cfbwriter::Write(SampleTree());
  const std::string doc = (folder / "a.doc").string();
  const std::string text = (folder / "a.txt").string();
  std::ofstream(doc, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                             static_cast<std::streamsize>(image.size()));
  std::ofstream(text) << "just text\n";
  std::shared_ptr<CompoundStorage> root;
  EXPECT_EQ(CompoundFile::Open(doc.c_str(), false, &root), kStgOk);
  EXPECT_EQ(ReadAll(*root, "WordDocument"), Pattern(5000, 1));
  root.reset();
  EXPECT_EQ(CompoundFile::Open(text.c_str(), false, &root), kStgNotCompoundFile);
  EXPECT_EQ(CompoundFile::Open((folder / "none.doc").c_str(), false, &root), kStgFileNotFound);
  EXPECT_EQ(CompoundFile::Open(folder.c_str(), false, &root), kStgAccessDenied);
  // A repair through the file writes inside it only.
  ASSERT_EQ(CompoundFile::Open(doc.c_str(), true, &root), kStgOk);
  ASSERT_EQ(root->DestroyElement(u"Macros"), kStgOk);
  ASSERT_EQ(root->Commit(), kStgOk);
  root.reset();
  EXPECT_EQ(std::filesystem::file_size(doc), image.size());
  ASSERT_EQ(CompoundFile::Open(doc.c_str(), false, &root), kStgOk);
  EXPECT_EQ(Names(*root),
            (std::vector<std::string>{"Empty", "1Table", "WordDocument", "\x05SummaryInformation"}));
  root.reset();
  std::filesystem::remove_all(folder);
}

TEST(CompoundFileTest, ClassIdentifiersAreReadFromTheirText) {
  const CompoundClsid id = CompoundClsid::FromText("{00020906-0000-0000-C000-000000000046}");
  const uint8_t stored[16] = {0x06, 0x09, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  EXPECT_TRUE(std::equal(id.bytes.begin(), id.bytes.end(), stored));
  EXPECT_TRUE(CompoundClsid::FromText("{0002090-0000}").IsNull());
  EXPECT_TRUE(CompoundClsid::FromText("{0002090G-0000-0000-C000-000000000046}").IsNull());
}

}  // namespace
