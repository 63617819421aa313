#include "nimbrageneric/threads/CNBGStackExplorer.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <link.h>
#include <pwd.h>
#include <string.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

// What the symbol engine reports as its options: load lines, fail critical
// errors silently.
constexpr uint32_t kSymOptions = 0x210;

void CopyText(char* out, size_t capacity, const char* text, size_t len) {
  if (len >= capacity) {
    len = capacity - 1;
  }
  memcpy(out, text, len);
  out[len] = '\0';
}

void CopyText(char* out, size_t capacity, const char* text) {
  CopyText(out, capacity, text, strlen(text));
}

const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

const void* ContextPc(const ucontext_t* context) {
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(context->uc_mcontext.pc);
#else
  (void)context;
  return nullptr;
#endif
}

// Formats into a fixed buffer; longer texts are cut (the fields are already
// bounded, and a cut line is still worth writing).
__attribute__((format(printf, 3, 4))) void FormatText(char* out, size_t capacity,
                                                      const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(out, capacity, format, args);
  va_end(args);
}

// Appends `part` and ";" to the search path, within its size.
void AppendPathPart(char* path, size_t capacity, const char* part) {
  const size_t len = strlen(path);
  FormatText(path + len, capacity - len, "%.1024s;", part);
}

}  // namespace

CNBGStackExplorer::CNBGStackExplorer(uint32_t options, const char* search_path, pid_t process_id)
    : m_process_id(process_id != 0 ? process_id : getpid()), m_options(options) {
  if (search_path != nullptr) {
    m_search_path = strdup(search_path);
    m_options |= kBuildSearchPath;
  }
}

CNBGStackExplorer::~CNBGStackExplorer() { free(m_search_path); }

int CNBGStackExplorer::WalkStack(pthread_t thread, const ucontext_t* context, MemoryReader reader,
                                 void* reader_data) {
  m_reader = reader;
  m_reader_data = reader_data;
  if (!m_modules_registered) {
    PrepareSymbols();
  }
  if (!m_engine.initialized) {
    errno = ELIBACC;
    return 0;
  }
  // backtrace reads the calling thread only; there is no reading another
  // thread's or process's registers from here.
  if (m_process_id != getpid() || !pthread_equal(thread, pthread_self())) {
    errno = ESRCH;
    return 0;
  }
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  if (count <= 0) {
    ReportError("backtrace", errno, nullptr);
    return 1;
  }
  // Frame 0 is this function. From a signal handler the frames up to the
  // signal trampoline are the handler's own: start at the faulting one.
  int first = count > 1 ? 1 : 0;
  if (context != nullptr) {
    const void* pc = ContextPc(context);
    for (int i = 0; i < count; ++i) {
      if (frames[i] == pc) {
        first = i;
        break;
      }
    }
  }
  WalkFrames(frames + first, count - first);
  return 1;
}

void CNBGStackExplorer::WalkFrames(void* const* frames, int count) {
  char** symbols = backtrace_symbols(frames, count);
  FrameRecord frame;
  for (int i = 0; i < count; ++i) {
    void* pc = frames[i];
    // The caller's frame holds this frame's return address.
    void* return_address = i + 1 < count ? frames[i + 1] : nullptr;
    if (pc == return_address) {
      ReportError("StackWalk64-Endless-Callstack!", 0, pc);
      break;
    }
    if (pc != nullptr) {
      DescribeFrame(pc, symbols != nullptr ? symbols[i] : nullptr, frame);
      ReportFrame(i == 0 ? kFirstFrame : kNextFrame, frame);
    }
    if (return_address == nullptr) {
      ReportFrame(kLastFrame, frame);
      errno = 0;
      break;
    }
  }
  free(symbols);
}

void CNBGStackExplorer::DescribeFrame(void* address, const char* symbol_text,
                                      FrameRecord& out_frame) {
  out_frame.program_counter = address;
  out_frame.symbol_name[0] = '\0';
  out_frame.undecorated_name[0] = '\0';
  out_frame.complete_undecorated_name[0] = '\0';
  out_frame.offset_from_symbol = 0;
  out_frame.line_number = 0;
  out_frame.source_file[0] = '\0';  // ELF frames carry no line information here
  out_frame.module_name[0] = '\0';
  out_frame.loaded_image_name[0] = '\0';
  out_frame.module_base = 0;
  out_frame.symbol_type = "-unknown-";

  // backtrace_symbols: "image(symbol+0xoffset) [0xaddress]", where symbol,
  // offset or the parenthesis may be missing.
  if (symbol_text != nullptr) {
    const char* open = strchr(symbol_text, '(');
    const char* close = open != nullptr ? strchr(open, ')') : nullptr;
    const char* image_end = open != nullptr ? open : strstr(symbol_text, " [");
    if (image_end == nullptr) {
      image_end = symbol_text + strlen(symbol_text);
    }
    CopyText(out_frame.loaded_image_name, kTextLen, symbol_text,
             static_cast<size_t>(image_end - symbol_text));
    if (open != nullptr && close != nullptr) {
      const char* plus = static_cast<const char*>(memchr(open, '+', close - open));
      const char* name_end = plus != nullptr ? plus : close;
      CopyText(out_frame.symbol_name, kTextLen, open + 1, static_cast<size_t>(name_end - open - 1));
      if (plus != nullptr) {
        out_frame.offset_from_symbol = strtoull(plus + 1, nullptr, 16);
      }
    }
  }
  if (out_frame.symbol_name[0] == '\0') {
    ReportError("backtrace_symbols", 0, address);
  } else {
    int status = -1;
    char* demangled = abi::__cxa_demangle(out_frame.symbol_name, nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) {
      CopyText(out_frame.complete_undecorated_name, kTextLen, demangled);
      const char* args = strchr(demangled, '(');
      CopyText(out_frame.undecorated_name, kTextLen, demangled,
               args != nullptr ? static_cast<size_t>(args - demangled) : strlen(demangled));
    } else {
      CopyText(out_frame.undecorated_name, kTextLen, out_frame.symbol_name);
    }
    free(demangled);
  }

  Dl_info info{};
  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
    CopyText(out_frame.loaded_image_name, kTextLen, info.dli_fname);
    out_frame.module_base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    out_frame.symbol_type = "-exported-";
  } else {
    ReportError("dladdr", 0, address);
  }
  CopyText(out_frame.module_name, kTextLen, BaseName(out_frame.loaded_image_name));
}

int CNBGStackExplorer::PrepareSymbols() {
  if ((m_options & kBuildSearchPath) != 0) {
    BuildSearchPath();
  }
  if (!InitSymbolEngine()) {
    ReportError("Error while initializing backtrace", 0, nullptr);
    errno = ELIBACC;
    return 0;
  }
  if (EnumerateModules()) {
    m_modules_registered = true;
  }
  return 1;
}

void CNBGStackExplorer::BuildSearchPath() {
  char* path = m_engine.search_path;
  const size_t capacity = sizeof(m_engine.search_path);
  path[0] = '\0';
  if (m_search_path != nullptr) {
    AppendPathPart(path, capacity, m_search_path);
  }
  AppendPathPart(path, capacity, ".");
  char buffer[kTextLen];
  if (getcwd(buffer, sizeof(buffer)) != nullptr) {
    AppendPathPart(path, capacity, buffer);
  }
  const ssize_t len = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (len > 0) {
    buffer[len] = '\0';
    char* cut = nullptr;
    for (char* p = buffer; *p != '\0'; ++p) {
      if (*p == '/' || *p == ':' || *p == '\\') {
        cut = p;
      }
    }
    if (cut != nullptr) {
      *cut = '\0';
      if (buffer[0] != '\0') {
        AppendPathPart(path, capacity, buffer);
      }
    }
  }
  for (const char* name : {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH"}) {
    if (const char* value = getenv(name); value != nullptr) {
      AppendPathPart(path, capacity, value);
    }
  }
  if (const char* root = getenv("SYSTEMROOT"); root != nullptr) {
    AppendPathPart(path, capacity, root);
    FormatText(buffer, sizeof(buffer), "%.1000s\\system32", root);
    AppendPathPart(path, capacity, buffer);
  }
}

int CNBGStackExplorer::InitSymbolEngine() {
  // backtrace works once libgcc's unwinder is loaded; a first call loads it.
  void* probe[2];
  if (backtrace(probe, 2) <= 0) {
    return 0;
  }
  char user_name[kTextLen] = {};
  char buffer[4096];
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
    CopyText(user_name, sizeof(user_name), found->pw_name);
  }
  m_engine.initialized = true;
  ReportSymbolInit(m_engine.search_path, kSymOptions, user_name);
  return 1;
}

int CNBGStackExplorer::EnumerateModules() {
  struct Walk {
    CNBGStackExplorer* self;
    int count;
  } walk{this, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* w = static_cast<Walk*>(data);
        uintptr_t low = UINTPTR_MAX;
        uintptr_t high = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type == PT_LOAD) {
            low = header.p_vaddr < low ? header.p_vaddr : low;
            high = header.p_vaddr + header.p_memsz > high ? header.p_vaddr + header.p_memsz : high;
          }
        }
        if (low == UINTPTR_MAX) {
          return 0;
        }
        char image[kTextLen];
        const char* name = info->dlpi_name;
        if (name == nullptr || name[0] == '\0') {
          // The program itself.
          const ssize_t len = readlink("/proc/self/exe", image, sizeof(image) - 1);
          image[len > 0 ? len : 0] = '\0';
          name = image;
        }
        w->self->RegisterModule(name, BaseName(name), info->dlpi_addr + low,
                                static_cast<uint32_t>(high - low));
        ++w->count;
        return 0;
      },
      &walk);
  return walk.count > 0 ? 1 : 0;
}

void CNBGStackExplorer::RegisterModule(const char* image_path, const char* module_name,
                                       uint64_t base, uint32_t size) {
  // Symbols come from each module's dynamic symbol table.
  ReportModuleLoaded(image_path, module_name, base, size, 0, "-exported-", image_path, 0);
}

int CNBGStackExplorer::ReadTargetMemory(const void* address, void* buffer, size_t size,
                                        size_t* out_count) {
  if (m_reader != nullptr) {
    return m_reader(m_reader_data, address, buffer, size, out_count);
  }
  iovec local{buffer, size};
  iovec remote{const_cast<void*>(address), size};
  const ssize_t count = process_vm_readv(m_process_id, &local, 1, &remote, 1, 0);
  if (out_count != nullptr) {
    *out_count = count > 0 ? static_cast<size_t>(count) : 0;
  }
  return count == static_cast<ssize_t>(size) ? 1 : 0;
}

void CNBGStackExplorer::ReportSymbolInit(const char* search_path, uint32_t sym_options,
                                         const char* user_name) {
  char text[kTextLen];
  FormatText(text, sizeof(text),
             "SymInit: Symbol-SearchPath: '%s', symOptions: %d, UserName: '%s'\n", search_path,
             static_cast<int>(sym_options), user_name);
  WriteOutput(text);
  utsname os{};
  if (uname(&os) == 0) {
    int major = 0, minor = 0, build = 0;
    sscanf(os.release, "%d.%d.%d", &major, &minor, &build);
    FormatText(text, sizeof(text), "OS-Version: %d.%d.%d (%s) 0x%x-0x%x\n", major, minor, build,
               os.version, 0u, 0u);
    WriteOutput(text);
  }
}

void CNBGStackExplorer::ReportModuleLoaded(const char* image_path, const char* module_name,
                                           uint64_t base, uint32_t size, int result,
                                           const char* symbol_type, const char* pdb_name,
                                           uint64_t file_version) {
  char text[kTextLen];
  const void* base_address = reinterpret_cast<const void*>(static_cast<uintptr_t>(base));
  if (file_version != 0) {
    FormatText(text, sizeof(text),
               "%s:%s (%p), size: %d (result: %d), SymType: '%s', PDB: '%s', fileVersion: "
               "%d.%d.%d.%d\n",
               image_path, module_name, base_address, static_cast<int>(size), result, symbol_type,
               pdb_name, static_cast<int>((file_version >> 48) & 0xFFFF),
               static_cast<int>((file_version >> 32) & 0xFFFF),
               static_cast<int>((file_version >> 16) & 0xFFFF),
               static_cast<int>(file_version & 0xFFFF));
  } else {
    FormatText(text, sizeof(text), "%s:%s (%p), size: %d (result: %d), SymType: '%s', PDB: '%s'\n",
               image_path, module_name, base_address, static_cast<int>(size), result, symbol_type,
               pdb_name);
  }
  WriteOutput(text);
}

void CNBGStackExplorer::ReportFrame(FrameKind kind, const FrameRecord& frame) {
  if (kind == kLastFrame || frame.program_counter == nullptr) {
    return;
  }
  const char* name = frame.complete_undecorated_name[0] != '\0' ? frame.complete_undecorated_name
                     : frame.undecorated_name[0] != '\0'        ? frame.undecorated_name
                     : frame.symbol_name[0] != '\0'             ? frame.symbol_name
                                                                : "(function-name not available)";
  char text[kTextLen];
  if (frame.source_file[0] != '\0') {
    FormatText(text, sizeof(text), "%s (%d): %s\n", frame.source_file, frame.line_number, name);
  } else {
    FormatText(text, sizeof(text), "%p (%s): %s: %s\n", frame.program_counter,
               frame.module_name[0] != '\0' ? frame.module_name : "(module-name not available)",
               "(filename not available)", name);
  }
  WriteOutput(text);
}

void CNBGStackExplorer::ReportError(const char* what, int error, const void* address) {
  char text[kTextLen];
  FormatText(text, sizeof(text), "ERROR: %s, GetLastError: %d (Address: %p)\n", what, error,
             address);
  WriteOutput(text);
}

void CNBGStackExplorer::WriteOutput(const char* text) {
  const size_t len = strlen(text);
  ssize_t ignored = write(STDERR_FILENO, text, len);
  (void)ignored;
}
