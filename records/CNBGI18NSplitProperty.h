// CNBGI18NSplitProperty: a request parameter that holds a list of values joined by a separator
// and may grow longer than one request can carry. The property is itself the text the request
// sends (the current chunk); it keeps the full list split into parts and hands out one chunk at
// a time, each made of whole groups of parts and shorter than the caller's maximum.
//
//   CNBGI18NSplitProperty ids;
//   ids.Assign(CNBGI18NString(2, "a,b,c,d,e,f"));
//   while (ids.HasMoreParts()) {
//     ids.NextChunk(room, group_size);   // e.g. "a,b,c" then "d,e,f" for a small room
//     Send(ids);
//   }
//
// Lengths are UTF-16 code units. A group size of 0 never advances; when not even one group
// fits, NextChunk leaves the chunk empty and the position unchanged, so callers must end the
// sequence themselves then. Used by one thread at a time.
#ifndef RECORDS_CNBGI18NSPLITPROPERTY_H_
#define RECORDS_CNBGI18NSPLITPROPERTY_H_

#include <cstdint>
#include <vector>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

class CNBGI18NSplitProperty : public CNBGI18NString {
 public:
  // Empty, no parts, separator ",".
  CNBGI18NSplitProperty();
  CNBGI18NSplitProperty(const CNBGI18NSplitProperty&) = delete;
  CNBGI18NSplitProperty& operator=(const CNBGI18NSplitProperty&) = delete;

  // Starts a new sequence: chunk and full value := |text|; the parts are |text| split at every
  // separator, empty parts dropped.
  CNBGI18NSplitProperty& Assign(const CNBGI18NString& text);
  bool HasMoreParts() const { return next_part_ < parts_.size(); }
  // Replaces the chunk with as many further whole groups of |group_size| parts as keep it
  // shorter than |max_length| (every group but the last one full).
  CNBGI18NSplitProperty& NextChunk(uint32_t max_length, uint32_t group_size);

  uint32_t GetNextPart() const { return next_part_; }
  size_t GetPartCount() const { return parts_.size(); }
  const CNBGI18NString& GetFullValue() const { return full_value_; }

 private:
  std::vector<CNBGI18NString> parts_;
  uint32_t next_part_ = 0;
  CNBGI18NString full_value_;
  CNBGI18NString separator_;
};

#endif  // RECORDS_CNBGI18NSPLITPROPERTY_H_
