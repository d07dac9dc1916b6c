// Image attribute strings as layouts write them and as code formats them, and hostile ones: a
// malformed layer is dropped, the others are kept, nothing crashes.

#include "skinui/ImageAttributes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commonlib/util/StringUtils.h"

namespace {

using skinui::Edges;
using skinui::ImageAttributes;
using skinui::ImageLayer;
using skinui::Rect;

ImageLayer Layer(const char* file, std::optional<Rect> dest = std::nullopt, std::optional<Rect> source = std::nullopt,
                 Edges corner = {}) {
  return {file, dest, source, corner};
}

TEST(ImageAttributesTest, WellFormedStringsGiveTheirLayers) {
  struct Case {
    const wchar_t* text;
    std::vector<ImageLayer> layers;
  };
  const Case cases[] = {
      {L"", {}},
      {L"file='a.png'", {Layer("a.png")}},
      {L"file='a.png' dest='1,2,3,4' source='5,6,7,8' corner='1,0,2,3'",
       {Layer("a.png", Rect{1, 2, 3, 4}, Rect{5, 6, 7, 8}, Edges{1, 0, 2, 3})}},
      {L"file=\"a.png\" dest=\"0,0,10,10\"", {Layer("a.png", Rect{0, 0, 10, 10})}},
      // Keys before the first file belong to it; each file starts a layer.
      {L"dest='0,0,5,5' file='a.png' file='b.png' corner='3,3,3,3'",
       {Layer("a.png", Rect{0, 0, 5, 5}), Layer("b.png", std::nullopt, std::nullopt, Edges{3, 3, 3, 3})}},
      // The progress drawing's form: blanks and tabs between layers, negative source positions.
      {L"file='bk.png' dest='0,0,500,30' \t\t\t\t\t\t\t\t\t   file='fl.png' corner='0,0,0,0' dest='0,0,3,30' "
       L"source='77,0,80,30' \t\t   file='ff.png' dest='0,0,0,30' source='-230,0,-227,30' \t",
       {Layer("bk.png", Rect{0, 0, 500, 30}), Layer("fl.png", Rect{0, 0, 3, 30}, Rect{77, 0, 80, 30}),
        Layer("ff.png", Rect{0, 0, 0, 30}, Rect{-230, 0, -227, 30})}},
      {L"file='a.png' fade='128' hole='true'", {Layer("a.png")}},
      {L"file='a.png' dest=' 1, 2 ,3 , 4 '", {Layer("a.png", Rect{1, 2, 3, 4})}},
      {L"file='图/背景.png'", {Layer("图/背景.png")}},
      {L"file='a.png' dest='0,0,100000,-100000'", {Layer("a.png", Rect{0, 0, 100000, -100000})}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageAttributes::Parse(c.text), c.layers) << WideToUtf8(c.text);
  }
}

TEST(ImageAttributesTest, MalformedLayersAreDroppedAndTheRestKept) {
  struct Case {
    const wchar_t* text;
    std::vector<std::string> files;  // the layers kept
  };
  const Case cases[] = {
      {L"file='a.png", {}},
      {L"file=a.png", {}},
      {L"a.png", {}},
      {L"file=", {}},
      {L"file=='a.png'", {}},
      {L"file=''", {}},
      {L"='a.png'", {}},
      {L"file='a.png' dest='1,2,3'", {}},
      {L"file='a.png' dest='1,2,3,4,5'", {}},
      {L"file='a.png' dest='1,,3,4'", {}},
      {L"file='a.png' dest='x,0,0,0'", {}},
      {L"file='a.png' dest='--1,0,0,0'", {}},
      {L"file='a.png' dest='0,0,100001,30'", {}},
      {L"file='a.png' dest='0,0,99999999999999999999999,30'", {}},
      {L"file='a.png' source='0,0,-99999999999,30'", {}},
      {L"file='a.png' corner='-1,0,0,0'", {}},
      {L"file='a.png' dest='0,0,10,10'x", {}},
      {L"file='a.png' dest='0,0,10,10", {}},
      {L"file='bad.png' dest='1,,2,3' file='good.png' file='also.png' corner='1,2'", {"good.png"}},
      {L"file='good.png' file='bad.png' dest=0,0,1,1 file='next.png'", {"good.png", "next.png"}},
      {L"file='good.png' file='cut.png' dest='0,0", {"good.png"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> files;
    for (const ImageLayer& layer : ImageAttributes::Parse(c.text)) files.push_back(layer.file);
    EXPECT_EQ(files, c.files) << WideToUtf8(c.text);
  }
}

// Every cut of a well-formed string parses; what it gives comes from the string itself.
TEST(ImageAttributesTest, EveryCutOfAStringParses) {
  const std::wstring whole =
      L"file='bk.png' dest='0,0,500,30' \t file='fore.png' corner='0,10,110,10' dest='0,0,225,30' file='x.png'";
  const std::vector<ImageLayer> all = ImageAttributes::Parse(whole);
  ASSERT_EQ(all.size(), 3u);
  for (size_t length = 0; length <= whole.size(); ++length) {
    const std::vector<ImageLayer> layers = ImageAttributes::Parse(whole.substr(0, length));
    ASSERT_LE(layers.size(), all.size()) << length;
    for (size_t i = 0; i < layers.size(); ++i) {
      EXPECT_EQ(layers[i].file, all[i].file) << length;
      // A cut layer has no key the whole one lacks.
      if (layers[i].dest) EXPECT_EQ(layers[i].dest, all[i].dest) << length;
    }
  }
}

}  // namespace
