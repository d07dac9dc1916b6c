#include "commonlib/util/ProtoValueJsonConvertor.h"

#include <exception>
#include <utility>

#include <json/reader.h>
#include <json/writer.h>

#include "commonlib/logger/Log.h"
#include "commonlib/util/StringUtils.h"

namespace {

// Arrays append and objects store into the target, so an empty one leaves it as it was; a target
// of another kind is replaced only when the first element arrives, never met with an exception.
void PrepareTarget(ProtoValue& target, ProtoValue::Type type) {
  if (target.type() != type && target.type() != ProtoValue::Null) target.clear();
}

}  // namespace

bool ProtoValueJsonConvertor::JsonToProtoValue(const Json::Value& json, ProtoValue& value) {
  switch (json.type()) {
    case Json::nullValue:
      value = ProtoValue();
      return true;
    case Json::intValue:
      value = ProtoValue(static_cast<int64_t>(json.asInt64()));
      return true;
    case Json::uintValue:
      value = ProtoValue(static_cast<int64_t>(json.asUInt64()));
      return true;
    case Json::realValue:
      value = ProtoValue(json.asDouble());
      return true;
    case Json::stringValue:
      value = ProtoValue(Utf8ToWide(json.asString()));
      return true;
    case Json::booleanValue:
      value = ProtoValue(json.asBool() ? 1 : 0);
      return true;
    case Json::arrayValue:
      for (Json::ArrayIndex i = 0; i < json.size(); ++i) {
        ProtoValue element;
        JsonToProtoValue(json[i], element);
        PrepareTarget(value, ProtoValue::List);
        value.append(std::move(element));
      }
      return true;
    case Json::objectValue:
      for (const std::string& name : json.getMemberNames()) {
        ProtoValue member;
        JsonToProtoValue(json[name], member);
        PrepareTarget(value, ProtoValue::Map);
        value[Utf8ToWide(name)] = std::move(member);
      }
      return true;
  }
  return false;
}

bool ProtoValueJsonConvertor::ProtoValueToJson(const ProtoValue& value, Json::Value& json) {
  switch (value.type()) {
    case ProtoValue::Null:
      json = Json::Value();
      return true;
    case ProtoValue::Integer:
      json = Json::Value(static_cast<Json::Int64>(value.integer()));
      return true;
    case ProtoValue::Real:
      json = Json::Value(value.real());
      return true;
    case ProtoValue::String:
      json = Json::Value(WideToUtf8(value.string()));
      return true;
    case ProtoValue::List:
      for (const ProtoValue& element : value.list()) {
        Json::Value item;
        ProtoValueToJson(element, item);
        json.append(std::move(item));
      }
      return true;
    case ProtoValue::Map:
      for (const auto& [key, element] : value.map()) {
        Json::Value item;
        ProtoValueToJson(element, item);
        json[WideToUtf8(key)] = std::move(item);
      }
      return true;
    default:
      return false;
  }
}

bool ProtoValueJsonConvertor::ParseJson(const std::wstring& text, ProtoValue& value) {
  const std::string utf8 = WideToUtf8(text);
  Json::Reader reader;
  Json::Value root;
  bool parsed = false;
  std::string errors;
  try {
    parsed = reader.parse(utf8, root, true);
    if (!parsed) errors = reader.getFormattedErrorMessages();
  } catch (const std::exception& e) {
    // The reader throws instead of reporting when the nesting passes its own limit.
    errors = e.what();
  }
  if (!parsed) {
    LOG_ERRO(L"解析 AddGameInvite json失败，data:%s error:%s", text.c_str(), AnsiToWide(errors).c_str());
    return false;
  }
  return JsonToProtoValue(root, value);
}

bool ProtoValueJsonConvertor::ToJsonText(const ProtoValue& value, std::wstring& text) {
  Json::Value json;
  if (!ProtoValueToJson(value, json)) return false;
  // StyledWriter's layout, but from the stream writer: StyledWriter cuts a member name at an
  // embedded NUL, so two names could come out as one and a value would be lost.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  builder["commentStyle"] = "None";
  text = Utf8ToWide(Json::writeString(builder, json) + "\n");
  return true;
}
