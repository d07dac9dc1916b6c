// Fuzz target for the command-line parser: the bytes are the argument vector, arguments apart by
// NUL bytes, each UTF-8. Properties: the error text stays within its limit; a known option's value
// is one of the arguments and not blank; an option that takes one value has one when found; a
// parse without error names no unknown option.

#include <cstdint>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "commonlib/util/StringUtils.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr char kName[] = "CommandLine";
constexpr size_t kMaxErrorText = 127;
constexpr size_t kMaxArguments = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = fuzzsupport::Bytes(data, size);
  std::vector<std::wstring> arguments;
  size_t start = 0;
  while (start <= bytes.size() && arguments.size() < kMaxArguments) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    arguments.push_back(Utf8ToWide(bytes.substr(start, end - start)));
    start = end + 1;
  }
  std::vector<const wchar_t*> argv;
  for (const auto& argument : arguments) argv.push_back(argument.c_str());

  const CommandLine line(static_cast<int>(argv.size()), argv.data());
  if (line.ErrorText().size() > kMaxErrorText) fuzzsupport::Broken(kName, "error text over its limit");
  if ((line.ErrorCodeValue() == CommandLine::kNoError) != line.ErrorText().empty()) {
    fuzzsupport::Broken(kName, "error code and text disagree");
  }
  for (const wchar_t code : {L'i', L'r', L'n', L'h'}) {
    std::wstring value;
    const bool hasValue = line.GetOption(code, value);
    if (hasValue && !line.HasOption(code)) fuzzsupport::Broken(kName, "a value of an absent option");
    if (!hasValue) {
      // --id and --run take exactly one value: found without one, the parse must have failed.
      if ((code == L'i' || code == L'r') && line.HasOption(code)) fuzzsupport::Broken(kName, "option without its value");
      continue;
    }
    bool isArgument = false;
    for (const auto& argument : arguments) isArgument = isArgument || argument == value;
    if (!isArgument) fuzzsupport::Broken(kName, "a value that is no argument");
    std::wstring trimmed = value;
    Trim(trimmed);
    if (trimmed.empty()) fuzzsupport::Broken(kName, "a blank value");
    if (value[0] == L'-' || value[0] == L'/') fuzzsupport::Broken(kName, "a switch taken as a value");
  }
  if (line.ErrorCodeValue() == CommandLine::kNoError) {
    // Plain arguments are collected under code 0; without an error nothing else is unknown.
    for (const auto& argument : arguments) {
      if (argument.size() > 2 && argument.compare(0, 2, L"--") == 0 && argument != L"--none" &&
          argument != L"--hide" && argument != L"--id" && argument != L"--run") {
        fuzzsupport::Broken(kName, "an unknown long option passed");
      }
    }
  }
  return 0;
}
