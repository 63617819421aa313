// CompoundFile: a reader of the compound-file format (the container of the older Office
// documents: a small file system of storages and streams inside one file), with the few writes
// the content checks make in repair mode. It takes the place of the platform's structured storage.
//
//   std::shared_ptr<CompoundStorage> root;
//   int32_t rc = CompoundFile::Open("report.doc", /*writable=*/false, &root);
//   std::shared_ptr<CompoundStream> stream;
//   rc = root->OpenStream(u"WordDocument", &stream);
//   uint8_t fib[354];
//   uint32_t got = 0;
//   rc = stream->Read(fib, sizeof fib, &got);
//
// Bounds. Every sector number, chain, directory link and size read from the file is checked
// against the file before it is used: a chain that leaves the file, ends early or comes back to a
// sector it already passed, a directory link out of range or to an entry already reached, a
// stream larger than the file, all give kStgDocfileCorrupt. Nothing is read or written outside
// the file, and no walk runs longer than the number of sectors or entries.
//
// Writes never change a size or allocate: a stream is written in place inside its length, and
// destroying an element frees its sectors and directory entries. Every storage is transacted:
// its writes (and those of its streams) take effect for the file only when it and every storage
// above it commit; the root's Commit writes the changed sectors back into the file. A storage
// released without Commit reverts its own changes. REQUIRES: a storage does not write while a
// storage opened below it has uncommitted changes (the scans open, change and release one level
// at a time).
//
// Objects are used by one thread at a time. Storages and streams keep the file (and their
// parent storage) alive.
#ifndef SERVICES_CONTENTCHECK_COMPOUNDFILE_H_
#define SERVICES_CONTENTCHECK_COMPOUNDFILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Result codes, those the platform's structured storage gives for the same cases.
inline constexpr int32_t kStgOk = 0;
inline constexpr int32_t kStgInvalidFunction = static_cast<int32_t>(0x80030001);
inline constexpr int32_t kStgFileNotFound = static_cast<int32_t>(0x80030002);  // also an element
inline constexpr int32_t kStgAccessDenied = static_cast<int32_t>(0x80030005);
inline constexpr int32_t kStgInsufficientMemory = static_cast<int32_t>(0x80030008);
inline constexpr int32_t kStgWriteFault = static_cast<int32_t>(0x8003001D);
inline constexpr int32_t kStgReadFault = static_cast<int32_t>(0x8003001E);
// The file does not begin with the compound-file signature (the platform answers a file that is
// not a compound file with "file already exists").
inline constexpr int32_t kStgNotCompoundFile = static_cast<int32_t>(0x80030050);
inline constexpr int32_t kStgInvalidParameter = static_cast<int32_t>(0x80030057);
inline constexpr int32_t kStgDocfileCorrupt = static_cast<int32_t>(0x80030109);

// A class identifier as the directory stores it: 16 bytes, the first three fields little-endian.
struct CompoundClsid {
  std::array<uint8_t, 16> bytes{};

  bool IsNull() const;
  bool operator==(const CompoundClsid&) const = default;
  // From "{00020906-0000-0000-C000-000000000046}" (braces optional); a malformed text gives the
  // null identifier.
  static constexpr CompoundClsid FromText(const char* text);
};

enum class CompoundElementType : uint8_t { kStorage = 1, kStream = 2 };

struct CompoundElement {
  std::u16string name;
  CompoundElementType type = CompoundElementType::kStream;
  CompoundClsid clsid;
  uint64_t size = 0;  // streams only
};

class CompoundFile;
class CompoundStream;

class CompoundStorage : public std::enable_shared_from_this<CompoundStorage> {
 public:
  ~CompoundStorage();
  CompoundStorage(const CompoundStorage&) = delete;
  CompoundStorage& operator=(const CompoundStorage&) = delete;

  // The elements directly below this storage, in the directory's order.
  int32_t Elements(std::vector<CompoundElement>* out_elements) const;
  CompoundClsid ClassId() const;
  // Opens the sub-storage or stream |name| (compared without regard to case, as the format
  // does). kStgFileNotFound when there is no element of that name and kind.
  int32_t OpenStorage(const std::u16string& name, std::shared_ptr<CompoundStorage>* out_storage);
  int32_t OpenStream(const std::u16string& name, std::shared_ptr<CompoundStream>* out_stream);
  // Removes the element |name| and everything below it: its directory entries are cleared and
  // its sectors freed. kStgAccessDenied on a read-only file, kStgFileNotFound when absent.
  int32_t DestroyElement(const std::u16string& name);
  // Makes this storage's changes part of its parent's transaction; the root writes them into
  // the file. kStgWriteFault when the file cannot be written.
  int32_t Commit();
  // Drops the changes made since the last Commit.
  void Revert();
  bool IsWritable() const;

 private:
  friend class CompoundFile;
  friend class CompoundStream;
  CompoundStorage(std::shared_ptr<CompoundFile> file, std::shared_ptr<CompoundStorage> parent,
                  uint32_t entry);
  // Finds the element |name| in this storage's tree; kNoEntry when absent.
  uint32_t Find(const std::u16string& name) const;
  // Copies the current bytes of |sector| into the undo log before the first change.
  void NoteChange(int64_t sector, const std::vector<uint8_t>& before);

  std::shared_ptr<CompoundFile> file_;
  std::shared_ptr<CompoundStorage> parent_;
  uint32_t entry_;
  // The sectors this storage (or a committed storage below it) changed, with their bytes as they
  // were before; Revert puts them back.
  std::map<int64_t, std::vector<uint8_t>> undo_;
};

class CompoundStream {
 public:
  CompoundStream(const CompoundStream&) = delete;
  CompoundStream& operator=(const CompoundStream&) = delete;

  uint64_t Size() const { return size_; }
  uint64_t Position() const { return position_; }
  // Any position may be set; reading at or past the end gives no bytes.
  void Seek(uint64_t position) { position_ = position; }
  // Reads up to |len| bytes at the position and advances it; |*out_read| tells how many.
  int32_t Read(void* out, uint32_t len, uint32_t* out_read);
  // Writes |len| bytes at the position inside the stream's length and advances it. A write that
  // would run past the end writes nothing and gives kStgWriteFault; a read-only file
  // kStgAccessDenied.
  int32_t Write(const void* data, uint32_t len);
  // The stream's writes are part of its storage's transaction; nothing to do here.
  int32_t Commit() { return kStgOk; }

 private:
  friend class CompoundStorage;
  CompoundStream(std::shared_ptr<CompoundStorage> storage, uint64_t size, uint32_t unit,
                 std::vector<uint64_t> offsets);

  std::shared_ptr<CompoundStorage> storage_;
  uint64_t size_;
  uint32_t unit_;                  // 64 for a stream in the mini stream, else the sector size
  std::vector<uint64_t> offsets_;  // the file offset of each unit of the stream, in order
  uint64_t position_ = 0;
};

// Where the bytes of a compound file live: a file on disk or a buffer in memory.
class CompoundBacking {
 public:
  virtual ~CompoundBacking() = default;
  virtual uint64_t Size() const = 0;
  // Whole reads and writes inside [0, Size()) only; false on a failure.
  virtual bool ReadAt(uint64_t offset, void* out, size_t len) const = 0;
  virtual bool WriteAt(uint64_t offset, const void* data, size_t len) = 0;
};

class CompoundFile {
 public:
  static constexpr uint32_t kNoEntry = 0xFFFFFFFF;

  // Opens the file at |path| (read and write when |writable|) and checks its header, its
  // allocation tables and its directory. kStgFileNotFound, kStgAccessDenied, kStgReadFault,
  // kStgNotCompoundFile or kStgDocfileCorrupt.
  static int32_t Open(const char* path, bool writable, std::shared_ptr<CompoundStorage>* out_root);
  // The same over a buffer in memory; with |writable| the root's Commit writes into |*image|
  // (never changing its size), which must outlive every storage and stream.
  static int32_t OpenMemory(std::vector<uint8_t>* image, bool writable,
                            std::shared_ptr<CompoundStorage>* out_root);
  static int32_t OpenReadOnlyMemory(std::span<const uint8_t> image,
                                    std::shared_ptr<CompoundStorage>* out_root);

  ~CompoundFile();
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;

 private:
  friend class CompoundStorage;
  friend class CompoundStream;

  // One directory entry as it is stored.
  struct Entry {
    std::u16string name;
    uint8_t type = 0;  // 0 unused, 1 storage, 2 stream, 5 root
    uint32_t left = kNoEntry;
    uint32_t right = kNoEntry;
    uint32_t child = kNoEntry;
    CompoundClsid clsid;
    uint32_t start = 0;
    uint64_t size = 0;
  };

  CompoundFile(std::unique_ptr<CompoundBacking> backing, bool writable);
  static int32_t Start(std::unique_ptr<CompoundBacking> backing, bool writable,
                       std::shared_ptr<CompoundStorage>* out_root);
  int32_t Load();
  int32_t LoadFat(const uint8_t* header);
  int32_t CacheSectors(const std::vector<uint32_t>& sectors);
  int32_t CheckDirectoryTree() const;

  // The file offset of sector |sector| (the header is sector -1).
  uint64_t SectorOffset(int64_t sector) const;
  // The current bytes of |sector| (pending changes included).
  int32_t ReadSector(int64_t sector, std::vector<uint8_t>* out) const;
  // Reads |len| bytes at file offset |offset| inside one sector, pending changes included.
  int32_t ReadBytes(uint64_t offset, void* out, size_t len) const;
  // Changes |len| bytes at |offset| inside one sector, as a change of |storage|.
  int32_t WriteBytes(CompoundStorage& storage, uint64_t offset, const void* data, size_t len);

  uint32_t FatEntry(uint32_t sector) const;
  uint32_t MiniFatEntry(uint32_t mini_sector) const;
  // The sectors of a chain, |units| of them from |first|, each below |limit|, none twice, the
  // next one taken from |next|.
  template <typename Next>
  static int32_t WalkChain(uint32_t first, uint64_t units, uint32_t limit, Next next,
                           std::vector<uint32_t>* out_chain);
  // The same until the end-of-chain mark.
  template <typename Next>
  static int32_t WalkChainToEnd(uint32_t first, uint32_t limit, Next next,
                                std::vector<uint32_t>* out_chain);

  int32_t ReadEntry(uint32_t id, Entry* out) const;
  uint64_t EntryOffset(uint32_t id) const;
  // The file offsets of each unit of the stream of |entry|.
  int32_t StreamOffsets(const Entry& entry, uint32_t* out_unit,
                        std::vector<uint64_t>* out_offsets) const;
  // The sectors (or mini sectors, then |*out_mini| is true) of the stream of |entry|.
  int32_t StreamChain(const Entry& entry, bool* out_mini, std::vector<uint32_t>* out_chain) const;
  int32_t WriteEntryLink(CompoundStorage& storage, uint32_t id, size_t field, uint32_t value);
  // Calls |visit| for every entry of the sibling tree at |top| in order; fails on a link out of
  // range or an entry met twice.
  template <typename Visit>
  int32_t WalkSiblings(uint32_t top, Visit visit) const;

  std::unique_ptr<CompoundBacking> backing_;
  bool writable_;
  bool version4_ = false;
  uint32_t sector_size_ = 512;
  uint32_t sector_count_ = 0;  // whole sectors after the header
  uint32_t fat_limit_ = 0;     // sectors a chain may use: in the file and covered by the FAT
  std::vector<uint32_t> fat_sectors_;
  std::vector<uint32_t> directory_sectors_;
  std::vector<uint32_t> mini_fat_sectors_;
  std::vector<uint32_t> mini_stream_sectors_;
  uint64_t mini_stream_size_ = 0;
  uint32_t mini_limit_ = 0;  // mini sectors a chain may use: in the mini stream and the mini FAT
  uint32_t entry_count_ = 0;
  // The file's own bytes of the allocation-table and directory sectors, read once at the start.
  std::map<int64_t, std::vector<uint8_t>> cache_;
  // The sectors changed and not yet written, with their current bytes.
  std::map<int64_t, std::vector<uint8_t>> pending_;
};

constexpr CompoundClsid CompoundClsid::FromText(const char* text) {
  CompoundClsid id;
  uint8_t raw[16] = {};
  int nibbles = 0;
  const char* p = text;
  if (*p == '{') {
    ++p;
  }
  for (; *p != '\0' && *p != '}'; ++p) {
    if (*p == '-') {
      continue;
    }
    int v = -1;
    if (*p >= '0' && *p <= '9') {
      v = *p - '0';
    } else if (*p >= 'A' && *p <= 'F') {
      v = *p - 'A' + 10;
    } else if (*p >= 'a' && *p <= 'f') {
      v = *p - 'a' + 10;
    }
    if (v < 0 || nibbles >= 32) {
      return CompoundClsid{};
    }
    raw[nibbles / 2] = static_cast<uint8_t>(raw[nibbles / 2] | (v << ((nibbles % 2 == 0) ? 4 : 0)));
    ++nibbles;
  }
  if (nibbles != 32) {
    return CompoundClsid{};
  }
  // Data1 (4 bytes), Data2 and Data3 (2 each) are stored little-endian, Data4 as written.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) {
    id.bytes[i] = raw[order[i]];
  }
  return id;
}

// A name as UTF-8 (for messages and tests), and a UTF-8 text as a name.
std::string CompoundNameToUtf8(const std::u16string& name);
std::u16string CompoundNameFromUtf8(const std::string& text);

#endif  // SERVICES_CONTENTCHECK_COMPOUNDFILE_H_
