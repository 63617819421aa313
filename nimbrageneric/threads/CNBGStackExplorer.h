// CNBGStackExplorer: writes the call stack of the calling thread, and every
// loaded module, as text lines through an overridable WriteOutput. Frames come
// from glibc's backtrace/backtrace_symbols; modules from dl_iterate_phdr.
//
//   class LogExplorer : public CNBGStackExplorer {
//    protected:
//     void WriteOutput(const char* text) override { Log(64, "WALKERINFO: %s", text); }
//   };
//   LogExplorer explorer(63, nullptr, 0);
//   explorer.WalkStack(pthread_self(), exception->context);
//
// From a signal handler, pass the handler's context: the walk then starts at
// the faulting frame instead of inside the handler. Only the calling thread's
// stack can be walked. A walk never throws. backtrace_symbols allocates, so a
// crash that broke the heap may lose its frame names; the crash line
// (nbos_report_crash) does not depend on it.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

class CNBGStackExplorer {
 public:
  // Options.
  static constexpr uint32_t kReadFileVersion = 0x08;  // no file versions on Linux
  static constexpr uint32_t kBuildSearchPath = 0x10;
  static constexpr int kMaxFrames = 256;
  static constexpr size_t kTextLen = 1024;

  enum FrameKind { kFirstFrame, kNextFrame, kLastFrame };

  struct FrameRecord {
    const void* program_counter = nullptr;
    char symbol_name[kTextLen] = {};
    char undecorated_name[kTextLen] = {};           // name only
    char complete_undecorated_name[kTextLen] = {};  // with the argument list
    uint64_t offset_from_symbol = 0;
    int line_number = 0;
    char source_file[kTextLen] = {};  // empty: no line information
    char module_name[kTextLen] = {};
    char loaded_image_name[kTextLen] = {};
    uint64_t module_base = 0;
    const char* symbol_type = "-unknown-";
  };

  // Reads `size` bytes at `address` of the walked process; 1 on success.
  using MemoryReader = int (*)(void* reader_data, const void* address, void* buffer, size_t size,
                               size_t* out_count);

  // `process_id` 0 means this process; only this process can be walked.
  CNBGStackExplorer(uint32_t options, const char* search_path, pid_t process_id);
  virtual ~CNBGStackExplorer();
  CNBGStackExplorer(const CNBGStackExplorer&) = delete;
  CNBGStackExplorer& operator=(const CNBGStackExplorer&) = delete;

  // Writes the stack of `thread` (the calling thread; any other thread is
  // reported as an error). 1 once the walk ran, 0 when it could not.
  int WalkStack(pthread_t thread, const ucontext_t* context = nullptr,
                MemoryReader reader = nullptr, void* reader_data = nullptr);

  // The search path built by the last walk (empty before).
  const char* SearchPath() const { return m_engine.search_path; }

 protected:
  virtual void ReportSymbolInit(const char* search_path, uint32_t sym_options,
                                const char* user_name);
  // `file_version` 0: unknown, the version part is left out.
  virtual void ReportModuleLoaded(const char* image_path, const char* module_name, uint64_t base,
                                  uint32_t size, int result, const char* symbol_type,
                                  const char* pdb_name, uint64_t file_version);
  virtual void ReportFrame(FrameKind kind, const FrameRecord& frame);
  virtual void ReportError(const char* what, int error, const void* address);
  // The base writes to standard error.
  virtual void WriteOutput(const char* text);

  // Reports the frames of a captured stack, innermost first; stops at a frame
  // whose address repeats the next one's (an endless stack).
  void WalkFrames(void* const* frames, int count);
  // Reads memory of the walked process through the walk's reader, else from
  // this process (process_vm_readv, so a bad address fails instead of
  // faulting). 1 on success.
  int ReadTargetMemory(const void* address, void* buffer, size_t size, size_t* out_count);

 private:
  struct SymbolEngine {
    bool initialized = false;
    char search_path[4096] = {};
  };

  int PrepareSymbols();
  void BuildSearchPath();
  int InitSymbolEngine();
  int EnumerateModules();
  void RegisterModule(const char* image_path, const char* module_name, uint64_t base,
                      uint32_t size);
  void DescribeFrame(void* address, const char* symbol_text, FrameRecord& out_frame);

  SymbolEngine m_engine;
  pid_t m_process_id;
  bool m_modules_registered = false;
  char* m_search_path = nullptr;
  uint32_t m_options;
  MemoryReader m_reader = nullptr;
  void* m_reader_data = nullptr;
};
