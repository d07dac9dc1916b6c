#pragma once
// How many descriptors (handles, on Windows) of this process are open on a host file: shows
// leaked or closed handles.

#include <cstddef>
#include <string>

size_t DescriptorsOn(const std::string& host);
