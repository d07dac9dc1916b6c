#pragma once
// The system's one dynamic value: nothing, a 64-bit integer, a double, a byte string, a wide
// string, a list of values or a map from wide keys to values. A value owns its payload
// exclusively; copies are deep. There is no boolean: booleans travel as Integer 0 or 1.
//
// Map keys are ordered by their UTF-16 code units compared as unsigned 16-bit numbers, the
// shorter key first when one is a prefix of the other. Keys are held as UTF-32 here, so the
// order differs from plain std::wstring order above U+FFFF. Iteration and the binary form follow
// it (the JSON writer sorts object members its own way).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ProtoValue {
 public:
  // The codes are part of the binary form and keep these values.
  enum Type : int32_t { Null = 0, Integer = 1, Real = 2, Binary = 3, String = 4, List = 5, Map = 6 };

  // Orders keys by their UTF-16 code units.
  struct KeyLess {
    bool operator()(const std::wstring& left, const std::wstring& right) const;
  };

  using ListType = std::vector<ProtoValue>;
  using MapType = std::map<std::wstring, ProtoValue, KeyLess>;

  ProtoValue() noexcept : m_type(Null), m_number(0) {}
  // The empty value of the type (0, 0.0, empty bytes/string/list/map); an unknown code gives Null.
  ProtoValue(Type type);
  template <std::integral T>
  ProtoValue(T number) noexcept : m_type(Integer), m_number(static_cast<int64_t>(number)) {}
  template <std::floating_point T>
  ProtoValue(T number) noexcept : m_type(Real), m_real(static_cast<double>(number)) {}
  ProtoValue(const std::wstring& text);
  ProtoValue(const wchar_t* text);
  ProtoValue(const wchar_t* text, size_t count);
  // Binary from a byte pointer and a length.
  ProtoValue(const void* bytes, size_t length);

  ProtoValue(const ProtoValue& other);
  ProtoValue(ProtoValue&& other) noexcept;
  // Copy (or move) into a temporary, then swap: assigning a value to itself or to one of its own
  // descendants is safe.
  ProtoValue& operator=(const ProtoValue& other);
  ProtoValue& operator=(ProtoValue&& other) noexcept;
  ~ProtoValue();

  void swap(ProtoValue& other) noexcept;
  // Frees the payload; the value becomes Null.
  void clear() noexcept;

  Type type() const { return m_type; }

  // Null reads as 0 / 0.0 / empty; any other type throws ProtoValueException code 3. No
  // conversions: a Real does not give its integer part, an Integer does not give a double.
  int64_t integer() const;
  double real() const;
  const std::wstring& string() const;
  // Same rule for Binary: Null reads as empty, other types throw code 3.
  const std::string& binary() const;

  // Elements of a List, entries of a Map, 0 for every other type.
  size_t size() const;
  // True only for a Map holding the key.
  bool has(const std::wstring& key) const;
  // Never inserts, never throws: the value under the key, or a shared Null.
  const ProtoValue& get(const std::wstring& key) const;
  // Read access to a List element: the element, or a shared Null when the value is not a List or
  // the index is out of range.
  const ProtoValue& operator[](int index) const;
  // The elements / entries for iteration; an empty container for any other type.
  const ListType& list() const;
  const MapType& map() const;

  // A Null first becomes an empty List. Index < size: that element; index == size: appends a Null
  // and returns it; anything else (the index compared unsigned, or a value of another type)
  // throws ProtoValueException code 1.
  ProtoValue& operator[](int index);
  // A Null first becomes an empty Map; inserts a Null under an absent key. Any type other than
  // Map throws code 2.
  ProtoValue& operator[](const std::wstring& key);
  // operator[](size()) = value; a Null becomes a one-element List.
  void append(const ProtoValue& value);
  void append(ProtoValue&& value);

  // Deep equality (a Real compares as a double, so NaN differs from itself).
  bool operator==(const ProtoValue& other) const;

 private:
  void CopyFrom(const ProtoValue& other);

  Type m_type;
  union {
    int64_t m_number;
    double m_real;
    std::string* m_binary;
    std::wstring* m_string;
    ListType* m_list;
    MapType* m_map;
  };
};

inline void swap(ProtoValue& left, ProtoValue& right) noexcept { left.swap(right); }
