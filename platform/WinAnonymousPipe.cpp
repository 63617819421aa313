#include "platform/WinAnonymousPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstring>

#include "platform/tsos_exception.h"

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

WinAnonymousPipe::WinAnonymousPipe(int32_t blocking_read) : m_blocking_read(blocking_read) {}

WinAnonymousPipe::~WinAnonymousPipe() { Close(); }

void WinAnonymousPipe::Create() {
  Close();
  int ends[2];
  if (::pipe(ends) != 0) {
    throw tsos_exception("Pipe create failed", errno);
  }
  m_read_end = ends[0];
  m_write_end = ends[1];
  // Set separately (not pipe2) so that a failure keeps its own message.
  if (::fcntl(m_read_end, F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(m_write_end, F_SETFD, FD_CLOEXEC) != 0) {
    const int error = errno;
    Close();
    throw tsos_exception("Pipe flag failed", error);
  }
  m_chunks_read = 0;
}

void WinAnonymousPipe::Close() {
  CloseReadEnd();
  CloseWriteEnd();
}

void WinAnonymousPipe::CloseReadEnd() { CloseFd(m_read_end); }

void WinAnonymousPipe::CloseWriteEnd() { CloseFd(m_write_end); }

bool WinAnonymousPipe::ReadChunk(ScopedString& out_text) {
  if (m_read_end < 0) {
    throw tsos_exception("Pipe close cannot read");
  }
  if (m_write_end >= 0 && m_blocking_read == 0) {
    throw tsos_exception("Pipe block read disabled");
  }
  if (out_text.size() > kReadLimit || m_chunks_read >= kMaxChunks) {
    return false;
  }
  char chunk[kChunkSize];
  ssize_t count;
  do {
    count = ::read(m_read_end, chunk, sizeof(chunk));
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    throw tsos_exception("Pipe read unexpected error", errno);
  }
  if (count == 0) {
    return false;  // every writer has closed its end
  }
  ++m_chunks_read;
  const void* zero = std::memchr(chunk, 0, static_cast<size_t>(count));
  const size_t keep = zero ? static_cast<size_t>(static_cast<const char*>(zero) - chunk)
                           : static_cast<size_t>(count);
  out_text.Append(std::string_view(chunk, keep));
  explicit_bzero(chunk, sizeof(chunk));
  return out_text.size() <= kReadLimit && m_chunks_read < kMaxChunks;
}

void WinAnonymousPipe::Read(ScopedString& out_text) {
  while (ReadChunk(out_text)) {
  }
}

void WinAnonymousPipe::Write(const std::string& text) {
  if (m_write_end < 0) {
    throw tsos_exception("Pipe close cannot write");
  }
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(m_write_end, text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw tsos_exception("Pipe write unexpected error", errno);
    }
    if (count == 0) {
      throw tsos_exception("Pipe write unexpected length error", static_cast<int64_t>(written),
                           static_cast<int64_t>(text.size()));
    }
    written += static_cast<size_t>(count);
  }
}
