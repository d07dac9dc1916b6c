/*
 * Splits a multipart/form-data body into its named fields. Parse checks the content type and takes
 * its boundary through Parameter. It then walks the body from delimiter to delimiter, keeping each
 * part's Content-Disposition name and its raw bytes. Find counts the fields of one name so a
 * caller can demand exactly one.
 */
#include "tools/logreceiver/MultipartForm.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The parameter of a header value ("form-data; name=\"x\"", "multipart/form-data; boundary=y"),
// quotes removed; false when absent.
bool Parameter(const std::string& header, const std::string& wanted, std::string* value) {
  // Only items after a ';' are searched, and names are matched case-insensitively against wanted,
  // which must be lowercase. For "multipart/form-data; boundary=\"ab\"", asking for "boundary"
  // gives ab.
  size_t start = header.find(';');
  while (start != std::string::npos) {
    const size_t end = header.find(';', start + 1);
    const std::string item = Trimmed(header.substr(start + 1, end == std::string::npos ? end : end - start - 1));
    start = end;
    const size_t equals = item.find('=');
    if (equals == std::string::npos || Lower(Trimmed(item.substr(0, equals))) != wanted) continue;
    std::string text = Trimmed(item.substr(equals + 1));
    // Quotes are removed only when they surround the whole value; nothing inside is unescaped.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    *value = text;
    return true;
  }
  return false;
}

}  // namespace

bool MultipartForm::Parse(const std::string& contentType, const std::string& body) {
  // Fields are pushed as parts are read, so on false m_fields keeps the parts read before the
  // failure.
  m_fields.clear();
  std::string boundary;
  if (Lower(Trimmed(contentType.substr(0, contentType.find(';')))) != "multipart/form-data") return false;
  if (!Parameter(contentType, "boundary", &boundary) || boundary.empty()) return false;
  const std::string delimiter = "--" + boundary;
  // Anything before the first delimiter is ignored.
  size_t pos = body.find(delimiter);
  if (pos == std::string::npos) return false;
  for (;;) {
    pos += delimiter.size();
    // A "--" right after a delimiter ends the form, and anything after it is ignored.
    if (body.compare(pos, 2, "--") == 0) return true;
    if (body.compare(pos, 2, "\r\n") != 0) return false;
    pos += 2;
    const size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string::npos) return false;
    Field field;
    bool named = false;
    for (size_t line = pos; line < headersEnd;) {
      // min keeps the last header line from running past the blank line.
      const size_t lineEnd = std::min(body.find("\r\n", line), headersEnd);
      const std::string header = body.substr(line, lineEnd - line);
      line = lineEnd + 2;
      const size_t colon = header.find(':');
      if (colon == std::string::npos || Lower(Trimmed(header.substr(0, colon))) != "content-disposition") continue;
      // Only Content-Disposition is read; if it appears more than once, the last one decides.
      named = Parameter(header.substr(colon + 1), "name", &field.name);
    }
    if (!named) return false;
    const size_t contentStart = headersEnd + 4;
    // The CRLF before the next delimiter belongs to it. "--b\r\nContent-Disposition: form-data;
    // name=\"a\"\r\n\r\nhi\r\n--b--" gives a = "hi".
    const size_t next = body.find("\r\n" + delimiter, contentStart);
    if (next == std::string::npos) return false;
    field.value = body.substr(contentStart, next - contentStart);
    m_fields.push_back(std::move(field));
    // pos lands on the delimiter itself, which the next pass skips.
    pos = next + 2;
  }
}

// value is left untouched when no field matches.
size_t MultipartForm::Find(const std::string& name, std::string* value) const {
  size_t count = 0;
  for (const Field& field : m_fields) {
    if (field.name != name) continue;
    if (count++ == 0) *value = field.value;
  }
  return count;
}
