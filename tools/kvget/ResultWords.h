#pragma once
// What an (et, ec) pair means, in words a user of kvget can act on, and the cause of the last
// source failure a task's statistics record holds. Pure functions: the numbers of the other
// layers (error types, user codes, Windows system codes, libcurl codes) are read here, nowhere
// else in kvget.

#include <list>
#include <string>

// "disk full", "HTTP 503", "connection refused", ...; never empty.
std::string ResultWords(int et, int ec);

// One source failure as the task records it ("源：%s失败,et:%d,ec:%d").
struct SourceFailure {
  std::string address;
  int et = 0;
  int ec = 0;
};

// The newest source failure among the event lines (oldest first); false when there is none.
bool LastSourceFailure(const std::list<std::wstring>& eventLines, SourceFailure& failure);

// "HTTP 503 from 127.0.0.2", "connection refused at 127.0.0.2".
std::string SourceFailureWords(const SourceFailure& failure);
