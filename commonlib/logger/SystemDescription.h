#pragma once
// The machine as the statistics records describe it: the operating system's name, one adapter's
// hardware address and the local IPv4 address. Failures are empty texts; nothing here throws or
// logs.

#include <string>

#include "platform/SystemInfo.h"

// The marketing name of the Windows version the system reports, or, on a host that reports none,
// the host's own name for its system; empty when the version cannot be read.
std::wstring GetOsName();
// 12 lower-case hexadecimal digits of the first up adapter's hardware address (the SNMP table
// when the adapter list has none), or empty. The first result is kept for the process.
std::wstring GetMacAddress();
// The first IPv4 address of the host name, dotted; empty when it does not resolve.
std::string GetLocalIp();

// The name of a reported Windows version. trueVersion is the kernel's own version (null when it
// could not be read); it decides for 6.2 and above, where the reported one may be capped.
std::wstring WindowsOsName(const platform::WindowsVersion& reported, const platform::WindowsVersion* trueVersion,
                           bool server);
