#pragma once
// Short builders for ProtoValue lists and maps in test tables.

#include <string>
#include <utility>
#include <vector>

#include "commonlib/core/ProtoValue.h"

inline ProtoValue List(std::vector<ProtoValue> elements) {
  ProtoValue list(ProtoValue::List);
  for (auto& element : elements) list.append(std::move(element));
  return list;
}

inline ProtoValue Map(std::vector<std::pair<std::wstring, ProtoValue>> entries) {
  ProtoValue map(ProtoValue::Map);
  for (auto& [key, value] : entries) map[key] = std::move(value);
  return map;
}
