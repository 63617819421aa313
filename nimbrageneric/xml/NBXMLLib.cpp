#include "nimbrageneric/xml/NBXMLLib.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>

#include "nimbrageneric/xml/NBXMLSupport.h"

namespace {

// The start that the first parser made, and its stop: NBXMLLibEnsureStarted and
// NBXMLLibEndIfStarted only.
std::mutex g_first_use_lock;
bool g_started_on_first_use = false;  // guarded by g_first_use_lock
std::atomic<bool> g_first_use_done{false};

// The loaded module's entry points; set once, never unset (the module stays loaded).
std::mutex g_module_lock;
std::string g_module_path;  // guarded by g_module_lock; empty: the default
std::atomic<const NBXMLEntryPoints*> g_entry_points{nullptr};

// The folder (with its final "/") of the program or module that holds this code.
std::string OwnFolder() {
  Dl_info info{};
  link_map* map = nullptr;
  std::string path;
  if (dladdr1(reinterpret_cast<void*>(&NBXMLSetModulePath), &info,
              reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] == '/') {
    path = map->l_name;
  } else {
    // The program itself (whose map has no name), by its real path.
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      path.assign(exe, static_cast<size_t>(n));
    }
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

namespace nbxml {

const NBXMLEntryPoints& Api(const char* class_name) {
  const NBXMLEntryPoints* loaded = g_entry_points.load(std::memory_order_acquire);
  if (loaded != nullptr) {
    return *loaded;
  }
  std::lock_guard<std::mutex> hold(g_module_lock);
  loaded = g_entry_points.load(std::memory_order_relaxed);
  if (loaded != nullptr) {
    return *loaded;
  }
  const std::string path =
      g_module_path.empty() ? OwnFolder() + NB_XML_MODULE_FILE : g_module_path;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    NBXML_RAISE(class_name, kNBXMLErrNoModule, 0,
                why != nullptr ? why : (path + " cannot be loaded").c_str());
  }
  using Table = const NBXMLEntryPoints* (*)();
  const auto table = reinterpret_cast<Table>(dlsym(handle, kNBXMLModuleEntryPointsSymbol));
  const NBXMLEntryPoints* points = table != nullptr ? table() : nullptr;
  if (points == nullptr || points->version != kNBXMLEntryPointsVersion ||
      points->size != sizeof(NBXMLEntryPoints)) {
    dlclose(handle);
    NBXML_RAISE(class_name, kNBXMLErrNoModule, 0,
                (path + " is not an XML module of this build").c_str());
  }
  g_entry_points.store(points, std::memory_order_release);
  return *points;
}

}  // namespace nbxml

void NBXMLSetModulePath(const char* path) {
  std::lock_guard<std::mutex> hold(g_module_lock);
  g_module_path = path != nullptr ? path : "";
}

void NBXMLLibInitialize() {
  const NBXMLEntryPoints& api = nbxml::Api("STATIC");
  nbxml::Check("STATIC", [&](NBXMLFailure* failure) { return api.start(failure); });
}

void NBXMLLibTerminate() {
  const NBXMLEntryPoints& api = nbxml::Api("STATIC");
  nbxml::Check("STATIC", [&](NBXMLFailure* failure) { return api.stop(failure); });
}

void NBXMLLibEnsureStarted() {
  if (g_first_use_done.load(std::memory_order_acquire)) {
    return;
  }
  std::lock_guard<std::mutex> hold(g_first_use_lock);
  if (g_started_on_first_use) {
    return;
  }
  NBXMLLibInitialize();  // a failure leaves it unstarted: the next parser tries again
  g_started_on_first_use = true;
  g_first_use_done.store(true, std::memory_order_release);
}

void NBXMLLibEndIfStarted() {
  std::lock_guard<std::mutex> hold(g_first_use_lock);
  if (!g_started_on_first_use) {
    return;
  }
  g_started_on_first_use = false;
  g_first_use_done.store(false, std::memory_order_release);
  NBXMLLibTerminate();
}
