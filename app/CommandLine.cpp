/*
 * Parses the argument vector against a fixed option table. Each switch, or each plain argument,
 * becomes one occurrence: a list of values stored under an option code, and entries keep the order
 * in which their codes first appear. Parse walks the arguments once, finds the row by short letter
 * or long name, and gathers up to the row's most values. It records the first error and stops
 * there. HasOption and GetOption then read the entries.
 */
#include "app/CommandLine.h"

#include "commonlib/util/StringUtils.h"

namespace {

// SetError cuts error texts to this many characters.
constexpr size_t kMaxErrorText = 127;

// Code 0 ends the table. The first row collects plain arguments and unknown switch forms.
constexpr CommandLine::OptionRow kOptionTable[] = {
    {L'n', L"none", 0, 1},
    {L'h', L"hide", 0, 0},
    {L'i', L"id", 1, 1},
    {L'r', L"run", 1, 1},
    {0, nullptr, 0, 0},
};

bool IsSwitch(const std::wstring& arg) { return !arg.empty() && (arg[0] == L'-' || arg[0] == L'/'); }

const CommandLine::OptionRow* RowByCode(wchar_t code) {
  for (const auto* row = kOptionTable; row->code != 0; ++row) {
    if (row->code == code) return row;
  }
  return nullptr;
}

const CommandLine::OptionRow* RowByLongName(const std::wstring& name) {
  for (const auto* row = kOptionTable; row->code != 0; ++row) {
    if (name == row->longName) return row;
  }
  return nullptr;
}

}  // namespace

CommandLine::CommandLine(int argc, const wchar_t* const* argv) { Parse(argc, argv); }

void CommandLine::Parse(int argc, const wchar_t* const* argv) {
  if (argc <= 0 || argv == nullptr) {
    SetError(kNoArguments, L"no args were found");
    return;
  }
  std::vector<std::wstring> args(argv, argv + argc);
  // The first argument is skipped as the program name unless it is itself a switch.
  size_t index = IsSwitch(args[0]) ? 0 : 1;

  while (index < args.size()) {
    const std::wstring& arg = args[index];
    const OptionRow* row = nullptr;
    bool consumed = true;
    if (!IsSwitch(arg)) {
      // A plain argument is not consumed here, so the value loop below takes it as the one value
      // row 0 allows and files it under 'n'. E.g. {prog, foo, bar} gives two occurrences of 'n':
      // {foo} and {bar}.
      row = &kOptionTable[0];
      consumed = false;
    } else if (arg[0] == L'/' || arg == L"-" || arg == L"--") {
      row = &kOptionTable[0];
    } else if (arg.compare(0, 2, L"--") == 0) {
      row = RowByLongName(arg.substr(2));
    } else {
      // Only the second character is looked up, so '-id' reads as '-i'.
      row = RowByCode(arg[1]);
    }

    // An unknown switch records the error and files it, with the plain arguments after it, under
    // code 0. Parsing then ends, and options parsed earlier stay.
    if (row == nullptr) {
      SetError(kUnrecognizedOption, FormatW(L"unrecognized option %s", arg.c_str()));
      auto rest = std::make_unique<Occurrence>();
      rest->push_back(arg);
      for (++index; index < args.size() && !IsSwitch(args[index]); ++index) rest->push_back(args[index]);
      AddOccurrence(0, std::move(rest));
      return;
    }
    if (consumed) ++index;

    auto values = std::make_unique<Occurrence>();
    // Blank arguments are used up but not stored and do not count toward most; stored values keep
    // their untrimmed text.
    while (index < args.size() && static_cast<int>(values->size()) < row->most && !IsSwitch(args[index])) {
      std::wstring trimmed = args[index];
      Trim(trimmed);
      if (!trimmed.empty()) values->push_back(args[index]);
      ++index;
    }
    const int count = static_cast<int>(values->size());
    // E.g. '-i' followed by nothing or by another switch gives count 0 against least 1, so the
    // error is kept and parsing stops without filing the occurrence.
    if (count < row->least) {
      SetError(kWrongValueCount, FormatW(L"--%s requires at least %d and at most %d args, yours: %d",
                                         row->longName, row->least, row->most, count));
      return;
    }
    AddOccurrence(row->code, std::move(values));
  }
}

const CommandLine::Entry* CommandLine::FindEntry(wchar_t code) const {
  for (const auto& entry : m_entries) {
    if (entry->code == code) return entry.get();
  }
  return nullptr;
}

void CommandLine::AddOccurrence(wchar_t code, std::unique_ptr<Occurrence> occurrence) {
  // A repeated option adds an occurrence to its existing entry, so GetOption reads the first time
  // it was given.
  for (auto& entry : m_entries) {
    if (entry->code == code) {
      entry->occurrences.push_back(std::move(occurrence));
      return;
    }
  }
  auto entry = std::make_unique<Entry>();
  entry->code = code;
  entry->occurrences.push_back(std::move(occurrence));
  m_entries.push_back(std::move(entry));
}

void CommandLine::SetError(int code, const std::wstring& text) {
  m_errorCode = code;
  // A later error replaces the code and text of an earlier one.
  m_errorText = text.substr(0, kMaxErrorText);
}

bool CommandLine::HasOption(wchar_t code) const { return FindEntry(code) != nullptr; }

bool CommandLine::GetOption(wchar_t code, std::wstring& value) const {
  const Entry* entry = FindEntry(code);
  // An option present with no value, such as '-h' or a lone '-n', still gives false here.
  if (entry == nullptr || entry->occurrences.empty() || entry->occurrences.front()->empty()) return false;
  value = entry->occurrences.front()->front();
  return true;
}
