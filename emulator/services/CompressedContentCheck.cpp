#include "emulator/services/CompressedContentCheck.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {
constexpr size_t kBlock = 480;
constexpr size_t kOutChunk = 64 * 1024;
constexpr size_t kReadBlocks = 64;
}  // namespace

CompressedContentCheck::~CompressedContentCheck() {
  if (started_) {
    inflateEnd(&zs_);
  }
  OPENSSL_cleanse(plain_.data(), plain_.size());
  OPENSSL_cleanse(out_.data(), out_.size());
}

bool CompressedContentCheck::Start(const tscrypto_symkey* key, const uint8_t* initial_vector) {
  if (cipher_.Start(key, false, initial_vector) != 0 || inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) {
    failed_ = true;
    return false;
  }
  started_ = true;
  out_.resize(kOutChunk);
  return true;
}

bool CompressedContentCheck::Add(const uint8_t* blocks, size_t count, uint64_t valid) {
  if (!started_ || failed_) {
    return false;
  }
  plain_.resize(count * kBlock);
  if (cipher_.Run(blocks, count * kBlock, plain_.data()) != 0) {
    failed_ = true;
    return false;
  }
  zs_.next_in = plain_.data();
  zs_.avail_in = static_cast<uInt>(std::min<uint64_t>(valid, plain_.size()));
  const uint64_t fed = zs_.avail_in;
  if (!any_input_ && zs_.avail_in > 0) {
    members_.push_back(MemberStart{0, 0});
  }
  any_input_ = any_input_ || zs_.avail_in > 0;
  while (zs_.avail_in > 0) {
    if (member_ended_) {
      // Another gzip member follows the one that ended.
      if (inflateReset(&zs_) != Z_OK) {
        failed_ = true;
        return false;
      }
      member_ended_ = false;
      members_.push_back(MemberStart{inflated_, consumed_ + fed - zs_.avail_in});
    }
    zs_.next_out = out_.data();
    zs_.avail_out = static_cast<uInt>(out_.size());
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    inflated_ += out_.size() - zs_.avail_out;
    if (rc == Z_STREAM_END) {
      member_ended_ = true;
    } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs_.avail_in == 0)) {
      failed_ = true;
      return false;
    }
  }
  // Output held back inside zlib for lack of room is drained without more input.
  while (!member_ended_ && !failed_) {
    zs_.next_out = out_.data();
    zs_.avail_out = static_cast<uInt>(out_.size());
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    const size_t got = out_.size() - zs_.avail_out;
    inflated_ += got;
    if (rc == Z_STREAM_END) {
      member_ended_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      failed_ = true;
    }
    if (got == 0) {
      break;
    }
  }
  consumed_ += fed;
  OPENSSL_cleanse(plain_.data(), plain_.size());
  return !failed_;
}

bool CompressedContentCheck::Finish(uint64_t expected) {
  if (!started_ || failed_) {
    return false;
  }
  if (!any_input_) {
    return expected == 0;
  }
  return member_ended_ && inflated_ == expected;
}

bool CompressedMembers(FILE* from, const tscrypto_symkey* key, const uint8_t* initial_vector,
                       uint64_t data_length, uint64_t expected,
                       std::vector<CompressedContentCheck::MemberStart>* out) {
  CompressedContentCheck check;
  if (from == nullptr || !check.Start(key, initial_vector) || ::fseeko(from, 0, SEEK_SET) != 0) {
    return false;
  }
  const uint64_t records = (data_length + kBlock - 1) / kBlock;
  std::vector<uint8_t> blocks(kReadBlocks * kBlock);
  for (uint64_t done = 0; done < records;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadBlocks, records - done));
    const uint64_t valid = std::min<uint64_t>(data_length - done * kBlock,
                                              n * kBlock);
    if (std::fread(blocks.data(), 1, n * kBlock, from) != n * kBlock ||
        !check.Add(blocks.data(), n, valid)) {
      return false;
    }
    done += n;
  }
  if (!check.Finish(expected)) {
    return false;
  }
  *out = check.member_starts();
  return true;
}

bool WriteMemberTable(const std::string& path,
                      const std::vector<CompressedContentCheck::MemberStart>& members) {
  std::vector<uint8_t> bytes(4 + 16 * members.size());
  const uint32_t count = static_cast<uint32_t>(members.size());
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (8 * i));
  }
  for (size_t m = 0; m < members.size(); ++m) {
    for (int i = 0; i < 8; ++i) {
      bytes[4 + 16 * m + static_cast<size_t>(i)] =
          static_cast<uint8_t>(members[m].inflated >> (8 * i));
      bytes[4 + 16 * m + 8 + static_cast<size_t>(i)] =
          static_cast<uint8_t>(members[m].compressed >> (8 * i));
    }
  }
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  return out && std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size() &&
         std::fflush(out.get()) == 0;
}
