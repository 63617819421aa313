#include "nimbrageneric/crypto/SequenceNumberHandler.h"

#include <cstring>
#include <mutex>

#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/ReplyAttackException.h"

namespace {

static_assert(SequenceNumberHandler::kWindowSize % 64 == 0, "the window is whole 64-bit words");

size_t Slot(int64_t k) {
  return static_cast<size_t>(static_cast<uint64_t>(k) % SequenceNumberHandler::kWindowSize);
}

}  // namespace

SequenceNumberHandler::~SequenceNumberHandler() { std::memset(window_, 0, sizeof(window_)); }

int64_t SequenceNumberHandler::GetNextSequenceNumber() { return next_.Increment(); }

int64_t SequenceNumberHandler::AddRef() { return refs_.Increment(); }

int64_t SequenceNumberHandler::Release() { return refs_.Decrement(); }

int SequenceNumberHandler::AcceptSequenceNumber(int64_t number, int64_t previous) {
  std::lock_guard<CNBGCriticalSection> hold(lock_);
  try {
    if (IsLateArrival(number, previous)) {
      missing_.erase(number);
      return TSCRYPTO_OK;
    }
    Validate(number, previous);
    MarkReceived(number);
    return TSCRYPTO_OK;
  } catch (const ReplyAttackException& e) {
    return e.Error();
  }
}

void SequenceNumberHandler::Validate(int64_t number, int64_t previous) {
  if (!IsInOrder(number, previous)) {
    throw ReplyAttackException(TSCRYPTO_E_REPLAY_ORDER);
  }
  if (WasReceived(number)) {
    throw ReplyAttackException(TSCRYPTO_E_REPLAY_SEEN);
  }
  if (!IsPreviousKnown(previous)) {
    throw ReplyAttackException(TSCRYPTO_E_REPLAY_PREVIOUS);
  }
}

bool SequenceNumberHandler::IsInOrder(int64_t number, int64_t previous) {
  return previous < number && number >= base_;
}

bool SequenceNumberHandler::WasReceived(int64_t k) {
  // Below the base the bit belongs to a newer number; such numbers are never "received" here.
  if (k < base_ || k - base_ >= kWindowSize) {
    return false;
  }
  const size_t slot = Slot(k);
  return (window_[slot / 64] >> (slot % 64) & 1) != 0;
}

bool SequenceNumberHandler::IsPreviousKnown(int64_t k) {
  if (k < base_) {
    return !IsMissing(k);
  }
  return WasReceived(k);
}

bool SequenceNumberHandler::IsLateArrival(int64_t number, int64_t previous) {
  if (!IsMissing(number)) {
    return false;
  }
  if (IsMissing(previous)) {
    throw ReplyAttackException(TSCRYPTO_E_REPLAY_PREVIOUS);
  }
  return true;
}

bool SequenceNumberHandler::IsMissing(int64_t k) { return missing_.count(k) != 0; }

void SequenceNumberHandler::MarkReceived(int64_t k) {
  if (k - base_ >= kWindowSize) {
    const int64_t new_base = k - (kWindowSize - 1);
    if (new_base - base_ > kWindowSize) {
      throw ReplyAttackException(TSCRYPTO_E_REPLAY_WINDOW);
    }
    AdvanceWindow(new_base - base_);
    base_ = new_base;
  }
  const size_t slot = Slot(k);
  window_[slot / 64] |= uint64_t{1} << (slot % 64);
}

void SequenceNumberHandler::AdvanceWindow(int64_t count) {
  // Count first, so that a refusal leaves the window and the missing set as they were.
  size_t unreceived = 0;
  for (int64_t k = base_; k < base_ + count; ++k) {
    const size_t slot = Slot(k);
    if ((window_[slot / 64] >> (slot % 64) & 1) == 0) {
      ++unreceived;
    }
  }
  if (missing_.size() + unreceived > kMaxMissing) {
    throw ReplyAttackException(TSCRYPTO_E_REPLAY_WINDOW);
  }
  for (int64_t k = base_; k < base_ + count; ++k) {
    const size_t slot = Slot(k);
    const uint64_t bit = uint64_t{1} << (slot % 64);
    if ((window_[slot / 64] & bit) != 0) {
      window_[slot / 64] &= ~bit;
    } else {
      missing_.insert(k);
    }
  }
}
