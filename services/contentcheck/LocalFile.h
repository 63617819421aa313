// LocalFile: a local file opened for reading by the content checks, read at given offsets.
// A path that is not a plain file (a folder, a FIFO, a device) does not open, and opening never
// waits on a FIFO.
#ifndef SERVICES_CONTENTCHECK_LOCALFILE_H_
#define SERVICES_CONTENTCHECK_LOCALFILE_H_

#include <cstddef>
#include <cstdint>

class LocalFile {
 public:
  LocalFile() = default;
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // False when |path| cannot be opened for reading or is not a plain file.
  bool Open(const char* path);
  int Descriptor() const { return fd_; }
  uint64_t Size() const { return size_; }
  // Reads up to |len| bytes at |offset|; the count read (0 at the end or on a failure).
  size_t ReadAt(uint64_t offset, void* out, size_t len) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

#endif  // SERVICES_CONTENTCHECK_LOCALFILE_H_
