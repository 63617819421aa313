#include "services/contentcheck/CompoundFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The layout of the header (the first sector): signature (8), class id (16), minor version (2),
// major version (2), byte order mark (2), sector shift (2), mini sector shift (2), reserved (6),
// directory sector count (4), FAT sector count (4), first directory sector (4), transaction
// signature (4), mini stream cutoff (4), first mini FAT sector (4), mini FAT sector count (4),
// first DIFAT sector (4), DIFAT sector count (4), then the first 109 FAT sector numbers.
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kHeaderBytes = 512;
constexpr size_t kMajorVersionAt = 26;
constexpr size_t kByteOrderAt = 28;
constexpr size_t kSectorShiftAt = 30;
constexpr size_t kMiniShiftAt = 32;
constexpr size_t kFatCountAt = 44;
constexpr size_t kFirstDirectoryAt = 48;
constexpr size_t kCutoffAt = 56;
constexpr size_t kFirstMiniFatAt = 60;
constexpr size_t kMiniFatCountAt = 64;
constexpr size_t kFirstDifatAt = 68;
constexpr size_t kHeaderDifatAt = 76;
constexpr uint32_t kHeaderDifatCount = 109;
static_assert(kHeaderDifatAt + kHeaderDifatCount * 4 == kHeaderBytes, "109 entries end the header");

constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kMiniStreamCutoff = 4096;

// A directory entry (128 bytes): name in UTF-16 (64), name length in bytes with the terminator
// (2), type (1), colour (1), left, right and child ids (4 each), class id (16), state bits (4),
// creation and modification times (8 each), first sector (4), stream size (8).
constexpr uint32_t kEntrySize = 128;
constexpr size_t kEntryNameLengthAt = 64;
constexpr size_t kEntryTypeAt = 66;
constexpr size_t kEntryColourAt = 67;
constexpr size_t kEntryLeftAt = 68;
constexpr size_t kEntryRightAt = 72;
constexpr size_t kEntryChildAt = 76;
constexpr size_t kEntryClsidAt = 80;
constexpr size_t kEntryStartAt = 116;
constexpr size_t kEntrySizeAt = 120;
constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;
constexpr uint8_t kBlack = 1;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32); }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

uint64_t CeilDiv(uint64_t value, uint64_t unit) { return value / unit + (value % unit != 0); }

// The format compares names by their upper-case form.
char16_t Upper(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
    return static_cast<char16_t>(c - 0x20);
  }
  return c;
}
bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) {
      return false;
    }
  }
  return true;
}

class FileBacking : public CompoundBacking {
 public:
  FileBacking(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileBacking() override { ::close(fd_); }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t len) const override {
    if (offset > size_ || len > size_ - offset) {
      return false;
    }
    auto* p = static_cast<uint8_t*>(out);
    while (len > 0) {
      const ssize_t n = ::pread(fd_, p, len, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      p += n;
      len -= static_cast<size_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    return true;
  }
  bool WriteAt(uint64_t offset, const void* data, size_t len) override {
    if (offset > size_ || len > size_ - offset) {
      return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
      const ssize_t n = ::pwrite(fd_, p, len, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      p += n;
      len -= static_cast<size_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

class MemoryBacking : public CompoundBacking {
 public:
  MemoryBacking(std::span<const uint8_t> read_view, std::vector<uint8_t>* image)
      : view_(read_view), image_(image) {}
  uint64_t Size() const override { return view_.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t len) const override {
    if (offset > view_.size() || len > view_.size() - offset) {
      return false;
    }
    std::memcpy(out, view_.data() + offset, len);
    return true;
  }
  bool WriteAt(uint64_t offset, const void* data, size_t len) override {
    if (image_ == nullptr || offset > image_->size() || len > image_->size() - offset) {
      return false;
    }
    std::memcpy(image_->data() + offset, data, len);
    return true;
  }

 private:
  std::span<const uint8_t> view_;
  std::vector<uint8_t>* image_;
};

}  // namespace

bool CompoundClsid::IsNull() const {
  for (uint8_t b : bytes) {
    if (b != 0) {
      return false;
    }
  }
  return true;
}

std::string CompoundNameToUtf8(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string CompoundNameFromUtf8(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    uint32_t c = b;
    size_t more = 0;
    if (b >= 0xE0) {
      c = b & 0x0F;
      more = 2;
    } else if (b >= 0xC0) {
      c = b & 0x1F;
      more = 1;
    }
    ++i;
    for (size_t k = 0; k < more && i < text.size(); ++k, ++i) {
      c = (c << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
    }
    out += static_cast<char16_t>(c);
  }
  return out;
}

// ---- the file ----

CompoundFile::CompoundFile(std::unique_ptr<CompoundBacking> backing, bool writable)
    : backing_(std::move(backing)), writable_(writable) {}

CompoundFile::~CompoundFile() = default;

int32_t CompoundFile::Open(const char* path, bool writable,
                           std::shared_ptr<CompoundStorage>* out_root) {
  if (path == nullptr || out_root == nullptr) {
    return kStgInvalidParameter;
  }
  // Not blocking on a FIFO or a device; the descriptor serves plain files only.
  const int fd = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) {
      return kStgFileNotFound;
    }
    return errno == EACCES || errno == EPERM || errno == EROFS ? kStgAccessDenied : kStgReadFault;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kStgAccessDenied;
  }
  std::unique_ptr<CompoundBacking> backing;
  try {
    backing = std::make_unique<FileBacking>(fd, static_cast<uint64_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return kStgInsufficientMemory;
  }
  return Start(std::move(backing), writable, out_root);
}

int32_t CompoundFile::OpenMemory(std::vector<uint8_t>* image, bool writable,
                                 std::shared_ptr<CompoundStorage>* out_root) {
  if (image == nullptr || out_root == nullptr) {
    return kStgInvalidParameter;
  }
  return Start(std::make_unique<MemoryBacking>(std::span<const uint8_t>(*image), image), writable,
               out_root);
}

int32_t CompoundFile::OpenReadOnlyMemory(std::span<const uint8_t> image,
                                         std::shared_ptr<CompoundStorage>* out_root) {
  if (out_root == nullptr) {
    return kStgInvalidParameter;
  }
  return Start(std::make_unique<MemoryBacking>(image, nullptr), false, out_root);
}

int32_t CompoundFile::Start(std::unique_ptr<CompoundBacking> backing, bool writable,
                            std::shared_ptr<CompoundStorage>* out_root) {
  out_root->reset();
  try {
    std::shared_ptr<CompoundFile> file(new CompoundFile(std::move(backing), writable));
    const int32_t rc = file->Load();
    if (rc != kStgOk) {
      return rc;
    }
    out_root->reset(new CompoundStorage(std::move(file), nullptr, 0));
    return kStgOk;
  } catch (const std::bad_alloc&) {
    return kStgInsufficientMemory;
  }
}

int32_t CompoundFile::Load() {
  const uint64_t file_size = backing_->Size();
  uint8_t header[kHeaderBytes] = {};
  if (file_size < sizeof kSignature) {
    return kStgNotCompoundFile;
  }
  if (!backing_->ReadAt(0, header, sizeof kSignature)) {
    return kStgReadFault;
  }
  if (std::memcmp(header, kSignature, sizeof kSignature) != 0) {
    return kStgNotCompoundFile;
  }
  if (file_size < kHeaderBytes) {
    return kStgDocfileCorrupt;
  }
  if (!backing_->ReadAt(0, header, kHeaderBytes)) {
    return kStgReadFault;
  }
  const uint16_t major = Le16(header + kMajorVersionAt);
  const uint16_t shift = Le16(header + kSectorShiftAt);
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
      Le16(header + kByteOrderAt) != 0xFFFE || Le16(header + kMiniShiftAt) != 6 ||
      Le32(header + kCutoffAt) != kMiniStreamCutoff) {
    return kStgDocfileCorrupt;
  }
  version4_ = major == 4;
  sector_size_ = 1u << shift;
  if (file_size < sector_size_) {
    return kStgDocfileCorrupt;
  }
  // The header takes the place of sector -1; only whole sectors count.
  const uint64_t whole = (file_size - sector_size_) / sector_size_;
  sector_count_ = static_cast<uint32_t>(whole < kMaxRegularSector ? whole : kMaxRegularSector);

  int32_t rc = LoadFat(header);
  if (rc != kStgOk) {
    return rc;
  }
  const auto next_fat = [this](uint32_t s) { return FatEntry(s); };
  rc = WalkChainToEnd(Le32(header + kFirstDirectoryAt), fat_limit_, next_fat, &directory_sectors_);
  if (rc != kStgOk || directory_sectors_.empty()) {
    return kStgDocfileCorrupt;
  }
  const uint64_t entries = uint64_t{directory_sectors_.size()} * (sector_size_ / kEntrySize);
  if (entries >= kNoEntry) {
    return kStgDocfileCorrupt;
  }
  entry_count_ = static_cast<uint32_t>(entries);
  if ((rc = CacheSectors(directory_sectors_)) != kStgOk) {
    return rc;
  }

  const uint32_t mini_fat_count = Le32(header + kMiniFatCountAt);
  if (mini_fat_count > 0) {
    rc = WalkChain(Le32(header + kFirstMiniFatAt), mini_fat_count, fat_limit_, next_fat,
                   &mini_fat_sectors_);
    if (rc != kStgOk) {
      return rc;
    }
    if ((rc = CacheSectors(mini_fat_sectors_)) != kStgOk) {
      return rc;
    }
  }

  Entry root;
  if ((rc = ReadEntry(0, &root)) != kStgOk) {
    return rc;
  }
  if (root.type != kTypeRoot) {
    return kStgDocfileCorrupt;
  }
  mini_stream_size_ = root.size;
  if (mini_stream_size_ > 0) {
    if (mini_stream_size_ > uint64_t{sector_count_} * sector_size_) {
      return kStgDocfileCorrupt;
    }
    rc = WalkChain(root.start, CeilDiv(mini_stream_size_, sector_size_), fat_limit_, next_fat,
                   &mini_stream_sectors_);
    if (rc != kStgOk) {
      return rc;
    }
  }
  const uint64_t mini_fat_entries = uint64_t{mini_fat_sectors_.size()} * (sector_size_ / 4);
  const uint64_t mini_sectors = CeilDiv(mini_stream_size_, kMiniSectorSize);
  mini_limit_ = static_cast<uint32_t>(mini_fat_entries < mini_sectors ? mini_fat_entries
                                                                      : mini_sectors);
  return CheckDirectoryTree();
}

int32_t CompoundFile::LoadFat(const uint8_t* header) {
  const uint32_t fat_count = Le32(header + kFatCountAt);
  if (fat_count == 0 || fat_count > sector_count_) {
    return kStgDocfileCorrupt;
  }
  fat_sectors_.reserve(fat_count);
  for (uint32_t i = 0; i < fat_count && i < kHeaderDifatCount; ++i) {
    const uint32_t s = Le32(header + kHeaderDifatAt + 4 * i);
    if (s >= sector_count_) {
      return kStgDocfileCorrupt;
    }
    fat_sectors_.push_back(s);
  }
  // The rest of the FAT's sector numbers are in a chain of DIFAT sectors, each holding
  // (sector size / 4 - 1) numbers and the next DIFAT sector last.
  std::vector<bool> seen(sector_count_, false);
  uint32_t difat = Le32(header + kFirstDifatAt);
  const uint32_t per_difat = sector_size_ / 4 - 1;
  std::vector<uint8_t> bytes(sector_size_);
  while (fat_sectors_.size() < fat_count) {
    if (difat >= sector_count_ || seen[difat]) {
      return kStgDocfileCorrupt;
    }
    seen[difat] = true;
    if (!backing_->ReadAt(SectorOffset(difat), bytes.data(), sector_size_)) {
      return kStgReadFault;
    }
    for (uint32_t i = 0; i < per_difat && fat_sectors_.size() < fat_count; ++i) {
      const uint32_t s = Le32(bytes.data() + 4 * i);
      if (s >= sector_count_) {
        return kStgDocfileCorrupt;
      }
      fat_sectors_.push_back(s);
    }
    difat = Le32(bytes.data() + 4 * per_difat);
  }
  const uint64_t covered = uint64_t{fat_count} * (sector_size_ / 4);
  fat_limit_ = static_cast<uint32_t>(covered < sector_count_ ? covered : sector_count_);
  return CacheSectors(fat_sectors_);
}

int32_t CompoundFile::CacheSectors(const std::vector<uint32_t>& sectors) {
  for (uint32_t s : sectors) {
    std::vector<uint8_t>& bytes = cache_[s];
    if (bytes.empty()) {
      bytes.resize(sector_size_);
      if (!backing_->ReadAt(SectorOffset(s), bytes.data(), sector_size_)) {
        return kStgReadFault;
      }
    }
  }
  return kStgOk;
}

uint64_t CompoundFile::SectorOffset(int64_t sector) const {
  return static_cast<uint64_t>(sector + 1) * sector_size_;
}

int32_t CompoundFile::ReadSector(int64_t sector, std::vector<uint8_t>* out) const {
  if (auto it = pending_.find(sector); it != pending_.end()) {
    *out = it->second;
    return kStgOk;
  }
  if (auto it = cache_.find(sector); it != cache_.end()) {
    *out = it->second;
    return kStgOk;
  }
  out->resize(sector_size_);
  return backing_->ReadAt(SectorOffset(sector), out->data(), sector_size_) ? kStgOk
                                                                           : kStgReadFault;
}

int32_t CompoundFile::ReadBytes(uint64_t offset, void* out, size_t len) const {
  const int64_t sector = static_cast<int64_t>(offset / sector_size_) - 1;
  const size_t within = offset % sector_size_;
  if (len > sector_size_ - within) {
    return kStgReadFault;
  }
  if (auto it = pending_.find(sector); it != pending_.end()) {
    std::memcpy(out, it->second.data() + within, len);
    return kStgOk;
  }
  if (auto it = cache_.find(sector); it != cache_.end()) {
    std::memcpy(out, it->second.data() + within, len);
    return kStgOk;
  }
  return backing_->ReadAt(offset, out, len) ? kStgOk : kStgReadFault;
}

int32_t CompoundFile::WriteBytes(CompoundStorage& storage, uint64_t offset, const void* data,
                                 size_t len) {
  if (!writable_) {
    return kStgAccessDenied;
  }
  const int64_t sector = static_cast<int64_t>(offset / sector_size_) - 1;
  const size_t within = offset % sector_size_;
  if (sector < 0 || sector >= int64_t{sector_count_} || len > sector_size_ - within) {
    return kStgWriteFault;
  }
  auto it = pending_.find(sector);
  if (it == pending_.end()) {
    std::vector<uint8_t> bytes;
    const int32_t rc = ReadSector(sector, &bytes);
    if (rc != kStgOk) {
      return rc;
    }
    it = pending_.emplace(sector, std::move(bytes)).first;
  }
  storage.NoteChange(sector, it->second);
  std::memcpy(it->second.data() + within, data, len);
  return kStgOk;
}

uint32_t CompoundFile::FatEntry(uint32_t sector) const {
  const uint32_t per = sector_size_ / 4;
  const uint64_t index = sector / per;
  if (index >= fat_sectors_.size()) {
    return kFreeSector;
  }
  uint8_t v[4];
  if (ReadBytes(SectorOffset(fat_sectors_[index]) + 4 * (sector % per), v, 4) != kStgOk) {
    return kFreeSector;
  }
  return Le32(v);
}

uint32_t CompoundFile::MiniFatEntry(uint32_t mini_sector) const {
  const uint32_t per = sector_size_ / 4;
  const uint64_t index = mini_sector / per;
  if (index >= mini_fat_sectors_.size()) {
    return kFreeSector;
  }
  uint8_t v[4];
  if (ReadBytes(SectorOffset(mini_fat_sectors_[index]) + 4 * (mini_sector % per), v, 4) !=
      kStgOk) {
    return kFreeSector;
  }
  return Le32(v);
}

template <typename Next>
int32_t CompoundFile::WalkChain(uint32_t first, uint64_t units, uint32_t limit, Next next,
                                std::vector<uint32_t>* out_chain) {
  out_chain->clear();
  if (units > limit) {
    return kStgDocfileCorrupt;  // more sectors than there are
  }
  std::vector<bool> seen(limit, false);
  out_chain->reserve(static_cast<size_t>(units));
  uint32_t current = first;
  for (uint64_t i = 0; i < units; ++i) {
    if (current >= limit || seen[current]) {
      return kStgDocfileCorrupt;  // ends early, leaves the file, or cycles
    }
    seen[current] = true;
    out_chain->push_back(current);
    current = next(current);
  }
  return kStgOk;
}

template <typename Next>
int32_t CompoundFile::WalkChainToEnd(uint32_t first, uint32_t limit, Next next,
                                     std::vector<uint32_t>* out_chain) {
  out_chain->clear();
  std::vector<bool> seen(limit, false);
  for (uint32_t current = first; current != kEndOfChain; current = next(current)) {
    if (current >= limit || seen[current]) {
      return kStgDocfileCorrupt;
    }
    seen[current] = true;
    out_chain->push_back(current);
  }
  return kStgOk;
}

uint64_t CompoundFile::EntryOffset(uint32_t id) const {
  const uint32_t per = sector_size_ / kEntrySize;
  return SectorOffset(directory_sectors_[id / per]) + uint64_t{id % per} * kEntrySize;
}

int32_t CompoundFile::ReadEntry(uint32_t id, Entry* out) const {
  if (id >= entry_count_) {
    return kStgDocfileCorrupt;
  }
  uint8_t raw[kEntrySize];
  const int32_t rc = ReadBytes(EntryOffset(id), raw, kEntrySize);
  if (rc != kStgOk) {
    return rc;
  }
  uint16_t name_len = Le16(raw + kEntryNameLengthAt);
  if (name_len > kEntryNameLengthAt) {
    name_len = kEntryNameLengthAt;
  }
  out->name.clear();
  for (size_t i = 0; i + 1 < name_len; i += 2) {
    const char16_t c = static_cast<char16_t>(Le16(raw + i));
    if (c == 0) {
      break;
    }
    out->name += c;
  }
  out->type = raw[kEntryTypeAt];
  out->left = Le32(raw + kEntryLeftAt);
  out->right = Le32(raw + kEntryRightAt);
  out->child = Le32(raw + kEntryChildAt);
  std::memcpy(out->clsid.bytes.data(), raw + kEntryClsidAt, 16);
  out->start = Le32(raw + kEntryStartAt);
  // Version 3 files may leave garbage in the high half of the size.
  out->size = version4_ ? Le64(raw + kEntrySizeAt) : Le32(raw + kEntrySizeAt);
  return kStgOk;
}

template <typename Visit>
int32_t CompoundFile::WalkSiblings(uint32_t top, Visit visit) const {
  if (top == kNoEntry) {
    return kStgOk;
  }
  std::vector<bool> seen(entry_count_, false);
  std::vector<uint32_t> path;  // the nodes whose left part is done, not yet themselves
  uint32_t current = top;
  Entry entry;
  while (current != kNoEntry || !path.empty()) {
    while (current != kNoEntry) {
      if (current >= entry_count_ || seen[current]) {
        return kStgDocfileCorrupt;
      }
      seen[current] = true;
      path.push_back(current);
      int32_t rc = ReadEntry(current, &entry);
      if (rc != kStgOk) {
        return rc;
      }
      current = entry.left;
    }
    const uint32_t id = path.back();
    path.pop_back();
    int32_t rc = ReadEntry(id, &entry);
    if (rc != kStgOk) {
      return rc;
    }
    if (entry.type != kTypeStorage && entry.type != kTypeStream) {
      return kStgDocfileCorrupt;
    }
    if (!visit(id, entry)) {
      return kStgOk;
    }
    current = entry.right;
  }
  return kStgOk;
}

int32_t CompoundFile::CheckDirectoryTree() const {
  // Every entry below the root is reached once: no tree shares an entry with another and no
  // storage contains itself.
  std::vector<bool> reached(entry_count_, false);
  reached[0] = true;
  std::vector<uint32_t> storages = {0};
  while (!storages.empty()) {
    const uint32_t storage = storages.back();
    storages.pop_back();
    Entry entry;
    int32_t rc = ReadEntry(storage, &entry);
    if (rc != kStgOk) {
      return rc;
    }
    bool shared = false;
    rc = WalkSiblings(entry.child, [&](uint32_t id, const Entry& child) {
      if (reached[id]) {
        shared = true;
        return false;
      }
      reached[id] = true;
      if (child.type == kTypeStorage) {
        storages.push_back(id);
      }
      return true;
    });
    if (rc != kStgOk || shared) {
      return kStgDocfileCorrupt;
    }
  }
  return kStgOk;
}

int32_t CompoundFile::StreamChain(const Entry& entry, bool* out_mini,
                                  std::vector<uint32_t>* out_chain) const {
  if (entry.size > uint64_t{sector_count_} * sector_size_) {
    return kStgDocfileCorrupt;  // larger than the file
  }
  *out_mini = entry.size < kMiniStreamCutoff;
  if (*out_mini) {
    return WalkChain(entry.start, CeilDiv(entry.size, kMiniSectorSize), mini_limit_,
                     [this](uint32_t s) { return MiniFatEntry(s); }, out_chain);
  }
  return WalkChain(entry.start, CeilDiv(entry.size, sector_size_), fat_limit_,
                   [this](uint32_t s) { return FatEntry(s); }, out_chain);
}

int32_t CompoundFile::StreamOffsets(const Entry& entry, uint32_t* out_unit,
                                    std::vector<uint64_t>* out_offsets) const {
  bool mini = false;
  std::vector<uint32_t> chain;
  const int32_t rc = StreamChain(entry, &mini, &chain);
  if (rc != kStgOk) {
    return rc;
  }
  out_offsets->clear();
  out_offsets->reserve(chain.size());
  if (!mini) {
    *out_unit = sector_size_;
    for (uint32_t s : chain) {
      out_offsets->push_back(SectorOffset(s));
    }
    return kStgOk;
  }
  // A mini sector below mini_limit_ lies inside the mini stream, whose sectors cover it.
  *out_unit = kMiniSectorSize;
  for (uint32_t m : chain) {
    const uint64_t at = uint64_t{m} * kMiniSectorSize;
    out_offsets->push_back(SectorOffset(mini_stream_sectors_[at / sector_size_]) +
                           at % sector_size_);
  }
  return kStgOk;
}

int32_t CompoundFile::WriteEntryLink(CompoundStorage& storage, uint32_t id, size_t field,
                                     uint32_t value) {
  uint8_t v[4];
  PutLe32(v, value);
  return WriteBytes(storage, EntryOffset(id) + field, v, 4);
}

// ---- storages ----

CompoundStorage::CompoundStorage(std::shared_ptr<CompoundFile> file,
                                 std::shared_ptr<CompoundStorage> parent, uint32_t entry)
    : file_(std::move(file)), parent_(std::move(parent)), entry_(entry) {}

CompoundStorage::~CompoundStorage() { Revert(); }

bool CompoundStorage::IsWritable() const { return file_->writable_; }

void CompoundStorage::NoteChange(int64_t sector, const std::vector<uint8_t>& before) {
  undo_.emplace(sector, before);  // the oldest bytes stay
}

int32_t CompoundStorage::Elements(std::vector<CompoundElement>* out_elements) const {
  out_elements->clear();
  CompoundFile::Entry self;
  int32_t rc = file_->ReadEntry(entry_, &self);
  if (rc != kStgOk) {
    return rc;
  }
  return file_->WalkSiblings(self.child, [&](uint32_t, const CompoundFile::Entry& entry) {
    CompoundElement element;
    element.name = entry.name;
    element.type = entry.type == kTypeStorage ? CompoundElementType::kStorage
                                              : CompoundElementType::kStream;
    element.clsid = entry.clsid;
    element.size = entry.type == kTypeStream ? entry.size : 0;
    out_elements->push_back(std::move(element));
    return true;
  });
}

CompoundClsid CompoundStorage::ClassId() const {
  CompoundFile::Entry self;
  return file_->ReadEntry(entry_, &self) == kStgOk ? self.clsid : CompoundClsid{};
}

uint32_t CompoundStorage::Find(const std::u16string& name) const {
  CompoundFile::Entry self;
  if (file_->ReadEntry(entry_, &self) != kStgOk) {
    return CompoundFile::kNoEntry;
  }
  uint32_t found = CompoundFile::kNoEntry;
  (void)file_->WalkSiblings(self.child, [&](uint32_t id, const CompoundFile::Entry& entry) {
    if (SameName(entry.name, name)) {
      found = id;
      return false;
    }
    return true;
  });
  return found;
}

int32_t CompoundStorage::OpenStorage(const std::u16string& name,
                                     std::shared_ptr<CompoundStorage>* out_storage) {
  out_storage->reset();
  const uint32_t id = Find(name);
  CompoundFile::Entry entry;
  if (id == CompoundFile::kNoEntry || file_->ReadEntry(id, &entry) != kStgOk ||
      entry.type != kTypeStorage) {
    return kStgFileNotFound;
  }
  try {
    out_storage->reset(new CompoundStorage(file_, shared_from_this(), id));
  } catch (const std::bad_alloc&) {
    return kStgInsufficientMemory;
  }
  return kStgOk;
}

int32_t CompoundStorage::OpenStream(const std::u16string& name,
                                    std::shared_ptr<CompoundStream>* out_stream) {
  out_stream->reset();
  const uint32_t id = Find(name);
  CompoundFile::Entry entry;
  if (id == CompoundFile::kNoEntry || file_->ReadEntry(id, &entry) != kStgOk ||
      entry.type != kTypeStream) {
    return kStgFileNotFound;
  }
  try {
    uint32_t unit = 0;
    std::vector<uint64_t> offsets;
    const int32_t rc = file_->StreamOffsets(entry, &unit, &offsets);
    if (rc != kStgOk) {
      return rc;
    }
    out_stream->reset(new CompoundStream(shared_from_this(), entry.size, unit, std::move(offsets)));
  } catch (const std::bad_alloc&) {
    return kStgInsufficientMemory;
  }
  return kStgOk;
}

int32_t CompoundStorage::DestroyElement(const std::u16string& name) {
  if (!file_->writable_) {
    return kStgAccessDenied;
  }
  CompoundFile& file = *file_;
  CompoundFile::Entry self;
  int32_t rc = file.ReadEntry(entry_, &self);
  if (rc != kStgOk) {
    return rc;
  }
  const uint32_t target = Find(name);
  if (target == CompoundFile::kNoEntry) {
    return kStgFileNotFound;
  }
  try {
    // Everything to be cleared, and every chain to be freed, is read and checked before the
    // first change.
    std::vector<uint32_t> doomed = {target};
    for (size_t i = 0; i < doomed.size(); ++i) {
      CompoundFile::Entry entry;
      if ((rc = file.ReadEntry(doomed[i], &entry)) != kStgOk) {
        return rc;
      }
      if (entry.type == kTypeStorage) {
        rc = file.WalkSiblings(entry.child, [&](uint32_t id, const CompoundFile::Entry&) {
          doomed.push_back(id);
          return true;
        });
        if (rc != kStgOk) {
          return rc;
        }
      }
    }
    struct Chain {
      bool mini;
      std::vector<uint32_t> sectors;
    };
    std::vector<Chain> chains;
    for (uint32_t id : doomed) {
      CompoundFile::Entry entry;
      if ((rc = file.ReadEntry(id, &entry)) != kStgOk) {
        return rc;
      }
      if (entry.type == kTypeStream) {
        Chain chain;
        if ((rc = file.StreamChain(entry, &chain.mini, &chain.sectors)) != kStgOk) {
          return rc;
        }
        chains.push_back(std::move(chain));
      }
    }
    // The link that points at the target: this storage's child field or a sibling's left or
    // right field.
    uint32_t holder = entry_;
    size_t holder_field = kEntryChildAt;
    if (self.child != target) {
      holder = CompoundFile::kNoEntry;
      rc = file.WalkSiblings(self.child, [&](uint32_t id, const CompoundFile::Entry& entry) {
        if (entry.left == target || entry.right == target) {
          holder = id;
          holder_field = entry.left == target ? kEntryLeftAt : kEntryRightAt;
          return false;
        }
        return true;
      });
      if (rc != kStgOk || holder == CompoundFile::kNoEntry) {
        return kStgDocfileCorrupt;
      }
    }
    CompoundFile::Entry gone;
    if ((rc = file.ReadEntry(target, &gone)) != kStgOk) {
      return rc;
    }
    // Take the target out of its binary tree; its in-order successor takes its place when it
    // has two children. The order of the remaining names is unchanged.
    uint32_t replacement = gone.left == CompoundFile::kNoEntry ? gone.right : gone.left;
    if (gone.left != CompoundFile::kNoEntry && gone.right != CompoundFile::kNoEntry) {
      uint32_t successor_parent = target;
      uint32_t successor = gone.right;
      CompoundFile::Entry s;
      for (uint32_t steps = 0;; ++steps) {
        if (steps > file.entry_count_ || (rc = file.ReadEntry(successor, &s)) != kStgOk) {
          return kStgDocfileCorrupt;
        }
        if (s.left == CompoundFile::kNoEntry) {
          break;
        }
        successor_parent = successor;
        successor = s.left;
      }
      if (successor_parent != target) {
        if ((rc = file.WriteEntryLink(*this, successor_parent, kEntryLeftAt, s.right)) != kStgOk ||
            (rc = file.WriteEntryLink(*this, successor, kEntryRightAt, gone.right)) != kStgOk) {
          return rc;
        }
      }
      if ((rc = file.WriteEntryLink(*this, successor, kEntryLeftAt, gone.left)) != kStgOk) {
        return rc;
      }
      replacement = successor;
    }
    if ((rc = file.WriteEntryLink(*this, holder, holder_field, replacement)) != kStgOk) {
      return rc;
    }
    // A tree whose nodes are all black is a valid (plain binary) tree for the format.
    const CompoundFile::Entry updated_self = [&] {
      CompoundFile::Entry e;
      (void)file.ReadEntry(entry_, &e);
      return e;
    }();
    std::vector<uint32_t> remaining;
    rc = file.WalkSiblings(updated_self.child, [&](uint32_t id, const CompoundFile::Entry&) {
      remaining.push_back(id);
      return true;
    });
    if (rc != kStgOk) {
      return rc;
    }
    for (uint32_t id : remaining) {
      const uint8_t black = kBlack;
      if ((rc = file.WriteBytes(*this, file.EntryOffset(id) + kEntryColourAt, &black, 1)) !=
          kStgOk) {
        return rc;
      }
    }
    // Free the sectors and clear the entries.
    uint8_t free_mark[4];
    PutLe32(free_mark, kFreeSector);
    const uint32_t per = file.sector_size_ / 4;
    for (const Chain& chain : chains) {
      const std::vector<uint32_t>& table = chain.mini ? file.mini_fat_sectors_ : file.fat_sectors_;
      for (uint32_t s : chain.sectors) {
        const uint64_t at = file.SectorOffset(table[s / per]) + 4 * (s % per);
        if ((rc = file.WriteBytes(*this, at, free_mark, 4)) != kStgOk) {
          return rc;
        }
      }
    }
    uint8_t cleared[kEntrySize] = {};
    PutLe32(cleared + kEntryLeftAt, CompoundFile::kNoEntry);
    PutLe32(cleared + kEntryRightAt, CompoundFile::kNoEntry);
    PutLe32(cleared + kEntryChildAt, CompoundFile::kNoEntry);
    for (uint32_t id : doomed) {
      if ((rc = file.WriteBytes(*this, file.EntryOffset(id), cleared, kEntrySize)) != kStgOk) {
        return rc;
      }
    }
  } catch (const std::bad_alloc&) {
    return kStgInsufficientMemory;
  }
  return kStgOk;
}

int32_t CompoundStorage::Commit() {
  if (parent_ != nullptr) {
    for (auto& [sector, before] : undo_) {
      parent_->undo_.emplace(sector, std::move(before));
    }
    undo_.clear();
    return kStgOk;
  }
  CompoundFile& file = *file_;
  int32_t rc = kStgOk;
  for (const auto& [sector, bytes] : file.pending_) {
    if (!file.backing_->WriteAt(file.SectorOffset(sector), bytes.data(), bytes.size())) {
      rc = kStgWriteFault;
    }
  }
  if (rc == kStgOk) {
    // What is in the file now is what the cached sectors must show.
    for (const auto& [sector, bytes] : file.pending_) {
      if (auto it = file.cache_.find(sector); it != file.cache_.end()) {
        it->second = bytes;
      }
    }
    file.pending_.clear();
    undo_.clear();
  }
  return rc;
}

void CompoundStorage::Revert() {
  for (auto& [sector, before] : undo_) {
    file_->pending_[sector] = std::move(before);
  }
  undo_.clear();
}

// ---- streams ----

CompoundStream::CompoundStream(std::shared_ptr<CompoundStorage> storage, uint64_t size,
                               uint32_t unit, std::vector<uint64_t> offsets)
    : storage_(std::move(storage)), size_(size), unit_(unit), offsets_(std::move(offsets)) {}

int32_t CompoundStream::Read(void* out, uint32_t len, uint32_t* out_read) {
  uint32_t done = 0;
  auto* p = static_cast<uint8_t*>(out);
  while (done < len && position_ < size_) {
    const uint64_t index = position_ / unit_;
    const uint32_t within = static_cast<uint32_t>(position_ % unit_);
    uint64_t n = unit_ - within;
    if (n > size_ - position_) {
      n = size_ - position_;
    }
    if (n > len - done) {
      n = len - done;
    }
    const int32_t rc = storage_->file_->ReadBytes(offsets_[index] + within, p + done, n);
    if (rc != kStgOk) {
      if (out_read != nullptr) {
        *out_read = done;
      }
      return rc;
    }
    done += static_cast<uint32_t>(n);
    position_ += n;
  }
  if (out_read != nullptr) {
    *out_read = done;
  }
  return kStgOk;
}

int32_t CompoundStream::Write(const void* data, uint32_t len) {
  if (!storage_->file_->writable_) {
    return kStgAccessDenied;
  }
  if (position_ > size_ || len > size_ - position_) {
    return kStgWriteFault;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  while (done < len) {
    const uint64_t index = position_ / unit_;
    const uint32_t within = static_cast<uint32_t>(position_ % unit_);
    uint32_t n = unit_ - within;
    if (n > len - done) {
      n = len - done;
    }
    const int32_t rc = storage_->file_->WriteBytes(*storage_, offsets_[index] + within, p + done, n);
    if (rc != kStgOk) {
      return rc;
    }
    done += n;
    position_ += n;
  }
  return kStgOk;
}
