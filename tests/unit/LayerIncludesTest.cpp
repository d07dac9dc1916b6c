// Reads every #include of the product's code and fails on a direction the layers do not allow,
// so that a new feature cannot quietly undo the build's separation:
//   platform <- basics <- thread <- http <- engine <- services <- updater <- app
// with the window toolkit's display-free model beside the services and its display host above it.
// Host headers belong to the host layer (and the toolkit's display host); libcurl's to http/'s
// sources.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

// kUnknown marks a path under none of the known top directories; Violation treats it as an error
// for the including file but allows it for a quoted target outside tests/.
enum class Layer { kPlatform, kBasics, kThread, kHttp, kEngine, kServices, kSkinModel, kSkinHost, kUpdater, kApp, kUnknown };

const char* NameOf(Layer layer) {
  // Indexed by the enumerator's value, so the names must stay one per Layer in declaration order.
  static const char* const kNames[] = {"platform", "basics",  "thread",  "http",    "engine",  "services",
                                       "skinui model", "skinui host", "updater", "app", "unknown"};
  return kNames[static_cast<int>(layer)];
}

// Which layers each layer may include (its own included).
const std::map<Layer, std::set<Layer>>& Allowed() {
  using L = Layer;
  // kUnknown has no entry; Violation returns before at() for an unknown source, so at() finds
  // every key it is given. The skin model reaches only platform, basics and thread besides itself;
  // the updater reaches neither skin layer; only app may include every layer.
  static const std::map<Layer, std::set<Layer>> kAllowed = {
      {L::kPlatform, {L::kPlatform}},
      {L::kBasics, {L::kPlatform, L::kBasics}},
      {L::kThread, {L::kPlatform, L::kBasics, L::kThread}},
      {L::kHttp, {L::kPlatform, L::kBasics, L::kThread, L::kHttp}},
      {L::kEngine, {L::kPlatform, L::kBasics, L::kThread, L::kHttp, L::kEngine}},
      {L::kServices, {L::kPlatform, L::kBasics, L::kThread, L::kHttp, L::kEngine, L::kServices}},
      {L::kSkinModel, {L::kPlatform, L::kBasics, L::kThread, L::kSkinModel}},
      {L::kSkinHost, {L::kPlatform, L::kBasics, L::kThread, L::kSkinModel, L::kSkinHost}},
      {L::kUpdater, {L::kPlatform, L::kBasics, L::kThread, L::kHttp, L::kEngine, L::kServices, L::kUpdater}},
      {L::kApp,
       {L::kPlatform, L::kBasics, L::kThread, L::kHttp, L::kEngine, L::kServices, L::kSkinModel, L::kSkinHost,
        L::kUpdater, L::kApp}},
  };
  return kAllowed;
}

// rfind starting at 0 can only match at position 0, so this is a prefix test; an empty prefix
// always matches.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The loggers every layer uses; the other files of logger/ are services built on HTTP.
bool IsBasicLogger(const std::string& name) {
  // Matched by stem so that a logger's .h and .cpp land together: "commonlib/logger/Log.h" is
  // basics, "commonlib/logger/DownloadLog.h" is services.
  static const std::set<std::string> kBasic = {"BaseLogger", "ConsoleLogger", "FileLogger", "TraceLogger",
                                               "Log",        "LoggerSettings", "CSingleton"};
  return kBasic.count(fs::path(name).stem().string()) > 0;
}

// path: relative to the tree, with '/'.
Layer LayerOf(const std::string& path) {
  // Checks run from the most specific prefix down, so skinui/host/ must stay before skinui/.
  // Quoted include targets go through this same function, so they must be written relative to the
  // tree.
  if (StartsWith(path, "platform/") || path == "BuildSettings.h") return Layer::kPlatform;
  if (StartsWith(path, "commonlib/core/") || StartsWith(path, "commonlib/util/")) return Layer::kBasics;
  if (StartsWith(path, "commonlib/logger/")) return IsBasicLogger(path) ? Layer::kBasics : Layer::kServices;
  if (StartsWith(path, "commonlib/thread/")) return Layer::kThread;
  if (StartsWith(path, "commonlib/http/")) return Layer::kHttp;
  if (StartsWith(path, "commonlib/peer/")) return Layer::kEngine;
  // "commonlib/" is 10 characters, so a slash found from index 10 onward means a subdirectory.
  // "commonlib/DownloadTask.h" is engine; a subdirectory not named above falls through to
  // kUnknown.
  if (StartsWith(path, "commonlib/") && path.find('/', 10) == std::string::npos) return Layer::kEngine;
  if (StartsWith(path, "skinui/host/")) return Layer::kSkinHost;
  if (StartsWith(path, "skinui/")) return Layer::kSkinModel;
  if (StartsWith(path, "Updater/")) return Layer::kUpdater;
  if (StartsWith(path, "app/")) return Layer::kApp;
  return Layer::kUnknown;
}

bool IsHostHeader(const std::string& header) {
  // Prefix matches: "sys/" covers every sys header and "glib" covers glib.h and glib-object.h
  // alike.
  static const char* const kPrefixes[] = {"unistd.h", "sys/",     "fcntl.h", "dirent.h", "pthread.h", "signal.h",
                                          "netinet/", "arpa/",    "netdb.h", "ifaddrs.h", "net/",     "sched.h",
                                          "spawn.h",  "poll.h",   "glib",    "gio/",      "gtk/",     "gdk/",
                                          "windows.h", "winsock2.h", "ws2tcpip.h", "shlobj.h", "dlfcn.h"};
  for (const char* prefix : kPrefixes) {
    if (StartsWith(header, prefix)) return true;
  }
  return false;
}

struct Include {
  std::string file;  // the including file, relative
  int line;
  std::string target;
  bool quoted;
};

std::vector<Include> ReadIncludes(const fs::path& root, const std::string& relative) {
  // Group 1 is the opening delimiter and group 2 the target up to the first closing quote or
  // angle; spaces may sit around '#'.
  static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
  std::vector<Include> found;
  // A file that cannot be opened fails its first getline and yields no includes.
  std::ifstream in(root / relative);
  std::string text;
  // Counting from 1 per getline keeps line numbers equal to the editor's.
  for (int line = 1; std::getline(in, text); ++line) {
    std::smatch match;
    if (std::regex_search(text, match, kInclude)) found.push_back({relative, line, match[2], match[1] == "\""});
  }
  return found;
}

// Every source file of the product's layers, relative to root.
std::vector<std::string> ProductFiles(const fs::path& root) {
  std::vector<std::string> files;
  // A missing top directory is skipped; the tree test asserts that something was found overall.
  for (const char* top : {"platform", "commonlib", "skinui", "Updater", "app"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp" && extension != ".inc")) continue;
      // generic_string gives '/' separators on every platform, as LayerOf expects.
      files.push_back(fs::relative(entry.path(), root).generic_string());
    }
  }
  return files;
}

// Empty when the include is allowed, otherwise why not.
std::string Violation(const Include& include) {
  // Angle includes check libcurl and host headers only, so other angle includes such as "string"
  // pass. Quoted includes are checked against the layer table.
  const Layer from = LayerOf(include.file);
  if (from == Layer::kUnknown) return "file outside every layer";
  if (!include.quoted) {
    if (StartsWith(include.target, "curl/")) {
      return from == Layer::kHttp ? "" : "libcurl header outside http/";
    }
    if (!IsHostHeader(include.target)) return "";
    return (from == Layer::kPlatform || from == Layer::kSkinHost) ? "" : "host header above the host layer";
  }
  const Layer to = LayerOf(include.target);
  if (to == Layer::kUnknown) {
    return StartsWith(include.target, "tests/") ? "product code includes test code" : "";
  }
  // For example, thread including http: thread's set lacks http, giving "thread must not include
  // http".
  return Allowed().at(from).count(to) ? "" : std::string(NameOf(from)) + " must not include " + NameOf(to);
}

TEST(LayerIncludesTest, ViolationTableMatchesTheLayers) {
  struct Case {
    Include include;
    bool allowed;
  };
  const Case cases[] = {
      {{"commonlib/util/FileUtils.cpp", 1, "commonlib/DownloadTask.h", true}, false},
      {{"commonlib/util/FileUtils.cpp", 1, "platform/Files.h", true}, true},
      {{"commonlib/core/ProtoValue.cpp", 1, "commonlib/logger/Log.h", true}, true},
      {{"commonlib/core/ProtoValue.cpp", 1, "commonlib/logger/DownloadLog.h", true}, false},
      {{"commonlib/logger/DownloadLog.cpp", 1, "commonlib/http/HttpCommand.h", true}, true},
      {{"commonlib/http/HttpBase.h", 1, "commonlib/peer/DownloadPeer.h", true}, false},
      {{"commonlib/DownloadTask.cpp", 1, "commonlib/http/HttpMgr.h", true}, true},
      {{"commonlib/DownloadTask.cpp", 1, "commonlib/logger/NetToolThread.h", true}, false},
      {{"commonlib/thread/SimpleThread.cpp", 1, "commonlib/http/CurlWorkshop.h", true}, false},
      {{"Updater/Updater.cpp", 1, "app/MainApp.h", true}, false},
      {{"app/MainApp.cpp", 1, "Updater/Updater.h", true}, true},
      {{"platform/Files.h", 1, "commonlib/core/FileEx.h", true}, false},
      {{"skinui/Control.cpp", 1, "skinui/host/GtkHost.h", true}, false},
      {{"skinui/host/GtkHost.cpp", 1, "gtk/gtk.h", false}, true},
      {{"commonlib/util/FileUtils.cpp", 1, "unistd.h", false}, false},
      {{"platform/posix/Files.cpp", 1, "unistd.h", false}, true},
      {{"commonlib/http/CurlHttp.cpp", 1, "curl/curl.h", false}, true},
      {{"commonlib/http/CurlWorkshop.h", 1, "curl/curl.h", false}, true},
      {{"commonlib/peer/HttpDownloadPeer.cpp", 1, "curl/curl.h", false}, false},
      {{"app/main.cpp", 1, "tests/support/TempDrives.h", true}, false},
      {{"app/main.cpp", 1, "string", false}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Violation(c.include).empty(), c.allowed) << c.include.file << " -> " << c.include.target;
  }
}

// The headers that bring in libcurl's, directly or through other headers.
std::set<std::string> CurlHeaders(const std::map<std::string, std::vector<Include>>& includes) {
  std::set<std::string> tainted;
  // Repeats whole passes until one adds nothing, so taint spreads through any depth of headers. A
  // header quoting one that includes <curl/curl.h> is caught in the same pass or the next,
  // depending on map order.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [file, list] : includes) {
      if (tainted.count(file)) continue;
      for (const Include& include : list) {
        // A quoted target matches only when spelled as the same tree-relative path as a product
        // file's key.
        if (include.quoted ? tainted.count(include.target) > 0 : StartsWith(include.target, "curl/")) {
          // The file was not yet tainted (checked above), so insert succeeds and grew becomes
          // true.
          grew = tainted.insert(file).second || grew;
          break;
        }
      }
    }
  }
  return tainted;
}

TEST(LayerIncludesTest, TreeIncludesOnlyAllowedDirections) {
  const fs::path root(kvtest::SourceDir());
  std::map<std::string, std::vector<Include>> includes;
  for (const std::string& file : ProductFiles(root)) includes[file] = ReadIncludes(root, file);
  // Without this, an empty tree would pass with nothing checked.
  ASSERT_FALSE(includes.empty());
  const std::set<std::string> curlHeaders = CurlHeaders(includes);
  for (const auto& [file, list] : includes) {
    for (const Include& include : list) {
      const std::string why = Violation(include);
      EXPECT_TRUE(why.empty()) << file << ":" << include.line << " includes " << include.target << ": " << why;
      // Only http's own files may include a header that brings in libcurl's, even indirectly;
      // angle curl includes are already judged by Violation.
      EXPECT_TRUE(!include.quoted || LayerOf(file) == Layer::kHttp || !curlHeaders.count(include.target))
          << file << ":" << include.line << " includes " << include.target << ", which brings in libcurl's headers";
    }
  }
}

}  // namespace
