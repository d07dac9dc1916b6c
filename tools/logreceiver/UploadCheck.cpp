/*
 * Turns one post into a verdict. The form must hold exactly one "sign" and one "data" field, and
 * sign must equal Sign(data). The data must then parse as a non-empty JSON array of objects.
 * Accepted records come back compact, one text each. A bad signature or bad data also yields a
 * RejectedLine, while a form that cannot be read gets 400 with nothing kept.
 */
#include "tools/logreceiver/UploadCheck.h"

#include <openssl/evp.h>

#include <json/reader.h>
#include <json/writer.h>

#include "tools/logreceiver/MultipartForm.h"

namespace {

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // No indentation puts each record on a single line, as the .jsonl files need, and emitUTF8
  // writes non-ASCII text as UTF-8 rather than escapes.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

UploadVerdict Malformed(const std::string& reason) {
  UploadVerdict verdict;
  verdict.status = 400;
  verdict.reason = reason;
  return verdict;
}

// The post kept apart, as it came, with why it was refused.
std::string RejectedLine(const std::string& reason, const std::string& sign, const std::string& data) {
  Json::Value line(Json::objectValue);
  line["reason"] = reason;
  line["sign"] = sign;
  // The data is kept as a JSON string, so even unparseable data becomes one valid line.
  line["data"] = data;
  return Compact(line);
}

}  // namespace

std::string UploadCheck::Sign(const std::string& data) const {
  // The key is prepended with no separator.
  const std::string bytes = m_key + data;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits per byte, high nibble first, so byte 0xA7 gives "a7".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

UploadVerdict UploadCheck::Check(const std::string& contentType, const std::string& body) const {
  MultipartForm form;
  if (!form.Parse(contentType, body)) return Malformed("not a multipart form");
  std::string sign, data;
  // Duplicate or missing fields get 400 with no rejected line.
  if (form.Find("sign", &sign) != 1 || form.Find("data", &data) != 1) return Malformed("needs one sign and one data field");
  UploadVerdict verdict;
  // An exact text comparison, so a sign in upper-case hex does not match.
  if (sign != Sign(data)) {
    verdict.status = 403;
    verdict.reason = "sign mismatch";
    verdict.rejected = RejectedLine(verdict.reason, sign, data);
    return verdict;
  }
  Json::Value records;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  bool parsed = reader->parse(data.data(), data.data() + data.size(), &records, &errors);
  // A parse error, a non-array or an empty array fails here, and the loop then fails any element
  // that is not an object.
  bool allObjects = parsed && records.isArray() && !records.empty();
  for (const Json::Value& record : records) allObjects = allObjects && record.isObject();
  if (!allObjects) {
    verdict = Malformed("data is not a JSON array of records");
    verdict.rejected = RejectedLine(verdict.reason, sign, data);
    return verdict;
  }
  verdict.status = 200;
  verdict.reason = "ok";
  // Records are written again from the parsed values, so their spacing may differ from the posted
  // text.
  for (const Json::Value& record : records) verdict.records.push_back(Compact(record));
  return verdict;
}
