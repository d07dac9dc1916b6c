#pragma once
// Between JSON (JsonCpp trees, UTF-8 texts) and ProtoValue. Booleans become Integer 0/1; unsigned
// integers keep their 64-bit pattern; Binary has no JSON form. Empty arrays and objects only
// append/insert into the target, so they leave it as it was (a Null target stays Null), and an
// empty List or Map writes as JSON null.

#include <string>

#include <json/value.h>

#include "commonlib/core/ProtoValue.h"

class ProtoValueJsonConvertor {
 public:
  // false only for a JSON value of an unknown type.
  static bool JsonToProtoValue(const Json::Value& json, ProtoValue& value);
  // false when value itself is Binary (a nested Binary becomes null).
  static bool ProtoValueToJson(const ProtoValue& value, Json::Value& json);
  // Parses a wide JSON text; on a syntax error logs the text and the parser's messages, returns
  // false and leaves value unchanged.
  static bool ParseJson(const std::wstring& text, ProtoValue& value);
  // Writes value in JsonCpp's styled form (object members in the library's sorted order).
  static bool ToJsonText(const ProtoValue& value, std::wstring& text);
};
