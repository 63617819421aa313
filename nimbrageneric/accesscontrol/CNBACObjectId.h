// CNBACObjectId: what a rule part is about: a type, a container id, an object id and a text
// (empty in every rule the system makes).
#ifndef NIMBRAGENERIC_ACCESSCONTROL_CNBACOBJECTID_H_
#define NIMBRAGENERIC_ACCESSCONTROL_CNBACOBJECTID_H_

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"

class CNBACObjectId {
 public:
  CNBACObjectId(int32_t type, int64_t container_id, int64_t object_id, const MuscleString& text)
      : m_i64ObjectId(object_id), m_i64ContainerId(container_id), m_stText(text), m_Type(type) {}
  CNBACObjectId(const CNBACObjectId&) = default;
  CNBACObjectId& operator=(const CNBACObjectId&) = default;
  virtual ~CNBACObjectId();

  // "m_Type: ", "m_i64ContainerId: ", "m_i64ObjectId: " with their values, in a dump block.
  virtual MuscleString Dump() const;

  int64_t GetObjectId() const { return m_i64ObjectId; }
  int64_t GetContainerId() const { return m_i64ContainerId; }
  const MuscleString& GetText() const { return m_stText; }
  int32_t GetType() const { return m_Type; }

 private:
  int64_t m_i64ObjectId;
  int64_t m_i64ContainerId;
  MuscleString m_stText;
  int32_t m_Type;
};

#endif  // NIMBRAGENERIC_ACCESSCONTROL_CNBACOBJECTID_H_
