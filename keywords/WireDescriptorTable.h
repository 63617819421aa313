// Internal to the message format: the descriptors built from WireLayouts.def.
#ifndef KEYWORDS_WIREDESCRIPTORTABLE_H_
#define KEYWORDS_WIREDESCRIPTORTABLE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "keywords/WireMessage.h"

// The sizes one routine of a fixed-size layout covered, stored plus one so that the zero of
// static initialisation means "not yet known". Written without a lock: every writer stores the
// same two values, and a reader that sees either one still unknown walks.
struct WireRememberedSizes {
  std::atomic<uint32_t> source_plus_one;
  std::atomic<uint32_t> destination_plus_one;
};

// The remembered sizes of |descriptor|'s pack or unpack routine.
WireRememberedSizes& WireRememberedSizesOf(const WireMessageDescriptor& descriptor, bool pack);

// The number of descriptors (aliased cells share one).
size_t WireDescriptorCount();
// The index of |descriptor| among them (0 to WireDescriptorCount() - 1); |descriptor| must
// come from the table.
size_t WireDescriptorSlot(const WireMessageDescriptor& descriptor);

#endif  // KEYWORDS_WIREDESCRIPTORTABLE_H_
