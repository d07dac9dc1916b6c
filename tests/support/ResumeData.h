#pragma once
// What a download left behind and what it asked for: the resume file's gap list and the blocks a
// verbose engine log shows it handing to its sources. Shared by the end-to-end tests that kill a
// download and check that the next run fetches only what is missing.

#include <cstdint>
#include <string>

namespace kvtest {

// The bytes the resume file lists as missing; size when there is no readable one.
int64_t MissingPerResumeFile(const std::string& path, int64_t size);
// The bytes of the blocks the engine's log shows handed to sources.
int64_t RequestedBytes(const std::string& log);

}  // namespace kvtest
