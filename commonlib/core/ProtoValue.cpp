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

[[noreturn]] void Throw(int32_t code, const wchar_t* message, int line) {
  throw ProtoValueException(code, message, AnsiToWide(__FILE__), line);
}

// Walks a key as the UTF-16 code units the binary form writes for it (lone surrogates stay as
// they are), without building the UTF-16 string.
class Utf16Units {
 public:
  explicit Utf16Units(const std::wstring& text) : m_text(text) {}

  bool Done() const { return m_next == m_count && m_index == m_text.size(); }

  char16_t Next() {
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
  return a.Done() && !b.Done();
}

ProtoValue::ProtoValue(Type type) : type_(Null), number_(0) {
  switch (type) {
    case Integer: type_ = Integer; break;
    case Real: type_ = Real; real_ = 0.0; break;
    case Binary: binary_ = new std::string(); type_ = Binary; break;
    case String: string_ = new std::wstring(); type_ = String; break;
    case List: list_ = new ListType(); type_ = List; break;
    case Map: map_ = new MapType(); type_ = Map; break;
    default: break;
  }
}

ProtoValue::ProtoValue(const std::wstring& text) : type_(String), string_(new std::wstring(text)) {}

ProtoValue::ProtoValue(const wchar_t* text) : type_(String), string_(new std::wstring(text)) {}

ProtoValue::ProtoValue(const wchar_t* text, size_t count)
    : type_(String), string_(new std::wstring(text, count)) {}

ProtoValue::ProtoValue(const void* bytes, size_t length)
    : type_(Binary),
      binary_(length ? new std::string(static_cast<const char*>(bytes), length) : new std::string()) {}

ProtoValue::ProtoValue(const ProtoValue& other) : type_(Null), number_(0) { CopyFrom(other); }

ProtoValue::ProtoValue(ProtoValue&& other) noexcept : type_(other.type_), number_(other.number_) {
  other.type_ = Null;
  other.number_ = 0;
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
  std::swap(type_, other.type_);
  std::swap(number_, other.number_);
}

void ProtoValue::clear() noexcept {
  const Type type = type_;
  type_ = Null;
  switch (type) {
    case Binary: delete binary_; break;
    case String: delete string_; break;
    case List: delete list_; break;
    case Map: delete map_; break;
    default: break;
  }
  number_ = 0;
}

// Allocates first and takes the type last, so a failed allocation leaves this a Null.
void ProtoValue::CopyFrom(const ProtoValue& other) {
  switch (other.type_) {
    case Binary: binary_ = new std::string(*other.binary_); break;
    case String: string_ = new std::wstring(*other.string_); break;
    case List: list_ = new ListType(*other.list_); break;
    case Map: map_ = new MapType(*other.map_); break;
    default: number_ = other.number_; break;
  }
  type_ = other.type_;
}

int64_t ProtoValue::integer() const {
  if (type_ == Integer) return number_;
  if (type_ == Null) return 0;
  Throw(kCodeReadWrongType, L"ProtoValue::integer wrong type", __LINE__);
}

double ProtoValue::real() const {
  if (type_ == Real) return real_;
  if (type_ == Null) return 0.0;
  Throw(kCodeReadWrongType, L"ProtoValue::real wrong type", __LINE__);
}

const std::wstring& ProtoValue::string() const {
  static const std::wstring kEmpty;
  if (type_ == String) return *string_;
  if (type_ == Null) return kEmpty;
  Throw(kCodeReadWrongType, L"ProtoValue::string wrong type", __LINE__);
}

const std::string& ProtoValue::binary() const {
  static const std::string kEmpty;
  if (type_ == Binary) return *binary_;
  if (type_ == Null) return kEmpty;
  Throw(kCodeReadWrongType, L"ProtoValue::binary wrong type", __LINE__);
}

size_t ProtoValue::size() const {
  if (type_ == List) return list_->size();
  if (type_ == Map) return map_->size();
  return 0;
}

bool ProtoValue::has(const std::wstring& key) const {
  return type_ == Map && map_->find(key) != map_->end();
}

const ProtoValue& ProtoValue::get(const std::wstring& key) const {
  if (type_ != Map) return SharedNull();
  const auto found = map_->find(key);
  return found == map_->end() ? SharedNull() : found->second;
}

const ProtoValue& ProtoValue::operator[](int index) const {
  const auto position = static_cast<unsigned int>(index);
  if (type_ != List || position >= list_->size()) return SharedNull();
  return (*list_)[position];
}

const ProtoValue::ListType& ProtoValue::list() const {
  static const ListType kEmpty;
  return type_ == List ? *list_ : kEmpty;
}

const ProtoValue::MapType& ProtoValue::map() const {
  static const MapType kEmpty;
  return type_ == Map ? *map_ : kEmpty;
}

ProtoValue& ProtoValue::operator[](int index) {
  if (type_ == Null) *this = ProtoValue(List);
  const auto position = static_cast<unsigned int>(index);
  if (type_ != List || position > list_->size()) {
    Throw(kCodeIndexOutOfRange, L"ProtoValue operator[int] out of range", __LINE__);
  }
  if (position == list_->size()) list_->emplace_back();
  return (*list_)[position];
}

ProtoValue& ProtoValue::operator[](const std::wstring& key) {
  if (type_ == Null) *this = ProtoValue(Map);
  if (type_ != Map) Throw(kCodeKeyWrongType, L"ProtoValue operator[string] wrong type", __LINE__);
  return (*map_)[key];
}

void ProtoValue::append(const ProtoValue& value) {
  // Copy first: value may live inside this list and move when the list grows.
  ProtoValue copy(value);
  append(std::move(copy));
}

void ProtoValue::append(ProtoValue&& value) {
  // operator[] may reallocate the list; value is already outside it (moved or copied by caller).
  ProtoValue moved(std::move(value));
  (*this)[static_cast<int>(size())] = std::move(moved);
}

bool ProtoValue::operator==(const ProtoValue& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case Null: return true;
    case Integer: return number_ == other.number_;
    case Real: return real_ == other.real_;
    case Binary: return *binary_ == *other.binary_;
    case String: return *string_ == *other.string_;
    case List: return *list_ == *other.list_;
    case Map: return *map_ == *other.map_;
  }
  return false;
}
