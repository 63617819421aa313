#include "nimbrageneric/nimbrai18n/CNBGI18NAssistBuffer.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NContainer.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NIcuConvertersPool.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/nimbrai18n/UTF8Boundary.h"

namespace {

constexpr const char* kI18NThrower = "class CNBGI18NAssistBuffer";

std::atomic<CNBGI18NAssistBufferBase::ReleaseObserver> g_releaseObserver{nullptr};

// Closes the pool's converter on every way out of a conversion.
class ConverterHold {
 public:
  ConverterHold(int32_t kind, bool strict_to_unicode)
      : converter_(CNBGI18NIcuConvertersPool::GetInstance()->GetConverter(
            kind, nullptr, strict_to_unicode, false)) {}
  ~ConverterHold() { CNBGI18NIcuConvertersPool::GetInstance()->ReleaseConverter(converter_); }
  ConverterHold(const ConverterHold&) = delete;
  ConverterHold& operator=(const ConverterHold&) = delete;
  UConverter* Get() const { return converter_->Get(); }

 private:
  CNBGI18NIcuConverter* converter_;
};

}  // namespace

// --- CNBGI18NAssistBufferBase ---

void CNBGI18NAssistBufferBase::SetReleaseObserver(ReleaseObserver observer) {
  g_releaseObserver.store(observer);
}

void CNBGI18NAssistBufferBase::NotifyRelease(const void* storage, size_t bytes) {
  ReleaseObserver observer = g_releaseObserver.load();
  if (observer != nullptr && storage != nullptr) {
    observer(storage, bytes);
  }
}

void CNBGI18NAssistBufferBase::Reset() {
  iCharCount = 0;
  iLength = 0;
}

bool CNBGI18NAssistBufferBase::IsDestructible() const {
  return pContainer != nullptr && pContainer->IsDestructible();
}

void CNBGI18NAssistBufferBase::RequireContainer() const {
  if (pContainer == nullptr) {
    NBG_I18N_THROW(CNBGI18NAssistBufferAssertionException, "NBS8N103E");
  }
}

icu::UnicodeString& CNBGI18NAssistBufferBase::GetValue() {
  RequireContainer();
  return pContainer->GetValue();
}

void CNBGI18NAssistBufferBase::ResetStatus() {
  RequireContainer();
  pContainer->LastIcuError() = U_ZERO_ERROR;
}

UErrorCode* CNBGI18NAssistBufferBase::GetStatusPointer() {
  RequireContainer();
  return &pContainer->LastIcuError();
}

int32_t CNBGI18NAssistBufferBase::GetStatus() const {
  RequireContainer();
  return pContainer->LastIcuError();
}

bool CNBGI18NAssistBufferBase::IsFailure() const { return GetStatus() > U_ZERO_ERROR; }

bool CNBGI18NAssistBufferBase::IsFailureOtherThan(int32_t code) const {
  int32_t status = GetStatus();
  return status > U_ZERO_ERROR && status != code;
}

// --- CNBGI18NAssistBuffer<T, N> ---

template <typename T, int N>
CNBGI18NAssistBuffer<T, N>::CNBGI18NAssistBuffer(CNBGI18NContainer* container)
    : CNBGI18NAssistBufferBase(container), pStorage(aInlineStorage) {
  std::fill(aInlineStorage, aInlineStorage + N + 1, T(0));
}

template <typename T, int N>
CNBGI18NAssistBuffer<T, N>::~CNBGI18NAssistBuffer() {
  if (IsDestructible()) {
    ZeroUnits(aInlineStorage, N + 1, true);
    ZeroUnits(pOwnedStorage, iOwnedSize, true);
  }
  NotifyRelease(pOwnedStorage, static_cast<size_t>(iOwnedSize) * sizeof(T));
  delete[] pOwnedStorage;
}

template <typename T, int N>
void CNBGI18NAssistBuffer<T, N>::ZeroUnits(T* units, int32_t count, bool all) {
  if (units == nullptr || count <= 0) {
    return;
  }
  if (all) {
    // volatile stores: the compiler must not drop a wipe of storage about to be freed.
    volatile T* out = units;
    for (int32_t i = 0; i < count; ++i) {
      out[i] = T(0);
    }
  } else {
    units[0] = T(0);
  }
}

template <typename T, int N>
void CNBGI18NAssistBuffer<T, N>::Reset() {
  if (iExternalType == ReadWriteReusableExternalBuffer) {
    WipeAll();
  }
  Detach();
  pView = nullptr;
  CNBGI18NAssistBufferBase::Reset();
  bool all = IsDestructible();
  ZeroUnits(aInlineStorage, N + 1, all);
  ZeroUnits(pOwnedStorage, iOwnedSize, all);
}

template <typename T, int N>
bool CNBGI18NAssistBuffer<T, N>::IsRememberedType() const {
  return iExternalType == ReadOnlyReusableExternalBuffer ||
         iExternalType == ReadWriteReusableExternalBuffer;
}

template <typename T, int N>
bool CNBGI18NAssistBuffer<T, N>::IsCopiedInputType() const {
  return iExternalType == ConstLiteralInputExternalBuffer ||
         iExternalType == OneTimeInputExternalBuffer || iExternalType == CopiedInputExternalBuffer;
}

template <typename T, int N>
bool CNBGI18NAssistBuffer<T, N>::IsInputOnlyType() const {
  return IsCopiedInputType() || iExternalType == ReadOnlyReusableExternalBuffer;
}

template <typename T, int N>
bool CNBGI18NAssistBuffer<T, N>::IsInPlaceType() const {
  return iExternalType == OneTimeOutputExternalBuffer ||
         iExternalType == ReadOnlyReusableExternalBuffer ||
         iExternalType == ReadWriteReusableExternalBuffer;
}

template <typename T, int N>
bool CNBGI18NAssistBuffer<T, N>::IsViewOutsideStorage() const {
  return pView != nullptr && pView != pStorage;
}

template <typename T, int N>
void CNBGI18NAssistBuffer<T, N>::PoisonStorage() {
  if (pView != nullptr || iExternalType != ExternalBufferNone) {
    return;
  }
  std::memset(static_cast<void*>(pStorage), 0xCC, static_cast<size_t>(iCapacity) * sizeof(T));
  pStorage[0] = T(0);
}

template <typename T, int N>
void CNBGI18NAssistBuffer<T, N>::Invalidate() {
  pView = nullptr;
  if (iExternalType == ReadOnlyReusableExternalBuffer) {
    Detach();
  }
}

template <typename T, int N>
T* CNBGI18NAssistBuffer<T, N>::Attach(int32_t type, const T* area, int32_t max_allowed_length,
                                      bool input, int32_t input_length) {
  if (type == ExternalBufferNone) {
    NBG_I18N_THROW(CNBGI18NAssistBufferWrongUsageException, "NBS8N105E");
  }
  if (type == InternalBuffer && area != nullptr) {
    NBG_I18N_THROW(CNBGI18NAssistBufferWrongUsageException, "NBS8N106E");
  }
  if (input && type == OneTimeOutputExternalBuffer) {
    NBG_I18N_THROW(CNBGI18NAssistBufferWrongUsageException, "NBS8N109E");
  }
  if (!input && (type == ConstLiteralInputExternalBuffer || type == OneTimeInputExternalBuffer ||
                 type == CopiedInputExternalBuffer || type == ReadOnlyReusableExternalBuffer)) {
    NBG_I18N_THROW(CNBGI18NAssistBufferWrongUsageException, "NBS8N110E");
  }
  if (area == nullptr) {
    return pStorage;
  }
  if (area == pRememberedArea && pRememberedArea != nullptr) {
    if (max_allowed_length != iRememberedCapacity) {
      NBG_I18N_THROW(CNBGI18NAssistBufferWrongUsageException, "NBS8N108E", max_allowed_length,
                     iRememberedCapacity);
    }
    return pStorage;
  }
  bool copies = type == ConstLiteralInputExternalBuffer || type == OneTimeInputExternalBuffer ||
                type == CopiedInputExternalBuffer;
  if (!copies && max_allowed_length < 0) {
    NBG_I18N_THROW(CNBGI18NAssistBufferWrongUsageException, "NBS8N107E");
  }
  if (IsRememberedType()) {
    // Another area was remembered: it is given up before the new one is taken.
    Detach();
  }
  iExternalType = type;
  if (copies) {
    SetLengthFromInput(area, input_length);
    Reserve(iLength);
    CopyIn(area);
    pView = pStorage;
  } else {
    // The in-place types write into the caller's area only when it is not input-only.
    pStorage = const_cast<T*>(area);
    iCapacity = max_allowed_length;
    if (input) {
      pView = pStorage;
      SetLengthFromInput(area, input_length);
    }
    if (IsRememberedType()) {
      pRememberedArea = pStorage;
      iRememberedCapacity = iCapacity;
    }
  }
  return pStorage;
}

template <typename T, int N>
void CNBGI18NAssistBuffer<T, N>::CopyIn(const T* area) {
  std::memcpy(static_cast<void*>(pStorage), area, static_cast<size_t>(iLength) * sizeof(T));
}

template <typename T, int N>
void CNBGI18NAssistBuffer<T, N>::Finish() {
  if (iExternalType == OneTimeOutputExternalBuffer) {
    Detach();
  }
}

template <typename T, int N>
void CNBGI18NAssistBuffer<T, N>::Detach() {
  iExternalType = ExternalBufferNone;
  pRememberedArea = nullptr;
  iRememberedCapacity = 0;
  pStorage = pOwnedStorage != nullptr ? pOwnedStorage : aInlineStorage;
  iCapacity = pOwnedStorage != nullptr ? iOwnedSize : N;
  if (pView != nullptr && pView != pStorage) {
    pView = nullptr;
  }
}

template <typename T, int N>
void CNBGI18NAssistBuffer<T, N>::CopyViewToStorage(bool truncate) {
  if (!IsViewOutsideStorage()) {
    return;
  }
  size_t unit = sizeof(T);
  if (iCapacity >= iLength) {
    std::memcpy(static_cast<void*>(pStorage), pView, static_cast<size_t>(iLength) * unit);
    return;
  }
  if (truncate && iCapacity > 0) {
    int32_t keep = iCapacity - 1;
    if constexpr (std::is_same_v<T, char>) {
      if (GetEncodingKind() == kI18NEncodingUTF8 ||
          (GetEncodingKind() == kI18NEncodingLocal && SNBGI18NGlobal::IsOperativeUTF8())) {
        keep = NBGUTF8CutPoint(pView, keep, iLength);
      }
    }
    std::memcpy(static_cast<void*>(pStorage), pView, static_cast<size_t>(keep) * unit);
    pStorage[keep] = T(0);
    return;
  }
  ZeroUnits(pStorage, iCapacity, IsDestructible());
  NBG_I18N_THROW(CNBGI18NAssistBufferOverflowException, "NBS8N102E", iCapacity, iLength);
}

template <typename T, int N>
T* CNBGI18NAssistBuffer<T, N>::Reserve(int32_t units) {
  if (IsInPlaceType()) {
    if (iCapacity < units) {
      WipeAll();
      NBG_I18N_THROW(CNBGI18NAssistBufferOverflowException, "NBS8N102E", iCapacity, units);
    }
    return pStorage;
  }
  if (iCapacity >= units) {
    return pStorage;
  }
  if (pView != nullptr && pView == pOwnedStorage) {
    pView = nullptr;
  }
  pStorage = aInlineStorage;
  iCapacity = N;
  ZeroUnits(pOwnedStorage, iOwnedSize, IsDestructible());
  NotifyRelease(pOwnedStorage, static_cast<size_t>(iOwnedSize) * sizeof(T));
  delete[] pOwnedStorage;
  pOwnedStorage = nullptr;
  iOwnedSize = 0;
  int32_t size = std::max(units, static_cast<int32_t>(static_cast<float>(units) * 1.1f));
  pOwnedStorage = new (std::nothrow) T[static_cast<size_t>(size)];
  if (pOwnedStorage == nullptr) {
    NBG_I18N_THROW(CNBGI18NAssertionException, "NBS8N111E",
                   static_cast<int32_t>(static_cast<size_t>(size) * sizeof(T)));
  }
  pStorage = pOwnedStorage;
  iCapacity = iOwnedSize = size;
  return pStorage;
}

template <typename T, int N>
void CNBGI18NAssistBuffer<T, N>::WipeAll() {
  bool all = IsDestructible();
  ZeroUnits(aInlineStorage, N + 1, all);
  ZeroUnits(pOwnedStorage, iOwnedSize, all);
  // A caller's input-only area is read-only memory of the caller: it is never written.
  if (!IsInputOnlyType()) {
    ZeroUnits(pStorage, iCapacity, all);
    ZeroUnits(pRememberedArea, iRememberedCapacity, all);
  }
  pView = nullptr;
  iCharCount = 0;
}

// --- CNBGI18NAssistInOutBuffer<T, N> ---

template <typename T, int N>
const T* CNBGI18NAssistInOutBuffer<T, N>::TakeCurrentView(bool truncate) {
  this->CopyViewToStorage(truncate);
  return this->pView;
}

template <typename T, int N>
void CNBGI18NAssistInOutBuffer<T, N>::ConvertFromValue(int32_t& out_length,
                                                       bool tolerate_overflow) {
  if constexpr (std::is_same_v<T, char>) {
    this->iCharCount = 0;
    icu::UnicodeString& value = this->GetValue();
    const UChar* chars = value.getBuffer();
    int32_t length = value.length();
    this->ResetStatus();
    UErrorCode* status = this->GetStatusPointer();
    int32_t kind = this->GetEncodingKind();
    if (kind == kI18NEncodingUTF8 ||
        (kind == kI18NEncodingLocal && SNBGI18NGlobal::IsOperativeUTF8())) {
      // ICU's direct UTF-8 routine: same result as a UTF-8 converter with "?" as substitute.
      u_strToUTF8WithSub(this->pStorage, this->iCapacity, &out_length, chars, length, '?', nullptr,
                         status);
    } else {
      ConverterHold converter(kind, false);
      out_length =
          ucnv_fromUChars(converter.Get(), this->pStorage, this->iCapacity, chars, length, status);
    }
    this->iCharCount = out_length;
    if (U_FAILURE(*status) && !(tolerate_overflow && *status == U_BUFFER_OVERFLOW_ERROR)) {
      int32_t code = *status;
      this->WipeAll();
      NBG_I18N_THROW(CNBGI18NIcuException, "NBS8N201E",
                     CNBGI18NIcuConvertersPool::GetEncodingName(kind), code,
                     u_errorName(static_cast<UErrorCode>(code)));
    }
  } else {
    (void)out_length;
    (void)tolerate_overflow;
    NBG_I18N_THROW(CNBGI18NAssistBufferAssertionException, "NBS8N104E");
  }
}

template <typename T, int N>
void CNBGI18NAssistInOutBuffer<T, N>::ConvertTheStringIntoTheBuffer(bool truncate) {
  int32_t length = 0;
  ConvertFromValue(length, true);
  if (length < this->iCapacity) {
    this->pStorage[length] = T(0);
  } else if (truncate && this->iExternalType == OneTimeOutputExternalBuffer &&
             this->iCapacity > 0) {
    length = this->iCapacity - 1;
    if constexpr (std::is_same_v<T, char>) {
      int32_t kind = this->GetEncodingKind();
      if (kind == kI18NEncodingUTF8 ||
          (kind == kI18NEncodingLocal && SNBGI18NGlobal::IsOperativeUTF8())) {
        // Texts cut to a byte count are cut at a character boundary.
        length = NBGUTF8CutPoint(this->pStorage, length);
      }
    }
    this->pStorage[length] = T(0);
  } else {
    this->Reserve(length + 1);
    ConvertFromValue(length, false);
    if (length >= this->iCapacity) {
      NBG_I18N_THROW(CNBGI18NAssertionException, "NBS8N102E", this->iCapacity, length);
    }
    this->pStorage[length] = T(0);
  }
  this->iCharCount = length;
  this->iLength = length + 1;
  this->pView = this->pStorage;
}

// --- CNBGI18NAssistBufferNullTerminated<T, N> ---

template <typename T, int N>
void CNBGI18NAssistBufferNullTerminated<T, N>::SetLengthFromInput(const T* area, int32_t length) {
  if (length == -1) {
    int32_t count = 0;
    while (area[count] != T(0)) {
      ++count;
    }
    this->iLength = count + 1;
  } else {
    this->iLength = length;
  }
}

template <typename T, int N>
void CNBGI18NAssistBufferNullTerminated<T, N>::SetCharCount(int32_t count) {
  if (this->pView == nullptr) {
    return;
  }
  if (count >= 0) {
    this->iCharCount = count;
  } else if (this->iLength > 0) {
    this->iCharCount = this->iLength - 1;
  }
}

template class CNBGI18NAssistBuffer<char, 7>;
template class CNBGI18NAssistBuffer<UChar, 7>;
template class CNBGI18NAssistInOutBuffer<char, 7>;
template class CNBGI18NAssistInOutBuffer<UChar, 7>;
template class CNBGI18NAssistBufferNullTerminated<char, 7>;
