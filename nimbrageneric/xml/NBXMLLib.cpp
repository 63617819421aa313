#include "nimbrageneric/xml/NBXMLLib.h"

#include <xercesc/util/PlatformUtils.hpp>

#include <atomic>
#include <mutex>

#include "nimbrageneric/xml/NBXMLSupport.h"

namespace {

// The start that the first parser made, and its stop: NBXMLLibEnsureStarted and
// NBXMLLibEndIfStarted only.
std::mutex g_first_use_lock;
bool g_started_on_first_use = false;  // guarded by g_first_use_lock
std::atomic<bool> g_first_use_done{false};

}  // namespace

void NBXMLLibInitialize() {
  nbxml::Guard("STATIC", [] { xercesc::XMLPlatformUtils::Initialize("en_US"); });
}

void NBXMLLibTerminate() {
  nbxml::Guard("STATIC", [] { xercesc::XMLPlatformUtils::Terminate(); });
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
