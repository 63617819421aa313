// CNBGTLSData<T>: one value of T per thread, created on the thread's first Get.
//
//   // Process-wide slot: a function-local static, so no other static depends on its order.
//   CNBGTLSData<MyState>& Slot() {
//     static CNBGTLSData<MyState>* slot = new CNBGTLSData<MyState>();  // never destroyed
//     return *slot;
//   }
//   MyState* state = Slot().Get();  // this thread's value, made with new MyState() on first use
//
// The pointer form CNBGTLSData<void*> (and any T*) gives each thread a cell holding nullptr.
// Each object owns its own operating-system slot, so two objects of one form never share
// values. A thread's value is deleted when the thread ends; the destructor deletes the calling
// thread's value and frees the slot (values still held by other threads then leak, as they must:
// their threads may still be using them). Slots that live until the process ends should be
// leaked as above, so that code running in late static destructors can still use them.
//
// Get does not lock: each thread reads and writes only its own slot.
#ifndef NIMBRAGENERIC_CNBGTLSDATA_H_
#define NIMBRAGENERIC_CNBGTLSDATA_H_

#include <pthread.h>

template <typename T>
class CNBGTLSData {
 public:
  // Allocates the slot. Throws the plain text "No more TLS available" (a const char*) when the
  // system has no slot left.
  CNBGTLSData() {
    if (pthread_key_create(&key_, &DeleteValue) != 0) {
      throw "No more TLS available";
    }
  }
  CNBGTLSData(const CNBGTLSData&) = delete;
  CNBGTLSData& operator=(const CNBGTLSData&) = delete;

  virtual ~CNBGTLSData() {
    DeleteValue(pthread_getspecific(key_));
    pthread_key_delete(key_);
  }

  // The calling thread's value; valid until the thread ends or this slot is destroyed. The
  // first call on a thread creates it (std::bad_alloc when memory fails; the slot stays empty).
  T* Get() {
    void* cell = pthread_getspecific(key_);
    if (cell == nullptr) {
      T* value = new T();
      if (pthread_setspecific(key_, value) != 0) {
        delete value;
        throw "No more TLS available";
      }
      return value;
    }
    return static_cast<T*>(cell);
  }

  // The calling thread's value when it exists already, else nullptr; never creates one.
  T* Peek() const { return static_cast<T*>(pthread_getspecific(key_)); }

 private:
  static void DeleteValue(void* cell) { delete static_cast<T*>(cell); }

  pthread_key_t key_;
};

#endif  // NIMBRAGENERIC_CNBGTLSDATA_H_
