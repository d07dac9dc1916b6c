// Runs the fuzz target's property over a fixed corpus: encodings of typical values (a resume
// record among them) and a bounded number of deterministic mutations of them.

#include "tests/fuzz/ProtoValueProperty.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The encoder's result is not checked; the returned bytes are whatever it appended to a string
// that starts empty.
std::string EncodeOrEmpty(const ProtoValue& value) {
  std::string bytes;
  EncodeProtoValue(value, bytes);
  return bytes;
}

std::vector<std::string> Seeds() {
  ProtoValue resume;
  resume[L"ft"] = int64_t{1700000000};
  // 5368709120 lies above the 32-bit range, so the seed carries an integer that needs 64 bits.
  resume[L"fs"] = int64_t{5368709120};
  resume[L"fh"] = L"0123456789abcdef0123456789abcdef";
  resume[L"is_cdn"] = 1;
  for (int i = 0; i < 3; ++i) {
    ProtoValue range;
    // For i = 2 the range runs from 2621440 to 3276799, so the three elements hold growing
    // integers past 16 bits.
    range[L"start"] = i * 1310720;
    range[L"end"] = i * 1310720 + 655359;
    resume[L"gl"].append(range);
  }
  // The string mixes non-ASCII text with a character above U+FFFF, and it sits in a List under two
  // levels of Map.
  resume[L"log"][L"tl"].append(L"\u5F00\u59CB \U0001F600");
  resume[L"log"][L"ws"][L"127.0.0.1"] = 1024;
  ProtoValue mixed;
  // One element of each kind: Null, a negative Integer, a Real, a Binary holding a NUL, a String
  // holding a NUL, and the whole resume Map nested last.
  mixed.append(ProtoValue());
  mixed.append(-1);
  mixed.append(1.5);
  mixed.append(ProtoValue("\x00\x01\xFF", 3));
  mixed.append(std::wstring(L"a\0b", 3));
  mixed.append(resume);
  // The last seed is written by hand as raw bytes rather than produced by the encoder.
  return {EncodeOrEmpty(resume), EncodeOrEmpty(mixed), EncodeOrEmpty(ProtoValue(300)),
          std::string("\x05\x01\x05\x01\x06\x01\x00\x00", 8)};
}

std::string Mutate(std::string bytes, const std::vector<std::string>& seeds, std::mt19937& random) {
  static const uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x05, 0x06, 0x07, 0x7F, 0x80, 0xFF};
  // Each input gets one to four edits; at is 0 for an empty string, so every case stays in range.
  const int steps = 1 + static_cast<int>(random() % 4);
  for (int step = 0; step < steps; ++step) {
    const size_t at = bytes.empty() ? 0 : random() % bytes.size();
    // Seven edits: flip one bit, overwrite a byte from kInteresting, truncate at at, insert a
    // random byte, duplicate up to 15 bytes starting at at, splice a suffix of a random seed after
    // the first at bytes, or, by default, erase one to four bytes.
    switch (random() % 7) {
      case 0:
        if (!bytes.empty()) bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        break;
      case 1:
        if (!bytes.empty()) bytes[at] = static_cast<char>(kInteresting[random() % sizeof kInteresting]);
        break;
      case 2:
        bytes.resize(at);
        break;
      case 3:
        bytes.insert(at, 1, static_cast<char>(random()));
        break;
      case 4:
        bytes.insert(at, bytes.substr(at, random() % 16));
        break;
      case 5: {
        const std::string& other = seeds[random() % seeds.size()];
        bytes = bytes.substr(0, at) + other.substr(other.empty() ? 0 : random() % other.size());
        break;
      }
      default:
        if (!bytes.empty()) bytes.erase(at, 1 + random() % 4);
        break;
    }
  }
  return bytes;
}

TEST(ProtoValueFuzzTest, MutatedCorpusKeepsTheProperty) {
  constexpr int kMutations = 40000;
  constexpr int kRandomInputs = 5000;
  const std::vector<std::string> seeds = Seeds();
  // The fixed seed makes the corpus identical on every run, so a failing input can be reproduced.
  std::mt19937 random(20261216);
  int decoded = 0;
  int rejected = 0;
  // Returns false when CheckBytes reports a broken property, so ASSERT_TRUE stops the test at the
  // first such input; otherwise it counts whether the decoder accepted the input.
  auto check = [&](const std::string& input) {
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    const std::string broken = protovaluefuzz::CheckBytes(data, input.size());
    if (!broken.empty()) {
      ADD_FAILURE() << broken << " for input of " << input.size() << " bytes";
      return false;
    }
    ProtoValue value;
    (DecodeProtoValue(input, value) ? decoded : rejected)++;
    return true;
  };
  for (const std::string& seed : seeds) ASSERT_TRUE(check(seed));
  for (int i = 0; i < kMutations; ++i) {
    ASSERT_TRUE(check(Mutate(seeds[random() % seeds.size()], seeds, random)));
  }
  for (int i = 0; i < kRandomInputs; ++i) {
    // Random inputs are 0 to 63 bytes long, the empty input included.
    std::string input(random() % 64, '\0');
    for (char& c : input) c = static_cast<char>(random());
    ASSERT_TRUE(check(input));
  }
  // The corpus must reach both sides of the decoder, or it checks nothing.
  EXPECT_GT(decoded, kMutations / 20);
  EXPECT_GT(rejected, kMutations / 20);
}

}  // namespace
