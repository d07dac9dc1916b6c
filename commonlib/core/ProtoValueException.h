#pragma once
// Failures of ProtoValue accessors: code 1 index out of range, 2 and 3 wrong type.

#include "commonlib/core/ExceptionImpl.h"

class ProtoValueException : public IException {
 public:
  using IException::IException;
  ~ProtoValueException() override = default;
};
