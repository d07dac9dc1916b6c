#pragma once
// A ProtoValue as a compact byte string and back (the form of the resume files).

#include <cstddef>
#include <string>

#include "commonlib/core/ProtoValue.h"

// True with the bytes assigned when at least one byte was written; false leaves bytes unchanged.
bool EncodeProtoValue(const ProtoValue& value, std::string& bytes);
// Reads one value from the start of the bytes (trailing bytes are ignored); true when a value was
// read. Never reads outside the bytes, whatever they hold.
bool DecodeProtoValue(const std::string& bytes, ProtoValue& value);
bool DecodeProtoValue(const void* bytes, size_t length, ProtoValue& value);
