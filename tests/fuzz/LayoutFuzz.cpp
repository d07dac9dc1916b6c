// Fuzz target for the layout XML reader: the bytes are a layout file of a skin. Properties: a
// refused text says why, a read one says nothing; a read layout arranges within int arithmetic
// (UBSan watches), every named control is found by its name, and a progress value lies in its
// range.

#include <cstdint>
#include <string>
#include <string_view>

#include "commonlib/util/StringUtils.h"
#include "skinui/Layout.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr char kName[] = "Layout";

void CheckTree(skinui::Control& root, skinui::Control& control) {
  if (!control.Name().empty() && root.Find(control.Name()) == nullptr) {
    fuzzsupport::Broken(kName, "a named control is not found: " + WideToUtf8(control.Name()));
  }
  if (control.Minimum() <= control.Maximum() &&
      (control.Value() < control.Minimum() || control.Value() > control.Maximum())) {
    fuzzsupport::Broken(kName, "a value outside its range");
  }
  for (const auto& child : control.Children()) {
    if (child->Parent() != &control) fuzzsupport::Broken(kName, "a child with another parent");
    CheckTree(root, *child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml = fuzzsupport::Bytes(data, size);
  std::wstring error;
  const auto layout = skinui::Layout::Parse(std::string_view(xml), error);
  if (!layout) {
    if (error.empty()) fuzzsupport::Broken(kName, "a refused layout without a reason");
    return 0;
  }
  if (!error.empty()) fuzzsupport::Broken(kName, "a read layout with an error: " + WideToUtf8(error));
  layout->Arrange();
  CheckTree(layout->Root(), layout->Root());
  return 0;
}
