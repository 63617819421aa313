#include "nimbrageneric/credfiles/FileMaterial.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGErrorTestLog.h"
#include "nimbrageneric/credfiles/CredFileTestSupport.h"
#include "nimbrageneric/util/CNBGBuffer.h"
#include "platform/tsos_exception.h"

namespace credfile_test {
namespace {

class FileMaterialTest : public CredFileTest {
 protected:
  std::string EntropyName() const { return "secret.cred.entropy"; }
  std::string Base() const { return Path("secret.cred"); }

  static void PutLe32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
      out.push_back(static_cast<char>(value >> shift));
    }
  }
  // An entropy file as another writer makes it: |hash_alg| over 1024 bytes of |fill|.
  std::string MakeFile(uint32_t hash_alg, char fill = 'R') {
    const std::string random(FileMaterialData::kRandomLen, fill);
    CNBGBuffer data;
    data.Assign(random.data(), static_cast<uint32_t>(random.size()));
    CNBGBuffer digest;
    int digest_len = 0;
    EXPECT_EQ(0, svcs_->HashBuffer(data, digest, &digest_len, static_cast<int>(hash_alg)));
    std::string file;
    PutLe32(file, 1);
    PutLe32(file, hash_alg);
    PutLe32(file, static_cast<uint32_t>(digest_len));
    file += random;
    file.append(reinterpret_cast<const char*>(digest.GetData()), digest.GetLength());
    return file;
  }
  // The failure text of reading and verifying the entropy file, "" when it is good.
  std::string Failure() {
    FileMaterial material(Base().c_str());
    try {
      FileMaterialData data;
      data.Read(material.GetPath().Cstr());
      material.Verify(data);
    } catch (const tsos_exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(FileMaterialTest, FirstUseWritesTheFileLaterUsesOnlyReadIt) {
  FileMaterial material(Base().c_str());
  EXPECT_EQ(Base() + ".entropy", material.GetPath().Cstr());
  destructablestring name = material.GetName();
  EXPECT_STREQ("FileMaterial", name.Cstr());

  destructablestring first;
  ASSERT_EQ(0, material.GetValue(first));
  ASSERT_EQ(2048u, first.Length());
  for (uint32_t i = 0; i < first.Length(); ++i) {
    ASSERT_NE(nullptr, std::strchr("0123456789ABCDEF", first.Cstr()[i]));
  }
  const std::string written = ReadFile(EntropyName());
  ASSERT_EQ(1056u, written.size());
  EXPECT_EQ(std::string("\1\0\0\0\1\0\0\0\24\0\0\0", 12), written.substr(0, 12));
  struct stat st {};
  ASSERT_EQ(0, ::stat(Path(EntropyName()).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // Nothing is left beside it.
  EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(root_),
                             std::filesystem::directory_iterator()));

  destructablestring second;
  ASSERT_EQ(0, FileMaterial(Base().c_str()).GetValue(second));
  EXPECT_STREQ(first.Cstr(), second.Cstr());
  EXPECT_EQ(written, ReadFile(EntropyName()));
}

TEST_F(FileMaterialTest, NullBaseUsesTheDefaultName) {
  EXPECT_STREQ("filemat.entropy", FileMaterial(nullptr).GetPath().Cstr());
}

TEST_F(FileMaterialTest, DamagedFilesFailAndAreNeverRepaired) {
  const std::string good = MakeFile(1);
  auto with = [&](size_t at, char value) {
    std::string file = good;
    file[at] = value;
    return file;
  };
  const struct {
    const char* name;
    std::string content;
    const char* failure;
  } kCases[] = {
      {"version 2", with(0, 2), "file version error [2]"},
      {"hash length 0", with(8, 0), "Hash length error [0]"},
      {"hash length 65", with(8, 65), "Hash length error [65]"},
      {"cut inside the digest", good.substr(0, 12 + 1024 + 7), "Hash file error [7]"},
      {"cut inside the random part", good.substr(0, 500), "Hash file error [0]"},
      {"empty", "", "Hash length error [0]"},
      {"a random byte changed", with(12 + 100, 'S'), "hash verification failed"},
      // SHA-256 is registered, but the digest is not one of it.
      {"another hash algorithm", with(4, 4), "hash verification failed"},
      {"unknown hash algorithm", with(4, 99), "hash alg failed [12]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(EntropyName(), c.content);
    EXPECT_EQ(c.failure, Failure());
    CapturedLog log;
    destructablestring value;
    EXPECT_EQ(-1, FileMaterial(Base().c_str()).GetValue(value));
    EXPECT_EQ(0u, value.Length());
    EXPECT_EQ(c.content, ReadFile(EntropyName()));
    bool logged = false;
    for (const auto& line : CapturedLog::Lines()) {
      logged |= line.text.find(std::string("FileMaterial error ") + c.failure) != std::string::npos;
    }
    EXPECT_TRUE(logged);
  }
}

TEST_F(FileMaterialTest, AcceptsOtherWritersFiles) {
  const struct {
    const char* name;
    std::string content;
  } kCases[] = {
      {"SHA-256 digest", MakeFile(4)},
      {"bytes after the digest", MakeFile(1) + "trailing"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(EntropyName(), c.content);
    destructablestring value;
    ASSERT_EQ(0, FileMaterial(Base().c_str()).GetValue(value));
    // 'R' is 0x52.
    std::string expected;
    for (int i = 0; i < 1024; ++i) {
      expected += "52";
    }
    EXPECT_EQ(expected, value.Cstr());
  }
}

TEST_F(FileMaterialTest, WriteNeverReplacesAnExistingFile) {
  const std::string theirs = MakeFile(1, 'T');
  WriteFile(EntropyName(), theirs);
  FileMaterial material(Base().c_str());
  FileMaterialData mine;
  material.Generate(mine);
  EXPECT_EQ(1u, mine.version);
  EXPECT_EQ(20u, mine.hashLen);
  // A writer that lost the race keeps the winner's file, which every process then reads.
  EXPECT_FALSE(mine.Write(material.GetPath().Cstr()));
  EXPECT_EQ(theirs, ReadFile(EntropyName()));
  EXPECT_EQ(0u, mine.random.GetSize());  // wiped all the same
  EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(root_),
                             std::filesystem::directory_iterator()));
}

TEST_F(FileMaterialTest, UnwritableFolderFails) {
  FileMaterial material(Path("no-such-folder/secret.cred").c_str());
  destructablestring value;
  EXPECT_EQ(-1, material.GetValue(value));
}

}  // namespace
}  // namespace credfile_test
