// SequenceNumberHandler: numbers the messages a family of seal clones sends and keeps the
// window of numbers received, refusing replayed, reordered or forged ones.
//
//   auto* handler = new SequenceNumberHandler();     // reference count 1
//   int64_t n = handler->GetNextSequenceNumber();     // 0, 1, 2 ...
//   int rc = handler->AcceptSequenceNumber(number, previous);   // 0 or 25..28
//   if (handler->Release() == 0) { delete handler; }
//
// The window covers base .. base + 1023 (bit k mod 1024 marks k received). Numbers that leave
// it unreceived go to the missing set (at most 1024), from which a late arrival is accepted
// once. Refusals: 25 not above the previous number or below the base; 26 already received;
// 27 the previous number never received (or both still missing); 28 too far ahead, or the
// missing set is full. GetNextSequenceNumber, AddRef and Release are atomic;
// AcceptSequenceNumber holds the handler's lock, so clones may use it from several threads.
//
// Messages that never came stay unreceived (and may still arrive once, late): a message that
// names one of them as its previous one is refused (27), so a sender whose messages were lost
// names the last one it knows delivered (EncryptThenMacSymSeal::MessagesLost).
#ifndef NIMBRAGENERIC_SEQUENCENUMBERHANDLER_H_
#define NIMBRAGENERIC_SEQUENCENUMBERHANDLER_H_

#include <cstdint>
#include <set>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/core/XInterLockedInt64.h"

class SequenceNumberHandler {
 public:
  static constexpr int64_t kWindowSize = 1024;
  static constexpr size_t kMaxMissing = 1024;

  SequenceNumberHandler() = default;
  SequenceNumberHandler(const SequenceNumberHandler&) = delete;
  SequenceNumberHandler& operator=(const SequenceNumberHandler&) = delete;
  virtual ~SequenceNumberHandler();

  virtual int64_t GetNextSequenceNumber();
  // 0 when the number is accepted (and marked), else the refusal; nothing changes on refusal.
  virtual int AcceptSequenceNumber(int64_t number, int64_t previous);
  virtual int64_t AddRef();
  // The count after the decrement; the caller deletes the handler at 0.
  virtual int64_t Release();

 protected:
  // The steps of the receive check; they throw ReplyAttackException with the refusal.
  // REQUIRES: lock_ held.
  virtual void Validate(int64_t number, int64_t previous);
  virtual bool IsInOrder(int64_t number, int64_t previous);
  virtual bool WasReceived(int64_t k);
  virtual bool IsPreviousKnown(int64_t k);
  virtual bool IsLateArrival(int64_t number, int64_t previous);
  virtual bool IsMissing(int64_t k);
  virtual void MarkReceived(int64_t k);
  virtual void AdvanceWindow(int64_t count);

 private:
  XInterLockedInt64 next_{-1};
  uint64_t window_[kWindowSize / 64] = {};
  int64_t base_ = 0;
  CNBGCriticalSection lock_;
  XInterLockedInt64 refs_{1};
  std::set<int64_t> missing_;
};

#endif  // NIMBRAGENERIC_SEQUENCENUMBERHANDLER_H_
