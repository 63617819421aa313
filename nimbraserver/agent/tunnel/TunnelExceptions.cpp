#include "nimbraserver/agent/tunnel/TunnelExceptions.h"

#include <cerrno>
#include <cstdio>
#include <utility>

GenericException::GenericException(const char* unit, int site, int32_t code, int32_t extended)
    : code_(code), extended_(extended) {
  char text[257];
  std::snprintf(text, sizeof text, "%s:%d - Error Code: %d - Extended Error Code: %d", unit, site,
                code, extended);
  message_ = text;
}

SSLException::SSLException(const char* unit, int site, std::string details, long verify_result,
                           std::string refusal)
    : GenericException(unit, site, -1, -1),
      verify_result_(verify_result),
      refusal_(std::move(refusal)) {
  details_ = std::move(details);
}

int32_t LastSocketError() { return errno; }
