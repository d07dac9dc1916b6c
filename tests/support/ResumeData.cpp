/*
 * Reads back what an interrupted download left and asked for: the gap list decoded from a resume
 * file and the block ranges a log reports as handed out. Both sum ranges as inclusive byte counts.
 */
#include "tests/support/ResumeData.h"

#include <fstream>
#include <iterator>
#include <regex>

#include "commonlib/core/ProtoValueBinary.h"

namespace kvtest {

int64_t MissingPerResumeFile(const std::string& path, int64_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return size;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ProtoValue value;
  if (!DecodeProtoValue(bytes, value)) return size;
  int64_t missing = 0;
  // Each gap is inclusive at both ends, so start 0 and end 99 count 100 bytes; a file whose value
  // has no gaps gives 0.
  for (const ProtoValue& gap : value.get(L"gl").list()) missing += gap.get(L"end").integer() - gap.get(L"start").integer() + 1;
  return missing;
}

int64_t RequestedBytes(const std::string& log) {
  static const std::regex handed("选取空白文件块成功 .* DownloadNextEmptyBlock (\\d+)-(\\d+) ");
  int64_t total = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), handed), end; it != end; ++it) {
    // Group 1 is a block's first byte and group 2 its last, so 0-1023 adds 1024.
    total += std::stoll((*it)[2]) - std::stoll((*it)[1]) + 1;
  }
  return total;
}

}  // namespace kvtest
