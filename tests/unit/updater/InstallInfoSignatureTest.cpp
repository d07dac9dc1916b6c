// The signature over the install information: which replies pass with a key set, and that no
// key means no check.

#include "Updater/InstallInfoSignature.h"

#include <gtest/gtest.h>

#include <string>

#include "commonlib/util/StringUtils.h"
#include "tests/support/InstallInfoSigner.h"

namespace {

using kvtest::InstallInfoFields;
using kvtest::InstallInfoSigner;
using Verdict = InstallInfoSignature::Verdict;

// Every one of the seven signed fields is non-empty here, so the test that appends a character to
// each field changes real signed content rather than an absent value.
InstallInfoFields FullFields() {
  return {"http://dl.kavro.test/kvsetup/kvinstaller.exe", "123456", "0123456789abcdef0123456789abcdef", "1.0.0.1",
          "cdn.kavrocdn.test", "1024", "https://dl.kavro.test/kvsetup/kvinstaller.exe"};
}

// The signature is passed apart from the fields because InstallInfoFields has no sig member; this
// lets a case pair any fields with any signature text, including one made for other fields.
InstallInfoValues ValuesOf(const InstallInfoFields& f, const std::string& sig) {
  InstallInfoValues values;
  values.url = Utf8ToWide(f.url);
  values.size = Utf8ToWide(f.size);
  values.md5 = Utf8ToWide(f.md5);
  values.version = Utf8ToWide(f.version);
  values.cdnHost = Utf8ToWide(f.cdnHost);
  values.cdnMinSpeed = Utf8ToWide(f.cdnMinSpeed);
  values.sslUrl = Utf8ToWide(f.sslUrl);
  values.sig = Utf8ToWide(sig);
  return values;
}

// Each row varies only the key or the signature text against the same signer; the last two rows
// show that an empty key turns the check off, so even an absent signature or the text "garbage" is
// accepted.
TEST(InstallInfoSignatureTest, VerdictsForSignaturesAndKeys) {
  InstallInfoSigner signer;
  InstallInfoSigner other;
  const InstallInfoFields fields = FullFields();
  const std::string sig = signer.Signature(fields);
  // Only url, size and md5 are set; the other four fields stay empty, and the "absent keys signed
  // as empty" row shows that a reply lacking them still verifies.
  InstallInfoFields partial;
  partial.url = "http://x/kvinstaller.exe";
  partial.size = "7";
  partial.md5 = "aa";
  // Dropping the last four characters leaves text that may still decode, but to fewer bytes than a
  // signature needs.
  const std::string cut = sig.substr(0, sig.size() - 4);
  // Keeps the text up to the first '=', so the signature bytes are unchanged and only the trailing
  // padding is removed; strict decoding must still refuse it.
  const std::string unpadded = sig.substr(0, sig.find('='));
  struct Case {
    const char* name;
    std::wstring key;
    InstallInfoValues values;
    Verdict expected;
  } cases[] = {
      {"valid", signer.PublicKey(), ValuesOf(fields, sig), Verdict::kAccepted},
      {"absent keys signed as empty", signer.PublicKey(), ValuesOf(partial, signer.Signature(partial)),
       Verdict::kAccepted},
      {"missing", signer.PublicKey(), ValuesOf(fields, ""), Verdict::kMissing},
      {"wrong key", other.PublicKey(), ValuesOf(fields, sig), Verdict::kInvalid},
      {"another message's signature", signer.PublicKey(), ValuesOf(fields, signer.Signature(partial)),
       Verdict::kInvalid},
      {"malformed base64", signer.PublicKey(), ValuesOf(fields, "#" + sig.substr(1)), Verdict::kInvalid},
      {"padding missing", signer.PublicKey(), ValuesOf(fields, unpadded), Verdict::kInvalid},
      {"too short", signer.PublicKey(), ValuesOf(fields, cut), Verdict::kInvalid},
      {"undecodable key", L"not a key", ValuesOf(fields, sig), Verdict::kInvalid},
      {"key of 31 bytes", Utf8ToWide(InstallInfoSigner::Base64(std::string(31, 'k'))), ValuesOf(fields, sig),
       Verdict::kInvalid},
      {"no key: unsigned accepted", L"", ValuesOf(fields, ""), Verdict::kAccepted},
      {"no key: any signature accepted", L"", ValuesOf(fields, "garbage"), Verdict::kAccepted},
  };
  // Each row builds a fresh InstallInfoSignature from its own key, so no row depends on an earlier
  // one; the streamed name identifies the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(InstallInfoSignature(c.key).Check(c.values), c.expected) << c.name;
  }
}

// Every one of the seven values is covered: changing any of them breaks the signature.
TEST(InstallInfoSignatureTest, ChangingAnySignedValueInvalidates) {
  InstallInfoSigner signer;
  const InstallInfoFields fields = FullFields();
  // One checker built with the signer's key serves every changed copy; the assertion first shows
  // the unchanged values pass, so a later kInvalid can only come from the change.
  const InstallInfoSignature check(signer.PublicKey());
  const InstallInfoValues good = ValuesOf(fields, signer.Signature(fields));
  ASSERT_EQ(check.Check(good), Verdict::kAccepted);
  // Pointers to the seven signed members; sig is left out because it holds the signature, not
  // signed content.
  std::wstring InstallInfoValues::*members[] = {&InstallInfoValues::url,     &InstallInfoValues::size,
                                                &InstallInfoValues::md5,     &InstallInfoValues::version,
                                                &InstallInfoValues::cdnHost, &InstallInfoValues::cdnMinSpeed,
                                                &InstallInfoValues::sslUrl};
  for (size_t i = 0; i < std::size(members); ++i) {
    InstallInfoValues changed = good;
    // Appending "0" keeps every value well formed (for example "1024" becomes "10240"), so the
    // refusal comes from the signature and not from a parse error.
    changed.*members[i] += L"0";
    EXPECT_EQ(check.Check(changed), Verdict::kInvalid) << "value " << i;
  }
}

// cdnHost and cdnMinSpeed are left empty to show that absent values still get their line with
// nothing after '=', and sig is set to show that it never enters the message.
TEST(InstallInfoSignatureTest, CanonicalMessageIsSevenLinesInFixedOrder) {
  InstallInfoValues values;
  values.url = L"u";
  values.size = L"1";
  values.md5 = L"m";
  values.version = L"版本";
  values.sslUrl = L"s";
  values.sig = L"not part of it";
  // Version is written as its UTF-8 bytes, so the message is bytes, not wide text.
  EXPECT_EQ(InstallInfoSignature::CanonicalMessage(values),
            "Url=u\nSize=1\nMd5=m\nVersion=\xE7\x89\x88\xE6\x9C\xAC\nThirdCDNHost=\nThirdCDNMinSpeed=\nSSLUrl=s\n");
}

// Accepted rows are padded standard base64 only; a missing or extra '=', a newline, the URL-safe
// '-' and '_', text after the padding and padding alone all fail.
TEST(InstallInfoSignatureTest, Base64DecodingIsStrict) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"", true, ""},           {"Zg==", true, "f"},      {"Zm8=", true, "fo"},       {"Zm9v", true, "foo"},
      {"Zm9vYg==", true, "foob"}, {"+/+/", true, "\xFB\xFF\xBF"},
      {"Zg=", false, ""},       {"Zg", false, ""},        {"Z===", false, ""},        {"Zg==Zg==", false, ""},
      {"Zm9v\n", false, ""},    {"Zm-v", false, ""},      {"Zm_v", false, ""},        {"====", false, ""},
  };
  for (const Case& c : cases) {
    std::string bytes;
    EXPECT_EQ(InstallInfoSignature::DecodeBase64(c.text, bytes), c.ok) << c.text;
    // Bytes are compared only on success, because the rows give no expected output for a failed
    // decode.
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

}  // namespace
