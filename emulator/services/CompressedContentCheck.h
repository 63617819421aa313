// CompressedContentCheck: what the vault can check of a compressed file whose key it knows --
// that its blocks, decrypted, are the gzip stream they claim to be (each member's check value
// holds) and that it inflates to exactly the size the store named. A file that was changed
// while it was held encrypted (a vault-to-vault copy) fails here, since the sender digests and
// signs whatever it sends.
//
//   CompressedContentCheck check;
//   check.Start(key, initial_vector);            // the file key and the first chaining value
//   check.Add(blocks, count, valid_bytes);       // the 480-byte blocks, in order
//   bool ok = check.Finish(local_size);
//
// Memory is flat in the file's size: a block is decrypted and inflated as it comes. The check
// also notes where each gzip member starts (its offsets in the inflated and in the compressed
// data), which is where the file can be entered again.
#ifndef EMULATOR_COMPRESSEDCONTENTCHECK_H_
#define EMULATOR_COMPRESSEDCONTENTCHECK_H_

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qelglbl/transfer/FileTransferCipher.h"

class CompressedContentCheck {
 public:
  CompressedContentCheck() = default;
  CompressedContentCheck(const CompressedContentCheck&) = delete;
  CompressedContentCheck& operator=(const CompressedContentCheck&) = delete;
  ~CompressedContentCheck();

  bool Start(const tscrypto_symkey* key, const uint8_t* initial_vector);
  // |count| blocks of 480 bytes; only the first |valid| bytes of them are data (the rest of the
  // last block is padding). False once the data is not a gzip stream.
  bool Add(const uint8_t* blocks, size_t count, uint64_t valid);
  // True when the stream ended with its last member and gave |expected| bytes.
  bool Finish(uint64_t expected);

  struct MemberStart {
    uint64_t inflated;    // bytes of the file before the member
    uint64_t compressed;  // bytes of the compressed data before it
  };
  // The members seen so far, in order; the first starts at (0, 0).
  const std::vector<MemberStart>& member_starts() const { return members_; }

 private:
  ChainedBlockCipher cipher_;
  z_stream zs_{};
  bool started_ = false;
  bool failed_ = false;
  bool member_ended_ = false;
  bool any_input_ = false;
  uint64_t inflated_ = 0;
  uint64_t consumed_ = 0;  // compressed bytes fed before the current Add
  std::vector<MemberStart> members_;
  std::vector<uint8_t> plain_;
  std::vector<uint8_t> out_;
};

// Decrypts and inflates the |data_length| bytes of 480-byte blocks in |from| (from its start)
// under |key| from |initial_vector|: true when they are gzip members that inflate to exactly
// |expected| bytes, with where each member starts.
bool CompressedMembers(FILE* from, const tscrypto_symkey* key, const uint8_t* initial_vector,
                       uint64_t data_length, uint64_t expected,
                       std::vector<CompressedContentCheck::MemberStart>* out);
// Writes the offset table of |members| to |path|: the entry count (32-bit), then per member its
// inflated and its compressed offset (64-bit), little-endian, as a client's table lies.
bool WriteMemberTable(const std::string& path,
                      const std::vector<CompressedContentCheck::MemberStart>& members);

#endif  // EMULATOR_COMPRESSEDCONTENTCHECK_H_
