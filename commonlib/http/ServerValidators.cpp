/*
 * Records one validator per server as an answer is offered, and saves and restores the set as a
 * resume-file map. FromProto checks the whole input before keeping any of it.
 */
#include "commonlib/http/ServerValidators.h"

#include "commonlib/core/ProtoValue.h"

namespace {

constexpr wchar_t kEtagKey[] = L"etag";
constexpr wchar_t kModifiedKey[] = L"lm";

// A String, or absent; false for anything else.
bool ReadText(const ProtoValue& entry, const wchar_t* key, std::wstring& text) {
  const ProtoValue& value = entry.get(key);
  // An absent key leaves text as it was and still succeeds.
  if (value.type() == ProtoValue::Null) return true;
  if (value.type() != ProtoValue::String) return false;
  text = value.string();
  return true;
}

}  // namespace

const ContentValidator& ServerValidators::For(const std::wstring& server) const {
  // A function-local static, so the returned reference stays valid after the lookup fails.
  static const ContentValidator kNone;
  const auto it = m_servers.find(server);
  return it == m_servers.end() ? kNone : it->second;
}

ServerValidators::Verdict ServerValidators::Offer(const std::wstring& server, const ContentValidator& seen) {
  // An answer without validators is never recorded and never counts as a change.
  if (seen.IsEmpty()) return Verdict::kSame;
  const auto it = m_servers.find(server);
  // An empty recorded entry counts as unrecorded and is overwritten.
  if (it == m_servers.end() || it->second.IsEmpty()) {
    m_servers[server] = seen.Recorded();
    return Verdict::kRecorded;
  }
  return it->second.Contradicts(seen) ? Verdict::kChanged : Verdict::kSame;
}

ProtoValue ServerValidators::ToProto() const {
  ProtoValue value(ProtoValue::Map);
  for (const auto& [server, validator] : m_servers) {
    ProtoValue entry(ProtoValue::Map);
    entry[kEtagKey] = validator.etag;
    entry[kModifiedKey] = validator.lastModified;
    value[server] = std::move(entry);
  }
  return value;
}

bool ServerValidators::FromProto(const ProtoValue& value) {
  // Cleared first, so any failure below leaves nothing recorded.
  m_servers.clear();
  if (value.type() == ProtoValue::Null) return true;
  if (value.type() != ProtoValue::Map) return false;
  Map read;
  for (const auto& [server, entry] : value.map()) {
    if (entry.type() != ProtoValue::Map) return false;
    ContentValidator validator;
    if (!ReadText(entry, kEtagKey, validator.etag) || !ReadText(entry, kModifiedKey, validator.lastModified)) return false;
    // Entries with neither value are dropped and not stored.
    if (!validator.IsEmpty()) read[server] = std::move(validator);
  }
  m_servers = std::move(read);
  return true;
}
