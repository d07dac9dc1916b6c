#pragma once
// Lenient readers for ProtoValue fields that come from outside the process or from another
// component (resume files, event payloads): a missing field, or one of another type, reads as 0
// or the empty string instead of throwing.

#include <cstdint>
#include <string>

#include "commonlib/core/ProtoValue.h"

int64_t IntegerOf(const ProtoValue& value);
// IntegerOf, truncated to int.
int IntOf(const ProtoValue& value);
std::wstring StringOf(const ProtoValue& value);
