// NBVOutputFieldTypeArray<T, N, MinVersion>: the abstract layer of the reply fields that hold N
// elements of T in the field itself (the numeric arrays, NBVOutputFieldBaseTypeArray.h, and
// the character arrays, NBVOutputFieldCharArray.h). It owns the storage and gives element
// access; the kinds add the wire forms.
//
//   NBVOutputFieldBaseTypeArray<uint16_t, 4, VERSION_3_50> version;
//   uint16_t part = 12;
//   version.SetElement(&part, 0);
//   *version.GetElement(3);          // 0: elements start at zero
//   version.GetCount();              // 4
//   version.GetSizeInBytes();        // 8
//
// Indexes are the caller's to keep below N (checked only by assert).
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDTYPEARRAY_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDTYPEARRAY_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldVersion.h"

template <typename T, size_t N, const BINVERSIONINFO& MinVersion>
class NBVOutputFieldTypeArray : public NBVOutputFieldVersion<MinVersion> {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "arrays hold integers");
  static_assert(N > 0, "an array field holds at least one element");
  // Keeps N * sizeof(T) and the sizes derived from it far from any overflow.
  static_assert(N <= (1u << 20), "array fields are at most a megabyte");

 public:
  using ElementType = T;
  static constexpr size_t kCount = N;
  static constexpr uint64_t kSizeInBytes = static_cast<uint64_t>(N) * sizeof(T);

  NBVOutputFieldTypeArray() : NBVOutputFieldVersion<MinVersion>(elements_, kSizeInBytes) {}

  // The address of element |index|.
  virtual T* GetElement(uint32_t index) {
    assert(index < N);
    return &elements_[index];
  }
  virtual uint32_t GetCount() const { return static_cast<uint32_t>(N); }
  virtual uint64_t GetSizeInBytes() const { return kSizeInBytes; }
  // Element |index| = *|value|; returns the stored element's address.
  virtual T* SetElement(const T* value, uint32_t index) {
    assert(index < N);
    elements_[index] = *value;
    return &elements_[index];
  }

  // Clears the source mark and sets every element to zero.
  void Reset() override {
    this->ClearSource();
    for (T& element : elements_) {
      element = T{};
    }
  }

  // True when |other| is an array of the same kind whose N elements are equal to these.
  bool IsEqual(const NBVOutputFieldBase& other) const override {
    const auto* same = dynamic_cast<const NBVOutputFieldTypeArray*>(&other);
    if (same == nullptr) {
      return false;
    }
    for (size_t i = 0; i < N; ++i) {
      if (elements_[i] != same->elements_[i]) {
        return false;
      }
    }
    return true;
  }

 protected:
  T* Elements() { return elements_; }
  const T* Elements() const { return elements_; }

 private:
  T elements_[N] = {};
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDTYPEARRAY_H_
