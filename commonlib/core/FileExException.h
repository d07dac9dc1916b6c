#pragma once
// Failures of CFileEx. The code is a Windows error code, or -12 for a short write.

#include "commonlib/core/ExceptionImpl.h"

class CFileExException : public IException {
 public:
  using IException::IException;
  ~CFileExException() override = default;
};
