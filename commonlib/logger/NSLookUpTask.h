#pragma once
// Name look-up: asks the given DNS servers (dotted addresses separated by ";") one after another
// for the A records of the host, and posts (0, "a;b") for the first server that answers, or
// (-1, "") when none does.

#include <string>

#include "commonlib/logger/NetToolTask.h"

class CNSLookUpTask : public CNetToolTask {
 public:
  CNSLookUpTask(const std::string& host, const std::string& servers, Callback callback, void* user)
      : CNetToolTask(host, callback, user), m_servers(servers) {}

  bool Run() override;

  const std::string& Servers() const { return m_servers; }

 private:
  std::string m_servers;
};
