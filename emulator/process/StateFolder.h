// StateFolder: where the emulator keeps its state (its key and certificate now; safes, files,
// users and logs as services arrive). A folder it is given is used as it is (created when
// missing) and kept; without one it makes a temporary folder (mode 0700) and removes it with
// everything in it when the object goes.
#ifndef EMULATOR_STATEFOLDER_H_
#define EMULATOR_STATEFOLDER_H_

#include <string>

class StateFolder {
 public:
  StateFolder() = default;
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;
  ~StateFolder();

  // |path| empty: a new temporary folder. False with the reason in |out_why|.
  bool Open(const std::string& path, std::string* out_why);
  const std::string& path() const { return path_; }
  bool is_temporary() const { return temporary_; }

 private:
  std::string path_;
  bool temporary_ = false;
};

#endif  // EMULATOR_STATEFOLDER_H_
