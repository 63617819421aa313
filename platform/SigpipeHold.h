// SigpipeHold: holds SIGPIPE back in the calling thread for its lifetime. A library that writes
// a socket with write(2) (OpenSSL does) makes a peer that hung up fail the call instead of
// ending the process; a SIGPIPE the held calls raised is taken away before the thread's mask is
// restored, one that was pending before stays.
//
//   { const SigpipeHold hold; SSL_write(ssl, data, size); }
#ifndef PLATFORM_SIGPIPEHOLD_H_
#define PLATFORM_SIGPIPEHOLD_H_

#include <pthread.h>
#include <signal.h>

#include <ctime>

class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    held_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    was_pending_ = held_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;
  ~SigpipeHold() {
    if (!held_) {
      return;
    }
    sigset_t pending;
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec none{0, 0};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool held_ = false;
  bool was_pending_ = false;
};

#endif  // PLATFORM_SIGPIPEHOLD_H_
