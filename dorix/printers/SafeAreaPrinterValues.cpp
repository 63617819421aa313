// The values the safe-event printer computes from its record before it registers them.
#include "dorix/printers/Printers.h"

std::vector<uint16_t> IssuerClientVersionOf(const SNBGSafeEvent& event) {
  return std::vector<uint16_t>(event._IssuerClientVersion.begin(),
                               event._IssuerClientVersion.end());
}

std::vector<int16_t> EventVersionElementsOf(const SNBGSafeEvent& event) {
  const SNBGVersionParts& parts = event.IssuerClientVersion.ElementsArray;
  std::vector<int16_t> elements;
  elements.reserve(parts.size());
  for (const uint16_t part : parts) {
    elements.push_back(static_cast<int16_t>(part));
  }
  return elements;
}
