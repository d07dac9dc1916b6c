/*
 * Reads an integer or a string from a ProtoValue, giving 0 or an empty string when the value holds
 * another type.
 */
#include "commonlib/ProtoValueReaders.h"

int64_t IntegerOf(const ProtoValue& value) {
  return value.type() == ProtoValue::Integer ? value.integer() : 0;
}

int IntOf(const ProtoValue& value) { return static_cast<int>(IntegerOf(value)); }

std::wstring StringOf(const ProtoValue& value) {
  return value.type() == ProtoValue::String ? value.string() : std::wstring();
}
