#include "nimbrageneric/accesscontrol/CNBACObjectId.h"

#include <string>

#include "nimbrageneric/accesscontrol/CNBACBaseAttr.h"

CNBACObjectId::~CNBACObjectId() = default;

MuscleString CNBACObjectId::Dump() const {
  const std::string body = "m_Type: " + std::to_string(m_Type) + "\n" +
                           "m_i64ContainerId: " + std::to_string(m_i64ContainerId) + "\n" +
                           "m_i64ObjectId: " + std::to_string(m_i64ObjectId) + "\n";
  return NBACDumpBlock("CNBACObjectId", body.c_str());
}
