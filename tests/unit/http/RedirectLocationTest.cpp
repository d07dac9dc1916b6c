// Where a redirect leads, and whether a request may go there: http and https only.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/http/RedirectLocation.h"

namespace {

// Each case resolves a Location against the URL being fetched as a relative reference. "/x/y.bin"
// keeps scheme and host. "//c.test/z" keeps only the scheme, so port 8443 goes. "g.bin" replaces
// the last path segment, and a slash inside the query ("?q=/1") does not count as one. A bare host
// resolves as if its path were "/".
TEST(RedirectLocationTest, ResolvesAgainstTheCurrentUrlAndAllowsOnlyWebSchemes) {
  struct Case {
    const wchar_t* url;
    const wchar_t* location;
    const wchar_t* resolved;
    bool allowed;
  };
  // Only http and https pass, in any letter case; every other scheme is refused in any case as
  // well. A leading space is neither trimmed nor taken as a relative path: the value comes back as
  // given and is refused.
  const std::vector<Case> cases = {
      {L"http://a.test/d/f.bin", L"http://b.test/x", L"http://b.test/x", true},
      {L"http://a.test/d/f.bin", L"HTTPS://b.test/x", L"HTTPS://b.test/x", true},
      {L"http://a.test/d/f.bin", L"/x/y.bin", L"http://a.test/x/y.bin", true},
      {L"https://a.test:8443/d/f.bin?q=1", L"//c.test/z", L"https://c.test/z", true},
      {L"http://a.test/d/f.bin?q=/1", L"g.bin", L"http://a.test/d/g.bin", true},
      {L"http://a.test", L"g.bin", L"http://a.test/g.bin", true},
      {L"http://a.test/d/f.bin", L"gopher://127.0.0.1:6379/_INFO", L"gopher://127.0.0.1:6379/_INFO", false},
      {L"http://a.test/d/f.bin", L"GoPhEr://127.0.0.1:6379/_INFO", L"GoPhEr://127.0.0.1:6379/_INFO", false},
      {L"http://a.test/d/f.bin", L"file:///etc/passwd", L"file:///etc/passwd", false},
      {L"http://a.test/d/f.bin", L"dict://127.0.0.1:11211/stat", L"dict://127.0.0.1:11211/stat", false},
      {L"http://a.test/d/f.bin", L"ftp://a.test/f.bin", L"ftp://a.test/f.bin", false},
      {L"http://a.test/d/f.bin", L" file:///etc/passwd", L" file:///etc/passwd", false},
  };
  for (const Case& c : cases) {
    // Streaming the location makes a failing row name itself.
    EXPECT_EQ(RedirectLocation::Resolve(c.url, c.location), c.resolved) << c.location;
    EXPECT_EQ(RedirectLocation::IsAllowed(c.url, c.location), c.allowed) << c.location;
  }
}

}  // namespace
