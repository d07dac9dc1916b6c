/*
 * Implements ProtoValue as a type tag plus a union whose heap payloads are owned through raw
 * pointers. Constructors and CopyFrom allocate, clear frees according to the tag, and swap
 * exchanges tag and union bits, so assignment can copy into a temporary and swap. Readers return a
 * shared static Null or an empty container instead of failing. The mutating operator[] overloads
 * turn a Null into a List or Map and throw ProtoValueException for any other mismatch. KeyLess
 * gives the map its UTF-16 order through Utf16Units.
 */
#include "commonlib/core/ProtoValue.h"

#include <cstring>
#include <utility>

#include "commonlib/core/ProtoValueException.h"
#include "commonlib/util/StringUtils.h"
#include "platform/TextCodec.h"

namespace {

constexpr int32_t kCodeIndexOutOfRange = 1;
constexpr int32_t kCodeKeyWrongType = 2;
constexpr int32_t kCodeReadWrongType = 3;

// Reports this file through __FILE__ and the caller's line through the __LINE__ it passes in.
[[noreturn]] void Throw(int32_t code, const wchar_t* message, int line) {
  throw ProtoValueException(code, message, AnsiToWide(__FILE__), line);
}

// Walks a key as the UTF-16 code units the binary form writes for it (lone surrogates stay as
// they are), without building the UTF-16 string.
class Utf16Units {
 public:
  explicit Utf16Units(const std::wstring& text) : m_text(text) {}

  // Finished only when the pending units of the last character are used up and no characters
  // remain.
  bool Done() const { return m_next == m_count && m_index == m_text.size(); }

  char16_t Next() {
    // The pending units are used up, so the next character is encoded into up to two units.
    if (m_next == m_count) {
      m_count = platform::ToUtf16Units(m_text[m_index++], platform::InvalidText::kPreserve, m_units);
      m_next = 0;
    }
    return m_units[m_next++];
  }

 private:
  const std::wstring& m_text;
  size_t m_index = 0;
  char16_t m_units[2] = {};
  size_t m_count = 0;
  size_t m_next = 0;
};

const ProtoValue& SharedNull() {
  // One immutable instance is shared by every failed lookup; callers only ever get it by const
  // reference.
  static const ProtoValue kNull;
  return kNull;
}

}  // namespace

bool ProtoValue::KeyLess::operator()(const std::wstring& left, const std::wstring& right) const {
  Utf16Units a(left);
  Utf16Units b(right);
  while (!a.Done() && !b.Done()) {
    const char16_t x = a.Next();
    const char16_t y = b.Next();
    if (x != y) return x < y;
  }
  // If the keys are equal up to the shorter one, left is less only when it ended first, so equal
  // keys give false. Example: U+10000 is D800 DC00 and U+FFFF is FFFF, so U+10000 sorts first here
  // even though its UTF-32 value is larger.
  return a.Done() && !b.Done();
}

ProtoValue::ProtoValue(Type type) : m_type(Null), m_number(0) {
  // The tag is set after each allocation, so a throwing new never leaves a tag without a payload;
  // Integer keeps the 0 already in m_number.
  switch (type) {
    case Integer: m_type = Integer; break;
    case Real: m_type = Real; m_real = 0.0; break;
    case Binary: m_binary = new std::string(); m_type = Binary; break;
    case String: m_string = new std::wstring(); m_type = String; break;
    case List: m_list = new ListType(); m_type = List; break;
    case Map: m_map = new MapType(); m_type = Map; break;
    default: break;
  }
}

ProtoValue::ProtoValue(const std::wstring& text) : m_type(String), m_string(new std::wstring(text)) {}

ProtoValue::ProtoValue(const wchar_t* text) : m_type(String), m_string(new std::wstring(text)) {}

ProtoValue::ProtoValue(const wchar_t* text, size_t count)
    : m_type(String), m_string(new std::wstring(text, count)) {}

ProtoValue::ProtoValue(const void* bytes, size_t length)
    : m_type(Binary),
      m_binary(length ? new std::string(static_cast<const char*>(bytes), length) : new std::string()) {}

ProtoValue::ProtoValue(const ProtoValue& other) : m_type(Null), m_number(0) { CopyFrom(other); }

// Takes the payload bits through m_number and leaves other a Null, so its destructor frees
// nothing.
ProtoValue::ProtoValue(ProtoValue&& other) noexcept : m_type(other.m_type), m_number(other.m_number) {
  other.m_type = Null;
  other.m_number = 0;
}

ProtoValue& ProtoValue::operator=(const ProtoValue& other) {
  ProtoValue copy(other);
  swap(copy);
  return *this;
}

ProtoValue& ProtoValue::operator=(ProtoValue&& other) noexcept {
  ProtoValue moved(std::move(other));
  swap(moved);
  return *this;
}

ProtoValue::~ProtoValue() { clear(); }

void ProtoValue::swap(ProtoValue& other) noexcept {
  // Ownership moves with the bits; nothing is allocated or freed.
  std::swap(m_type, other.m_type);
  std::swap(m_number, other.m_number);
}

void ProtoValue::clear() noexcept {
  // The tag is read and reset before deleting, so this value is already Null while a List or Map
  // destroys its nested values.
  const Type type = m_type;
  m_type = Null;
  switch (type) {
    case Binary: delete m_binary; break;
    case String: delete m_string; break;
    case List: delete m_list; break;
    case Map: delete m_map; break;
    default: break;
  }
  m_number = 0;
}

// Allocates first and takes the type last, so a failed allocation leaves this a Null.
void ProtoValue::CopyFrom(const ProtoValue& other) {
  // Expects this to hold no payload, as in the copy constructor that calls it. List and Map copies
  // are deep because copying each element runs this same copy constructor.
  switch (other.m_type) {
    case Binary: m_binary = new std::string(*other.m_binary); break;
    case String: m_string = new std::wstring(*other.m_string); break;
    case List: m_list = new ListType(*other.m_list); break;
    case Map: m_map = new MapType(*other.m_map); break;
    default: m_number = other.m_number; break;
  }
  m_type = other.m_type;
}

int64_t ProtoValue::integer() const {
  if (m_type == Integer) return m_number;
  if (m_type == Null) return 0;
  // Throw never returns, so no return value follows.
  Throw(kCodeReadWrongType, L"ProtoValue::integer wrong type", __LINE__);
}

double ProtoValue::real() const {
  if (m_type == Real) return m_real;
  if (m_type == Null) return 0.0;
  Throw(kCodeReadWrongType, L"ProtoValue::real wrong type", __LINE__);
}

const std::wstring& ProtoValue::string() const {
  static const std::wstring kEmpty;
  if (m_type == String) return *m_string;
  if (m_type == Null) return kEmpty;
  Throw(kCodeReadWrongType, L"ProtoValue::string wrong type", __LINE__);
}

const std::string& ProtoValue::binary() const {
  static const std::string kEmpty;
  if (m_type == Binary) return *m_binary;
  if (m_type == Null) return kEmpty;
  Throw(kCodeReadWrongType, L"ProtoValue::binary wrong type", __LINE__);
}

size_t ProtoValue::size() const {
  if (m_type == List) return m_list->size();
  if (m_type == Map) return m_map->size();
  return 0;
}

bool ProtoValue::has(const std::wstring& key) const {
  return m_type == Map && m_map->find(key) != m_map->end();
}

const ProtoValue& ProtoValue::get(const std::wstring& key) const {
  if (m_type != Map) return SharedNull();
  const auto found = m_map->find(key);
  return found == m_map->end() ? SharedNull() : found->second;
}

const ProtoValue& ProtoValue::operator[](int index) const {
  // A negative index becomes a very large unsigned number and so reads as out of range.
  const auto position = static_cast<unsigned int>(index);
  if (m_type != List || position >= m_list->size()) return SharedNull();
  return (*m_list)[position];
}

const ProtoValue::ListType& ProtoValue::list() const {
  static const ListType kEmpty;
  return m_type == List ? *m_list : kEmpty;
}

const ProtoValue::MapType& ProtoValue::map() const {
  static const MapType kEmpty;
  return m_type == Map ? *m_map : kEmpty;
}

ProtoValue& ProtoValue::operator[](int index) {
  // Example: on a List of 3, index 3 appends a Null and returns it, while index 4 or -1 throws.
  if (m_type == Null) *this = ProtoValue(List);
  const auto position = static_cast<unsigned int>(index);
  if (m_type != List || position > m_list->size()) {
    Throw(kCodeIndexOutOfRange, L"ProtoValue operator[int] out of range", __LINE__);
  }
  if (position == m_list->size()) m_list->emplace_back();
  return (*m_list)[position];
}

ProtoValue& ProtoValue::operator[](const std::wstring& key) {
  if (m_type == Null) *this = ProtoValue(Map);
  if (m_type != Map) Throw(kCodeKeyWrongType, L"ProtoValue operator[string] wrong type", __LINE__);
  // std::map::operator[] inserts a default ProtoValue, which is a Null, for a new key.
  return (*m_map)[key];
}

void ProtoValue::append(const ProtoValue& value) {
  // Copy first: value may live inside this list and move when the list grows.
  ProtoValue copy(value);
  append(std::move(copy));
}

// Appending goes through operator[](size()), so a Null becomes a List and any other non-List type
// throws code 1.
void ProtoValue::append(ProtoValue&& value) {
  // operator[] may reallocate the list; value is already outside it (moved or copied by caller).
  ProtoValue moved(std::move(value));
  (*this)[static_cast<int>(size())] = std::move(moved);
}

bool ProtoValue::operator==(const ProtoValue& other) const {
  if (m_type != other.m_type) return false;
  // The tags must match first. List and Map then compare element by element in order, recursing
  // through this operator.
  switch (m_type) {
    case Null: return true;
    case Integer: return m_number == other.m_number;
    case Real: return m_real == other.m_real;
    case Binary: return *m_binary == *other.m_binary;
    case String: return *m_string == *other.m_string;
    case List: return *m_list == *other.m_list;
    case Map: return *m_map == *other.m_map;
  }
  return false;
}
