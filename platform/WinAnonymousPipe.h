// WinAnonymousPipe: an anonymous pipe (pipe(2)) whose write end is handed to a
// child process as one of its standard streams.
//
//   WinAnonymousPipe pipe(0);     // refuse to read while we hold the write end
//   pipe.Create();
//   ... child gets pipe.WriteEnd() as its standard output ...
//   pipe.CloseWriteEnd();
//   ScopedString text;
//   pipe.Read(text);              // up to end of data, capped near 1 MiB
//
// Both ends are close-on-exec: a child receives the write end only through
// dup2 onto its standard stream, so no unrelated child started by another
// thread keeps a capture pipe open. Failures throw tsos_exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/XAnonymousPipe.h"

class WinAnonymousPipe : public XAnonymousPipe {
 public:
  // Reading stops once the text holds more than this many bytes.
  static constexpr size_t kReadLimit = 0xFFFFF;
  static constexpr size_t kChunkSize = 4096;
  static constexpr int kMaxChunks = 4096;

  // `blocking_read` 0: Read while this object holds the write end is refused,
  // because such a read could never see the end of the data.
  explicit WinAnonymousPipe(int32_t blocking_read);
  ~WinAnonymousPipe() override;
  WinAnonymousPipe(const WinAnonymousPipe&) = delete;
  WinAnonymousPipe& operator=(const WinAnonymousPipe&) = delete;

  // Throws "Pipe create failed" / "Pipe flag failed" with errno.
  void Create() override;
  void Close() override;
  // Reads until the writer closes (or the limits above); throws "Pipe close
  // cannot read", "Pipe block read disabled", "Pipe read unexpected error".
  void Read(ScopedString& out_text) override;
  void CloseReadEnd() override;
  void CloseWriteEnd() override;
  // Writes the whole text; throws "Pipe close cannot write", "Pipe write
  // unexpected error", "Pipe write unexpected length error".
  void Write(const std::string& text);

  // One read of at most kChunkSize bytes for a caller that polls several
  // pipes. Returns false when this pipe has nothing more to give (end of data
  // or a limit reached); the text is appended up to the chunk's first zero.
  bool ReadChunk(ScopedString& out_text);

  int ReadEnd() const { return m_read_end; }
  int WriteEnd() const { return m_write_end; }

 private:
  int m_read_end = -1;
  int m_write_end = -1;
  int32_t m_blocking_read;
  int m_chunks_read = 0;
};
