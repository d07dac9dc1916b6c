#pragma once
// The fields of a multipart/form-data body, in the order they came.

#include <string>
#include <vector>

class MultipartForm {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // False when the content type names no boundary or the body does not follow it.
  bool Parse(const std::string& contentType, const std::string& body);

  const std::vector<Field>& Fields() const { return m_fields; }
  // The number of fields with this name; value gets the first one's.
  size_t Find(const std::string& name, std::string* value) const;

 private:
  std::vector<Field> m_fields;
};
