// XAnonymousPipe: interface of an anonymous pipe (see WinAnonymousPipe).
#pragma once

#include <string>

#include "platform/ScopedString.h"

class XAnonymousPipe {
 public:
  virtual ~XAnonymousPipe() = default;
  virtual void Create() = 0;
  virtual void Close() = 0;
  virtual void Read(ScopedString& out_text) = 0;
  virtual void CloseReadEnd() = 0;
  virtual void CloseWriteEnd() = 0;
};
