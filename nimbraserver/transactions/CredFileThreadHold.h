// CredFileThreadHold: the credential file that a password change of the calling thread holds
// under its exclusive lock, for as long as the change runs.
//
// While the change waits for the vault it may run, on the same thread, what a lost connection
// calls for: the recovery relogon from the file and the unlock of the user with its passwords.
// Those run on a manager of their own, so they cannot know from the changing manager that the
// lock is taken; they find the hold here instead, read the file as the change left it (both of
// its passwords are written before the vault is asked) without waiting for a lock that their
// own thread keeps, and leave writing the file to the change. A relogon or an unlock under the
// hold notes which of the file's passwords the vault took, which tells the change what the vault
// holds when its own answer was lost.
//
//   CredFileThreadHold hold(path);            // the change, once its lock is taken
//   ... CredFileThreadHold::Find(path) ...    // the relogon on the same thread: not null
#ifndef NIMBRASERVER_TRANSACTIONS_CREDFILETHREADHOLD_H_
#define NIMBRASERVER_TRANSACTIONS_CREDFILETHREADHOLD_H_

#include "nimbrageneric/strings/CNBGWinFSFileName.h"

class CredFileThreadHold {
 public:
  explicit CredFileThreadHold(const CNBGWinFSFileName& path) : path_(path), outer_(Top()) {
    Top() = this;
  }
  ~CredFileThreadHold() { Top() = outer_; }
  CredFileThreadHold(const CredFileThreadHold&) = delete;
  CredFileThreadHold& operator=(const CredFileThreadHold&) = delete;

  // The calling thread's hold of |path|, or null.
  static CredFileThreadHold* Find(const CNBGWinFSFileName& path) {
    for (CredFileThreadHold* hold = Top(); hold != nullptr; hold = hold->outer_) {
      if (hold->path_.Equals(path)) {
        return hold;
      }
    }
    return nullptr;
  }

  // A logon (or an unlock) under the hold succeeded, with the file's new password or with its
  // current one.
  void NoteLogon(bool with_new_password) {
    logged_on_ = true;
    with_new_password_ = with_new_password;
  }
  // The last logon under the hold since ForgetLogons succeeded with the file's new password:
  // the vault has it.
  bool VaultTookNewPassword() const { return logged_on_ && with_new_password_; }
  // Before the file gets another new password: a logon noted so far was with an older one.
  void ForgetLogons() { logged_on_ = with_new_password_ = false; }

 private:
  static CredFileThreadHold*& Top() {
    thread_local CredFileThreadHold* top = nullptr;
    return top;
  }

  CNBGWinFSFileName path_;
  CredFileThreadHold* outer_;
  bool logged_on_ = false;
  bool with_new_password_ = false;
};

#endif  // NIMBRASERVER_TRANSACTIONS_CREDFILETHREADHOLD_H_
