// CNBGComponentLoggerBase: the logger of a component library. It turns the component's mask
// into the application's log mask through a map the application installs, puts optional
// prefixes in front of the text and hands the message to the application's routing hook.
// Until it is configured (and after Reset) every message is dropped.
//
//   CNBGComponentLoggerBase::MaskMap map = {{1, 1}, {2, 1}, {4, 3}, {8, 8},
//                                           {16, 1}, {32, 1}, {64, 3}, {128, 8}};
//   CNBGenGplLogger::GetInstance()->Configure(&CNBGLogsMgr::LogComponentMessage, map, "", "");
#ifndef NIMBRAGENERIC_CNBGCOMPONENTLOGGERBASE_H
#define NIMBRAGENERIC_CNBGCOMPONENTLOGGERBASE_H

#include <cstdint>
#include <map>
#include <string>

#include "nimbrageneric/core/CNBGRWLock.h"

class CNBGLogMessageInfo;

class CNBGComponentLoggerBase {
 public:
  using RoutingHook = void (*)(CNBGLogMessageInfo& message);
  // Component mask bit(s) to application log mask.
  using MaskMap = std::map<uint32_t, uint32_t>;

  CNBGComponentLoggerBase();
  virtual ~CNBGComponentLoggerBase();
  CNBGComponentLoggerBase(const CNBGComponentLoggerBase&) = delete;
  CNBGComponentLoggerBase& operator=(const CNBGComponentLoggerBase&) = delete;

  // Replaces all four under the write lock.
  void Configure(RoutingHook hook, const MaskMap& maskMap, const std::string& firstPrefix,
                 const std::string& secondPrefix);
  // Target mask = OR of the values whose key shares a bit with the message's mask; when not
  // 0, prefixes the text and calls the hook (under the shared lock: the hook must not
  // configure this logger).
  void Log(CNBGLogMessageInfo& message);
  // Whether Log would hand a message of `mask` on: its target mask is not 0 and a hook is
  // installed; with the system's hook (CNBGLogsMgr::LogComponentMessage), whether the logs
  // manager takes the target mask as well. A caller may ask first to skip building a costly
  // text.
  bool Takes(uint32_t mask);
  // Removes the hook and empties the map and both prefixes.
  void Reset();

 private:
  // OR of the map's values whose key shares a bit with `mask`.
  // REQUIRES: m_lock held.
  uint32_t TargetMask(uint32_t mask) const;

  MaskMap m_maskMap;
  RoutingHook m_hook = nullptr;
  std::string m_firstPrefix;
  std::string m_secondPrefix;
  CNBGRWLock m_lock;
};

#endif  // NIMBRAGENERIC_CNBGCOMPONENTLOGGERBASE_H
