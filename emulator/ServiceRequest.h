// ServiceRequest: the keyword request of one entry, read as pairs of keyword number and value.
//
//   ServiceRequest request;
//   if (!request.Parse(entry.text, vault_version)) { ...malformed... }
//   std::string_view service = request.ServiceName();
//   std::optional<std::string_view> safe = request.Value("SafeName");
//
// The pairs are read as the client writes them (qelglbl/RequestText.h). The first pair is the
// service name (keyword 0; a client that takes the vault for 1.41 writes the key "S"). Numbers
// are looked up for the vault's version, which renumbers some keywords before 5.0. The views
// point into the parsed text, which the object keeps.
#ifndef EMULATOR_SERVICEREQUEST_H_
#define EMULATOR_SERVICEREQUEST_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimbrageneric/util/BINVERSIONINFO.h"

class ServiceRequest {
 public:
  // False when the text is empty, a pair lacks "=" or its separator, or the first pair is not
  // the service name.
  bool Parse(std::string text, const BINVERSIONINFO& vault_version);

  std::string_view ServiceName() const { return pairs_.empty() ? "" : pairs_.front().second; }
  // The value of the first pair whose key is the keyword number of |keyword_name|, a name that
  // must match the keyword table exactly, letter case included.
  std::optional<std::string_view> Value(const char* keyword_name) const;
  const std::vector<std::pair<std::string_view, std::string_view>>& Pairs() const { return pairs_; }

 private:
  std::string text_;
  BINVERSIONINFO version_ = {};
  std::vector<std::pair<std::string_view, std::string_view>> pairs_;
};

#endif  // EMULATOR_SERVICEREQUEST_H_
