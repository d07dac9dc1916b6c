// Fuzz target for ParseJson: the bytes are a UTF-8 text from outside (download options, replies).
// Properties: no exception escapes; a refused text leaves the value as it was; a parsed value
// writes as a text that parses again and writes the same once more.

#include <cstdint>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "commonlib/util/StringUtils.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr char kName[] = "Json";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = Utf8ToWide(fuzzsupport::Bytes(data, size));
  const ProtoValue sentinel(std::wstring(L"left as it was"));
  ProtoValue value = sentinel;
  if (!ProtoValueJsonConvertor::ParseJson(text, value)) {
    if (!(value == sentinel)) fuzzsupport::Broken(kName, "a refused text changed the value");
    return 0;
  }
  std::wstring written;
  if (!ProtoValueJsonConvertor::ToJsonText(value, written)) fuzzsupport::Broken(kName, "a parsed value does not write");
  ProtoValue again;
  if (!ProtoValueJsonConvertor::ParseJson(written, again)) {
    fuzzsupport::Broken(kName, "a written text does not parse: " + WideToUtf8(written));
  }
  std::wstring rewritten;
  if (!ProtoValueJsonConvertor::ToJsonText(again, rewritten) || rewritten != written) {
    fuzzsupport::Broken(kName, "writing is not stable: " + WideToUtf8(written) + " then " + WideToUtf8(rewritten));
  }
  return 0;
}
