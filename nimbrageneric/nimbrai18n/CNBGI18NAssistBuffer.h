// The assist buffers of CNBGI18NString: one encoding's view of a string, filled on demand and
// reused until the string changes. Internal to the Unicode-string layer: only the string (and
// its serialisation and formatting) call them, always under the string's lock.
//
//   CNBGI18NAssistBufferAscii* ascii = container.EnsureAsciiBuffer();
//   ascii->Attach(InternalBuffer, nullptr, 0, /*input=*/false, 0);
//   if (ascii->TakeCurrentView(false) == nullptr) { /* sync the value */
//     ascii->ConvertTheStringIntoTheBuffer(false); }
//   ascii->Finish();
//   const char* text = ascii->GetData();
//
// A buffer keeps 7 units (and a terminator) inside the object, grows a heap storage to 1.1 times
// the need, or works on a caller's area of one of the external-buffer types below. A buffer of
// a destructible string zeroes every storage that held text before it is reused or freed.
#ifndef NIMBRAGENERIC_NIMBRAI18N_CNBGI18NASSISTBUFFER_H_
#define NIMBRAGENERIC_NIMBRAI18N_CNBGI18NASSISTBUFFER_H_

#include <unicode/umachine.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>

class CNBGI18NContainer;

// Encoding kinds of the views and converters.
enum NBGI18NEncodingKind : int32_t {
  kI18NEncodingLocal = 1,  // the operative ("Ascii") code page
  kI18NEncodingUTF8 = 2,
  kI18NEncodingUTF16 = 3,
};

// How a caller's area is used (the type argument of Attach).
enum NBGI18NExternalBufferType : int32_t {
  ExternalBufferNone = 0,               // refused
  InternalBuffer = 1,                   // the buffer's own storage
  ConstLiteralInputExternalBuffer = 2,  // input, copied
  OneTimeInputExternalBuffer = 3,       // input, copied
  CopiedInputExternalBuffer = 4,        // input, copied
  OneTimeOutputExternalBuffer = 5,      // output in place for one view
  ReadOnlyReusableExternalBuffer = 6,   // input in place until the string changes
  ReadWriteReusableExternalBuffer = 7,  // both, in place, remembered
};

class CNBGI18NAssistBufferBase {
 public:
  // Called with every heap storage just before it is freed (tests check that a destructible
  // buffer left only zeros there). Process-wide; null switches it off.
  using ReleaseObserver = void (*)(const void* storage, size_t bytes);
  static void SetReleaseObserver(ReleaseObserver observer);

  explicit CNBGI18NAssistBufferBase(CNBGI18NContainer* container) : pContainer(container) {}
  CNBGI18NAssistBufferBase(const CNBGI18NAssistBufferBase&) = delete;
  CNBGI18NAssistBufferBase& operator=(const CNBGI18NAssistBufferBase&) = delete;
  virtual ~CNBGI18NAssistBufferBase() = default;

  virtual int32_t GetEncodingKind() const = 0;
  virtual bool HasData() const = 0;
  // Units of the view (the char kinds count their terminating zero); 0 without a view.
  int32_t GetLength() const { return HasData() ? iLength : 0; }
  int32_t GetCharCount() const { return iCharCount; }
  virtual void Reset();
  bool IsDestructible() const;

  // The container's ICU value and status; these throw "NBS8N103E" without a container.
  icu::UnicodeString& GetValue();
  void ResetStatus();
  UErrorCode* GetStatusPointer();
  int32_t GetStatus() const;
  bool IsFailure() const;
  bool IsFailureOtherThan(int32_t code) const;

 protected:
  static void NotifyRelease(const void* storage, size_t bytes);
  void RequireContainer() const;

  CNBGI18NContainer* pContainer;
  int32_t iCharCount = 0;
  int32_t iLength = 0;
};

template <typename T, int N>
class CNBGI18NAssistBuffer : public CNBGI18NAssistBufferBase {
 public:
  static constexpr int32_t kInlineUnits = N;

  explicit CNBGI18NAssistBuffer(CNBGI18NContainer* container);
  ~CNBGI18NAssistBuffer() override;

  const T* GetData() const { return pView; }
  bool HasData() const override { return pView != nullptr; }
  void Reset() override;

  bool IsRememberedType() const;
  bool IsCopiedInputType() const;
  bool IsInputOnlyType() const;
  bool IsInPlaceType() const;
  bool IsViewOutsideStorage() const;

  // Fills the storage that holds no text with 0xCC bytes (a debugging aid).
  void PoisonStorage();
  // Drops the view; detaches a type-6 area.
  void Invalidate();
  void ClearCharCount() { iCharCount = 0; }
  // Binds the buffer to |type| and the caller's |area| (see the .cpp for every rule); returns
  // the storage the next fill goes to. Throws "NBS8N105E" to "NBS8N110E" on misuse.
  T* Attach(int32_t type, const T* area, int32_t max_allowed_length, bool input,
            int32_t input_length);
  virtual void CopyIn(const T* area);
  // Detaches a one-time output area.
  void Finish();
  void Detach();
  // Copies a view that lies outside the storage into it ("NBS8N102E" when it does not fit and
  // |truncate| is clear).
  void CopyViewToStorage(bool truncate);
  void SetContainer(CNBGI18NContainer* container) { pContainer = container; }
  virtual void SetLengthFromInput(const T* area, int32_t length) = 0;
  // Makes room for |units|; old contents are not kept. Throws "NBS8N102E" for a caller's area
  // that is too small and "NBS8N111E" when memory runs out.
  T* Reserve(int32_t units);
  // Clears every storage (all of it when destructible), before a failure leaves the buffer.
  void WipeAll();

  const T* GetInlineStorage() const { return aInlineStorage; }
  const T* GetOwnedStorage() const { return pOwnedStorage; }
  int32_t GetOwnedSize() const { return iOwnedSize; }
  int32_t GetCapacity() const { return iCapacity; }
  T* GetStorage() { return pStorage; }
  int32_t GetExternalType() const { return iExternalType; }

 protected:
  void ZeroUnits(T* units, int32_t count, bool all);

  T* pView = nullptr;
  T* pOwnedStorage = nullptr;
  T aInlineStorage[N + 1];
  T* pStorage;
  int32_t iCapacity = N;
  int32_t iExternalType = ExternalBufferNone;
  int32_t iOwnedSize = 0;
  T* pRememberedArea = nullptr;
  int32_t iRememberedCapacity = 0;
};

// A buffer that can also be filled from the string's ICU value.
template <typename T, int N>
class CNBGI18NAssistInOutBuffer : public CNBGI18NAssistBuffer<T, N> {
 public:
  using CNBGI18NAssistBuffer<T, N>::CNBGI18NAssistBuffer;

  // The current view (copied into a caller's area first), or null when there is none.
  virtual const T* TakeCurrentView(bool truncate);
  // Converts the ICU value into the storage, growing it (or truncating into a one-time area).
  virtual void ConvertTheStringIntoTheBuffer(bool truncate);
  // One conversion pass into the storage; |out_length| is the full length needed.
  virtual void ConvertFromValue(int32_t& out_length, bool tolerate_overflow);
};

// The char views (operative code page and UTF-8): zero-terminated.
template <typename T, int N>
class CNBGI18NAssistBufferNullTerminated : public CNBGI18NAssistInOutBuffer<T, N> {
 public:
  using CNBGI18NAssistInOutBuffer<T, N>::CNBGI18NAssistInOutBuffer;

  // Length -1: the units up to and including the first zero.
  void SetLengthFromInput(const T* area, int32_t length) override;
  // Negative: the view's length without its terminator.
  void SetCharCount(int32_t count);
};

class CNBGI18NAssistBufferAscii : public CNBGI18NAssistBufferNullTerminated<char, 7> {
 public:
  using CNBGI18NAssistBufferNullTerminated::CNBGI18NAssistBufferNullTerminated;
  int32_t GetEncodingKind() const override { return kI18NEncodingLocal; }
};

class CNBGI18NAssistBufferUTF8 : public CNBGI18NAssistBufferNullTerminated<char, 7> {
 public:
  using CNBGI18NAssistBufferNullTerminated::CNBGI18NAssistBufferNullTerminated;
  int32_t GetEncodingKind() const override { return kI18NEncodingUTF8; }
};

// The char buffers the string parks its assigned text in.
using CNBGI18NCharAssistBuffer = CNBGI18NAssistBufferNullTerminated<char, 7>;

extern template class CNBGI18NAssistBuffer<char, 7>;
extern template class CNBGI18NAssistBuffer<UChar, 7>;
extern template class CNBGI18NAssistInOutBuffer<char, 7>;
extern template class CNBGI18NAssistInOutBuffer<UChar, 7>;
extern template class CNBGI18NAssistBufferNullTerminated<char, 7>;

#endif  // NIMBRAGENERIC_NIMBRAI18N_CNBGI18NASSISTBUFFER_H_
