/*
 * Checks install information against an Ed25519 public key. Check decodes the key and the "Sig"
 * value from base64, rebuilds the canonical message from the other seven values and lets OpenSSL
 * verify the signature over it. DecodeBase64 is hand-written and strict, and every decoding or
 * length failure ends as kInvalid.
 */
#include "Updater/InstallInfoSignature.h"

#include <openssl/evp.h>

#include <memory>
#include <utility>

#include "commonlib/logger/Log.h"
#include "commonlib/util/StringUtils.h"

namespace {

// Raw Ed25519 sizes: the decoded key and signature must have exactly these lengths, or Check
// answers kInvalid.
constexpr size_t kPublicKeySize = 32;
constexpr size_t kSignatureSize = 64;

// Maps one character of the standard base64 alphabet to its 6-bit value; '=' and every other
// character give -1, which DecodeBase64 treats as malformed input.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// One-shot Ed25519 verification. The digest argument stays null because Ed25519 hashes internally,
// and any allocation or init failure counts as not verified.
bool Verify(const std::string& key, const std::string& signature, const std::string& message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

InstallInfoSignature::InstallInfoSignature(std::wstring publicKey) : m_publicKey(std::move(publicKey)) {}

std::string InstallInfoSignature::CanonicalMessage(const InstallInfoValues& values) {
  const std::pair<const wchar_t*, const std::wstring*> lines[] = {
      {L"Url", &values.url},
      {L"Size", &values.size},
      {L"Md5", &values.md5},
      {L"Version", &values.version},
      {L"ThirdCDNHost", &values.cdnHost},
      {L"ThirdCDNMinSpeed", &values.cdnMinSpeed},
      {L"SSLUrl", &values.sslUrl},
  };
  std::wstring message;
  // Empty values still produce their line. With url "u" and every other value empty, the message
  // begins "Url=u\nSize=\n" and always has seven lines.
  for (const auto& [key, value] : lines) message += std::wstring(key) + L"=" + *value + L"\n";
  return WideToUtf8(message);
}

bool InstallInfoSignature::DecodeBase64(const std::string& text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  // Counts trailing '=': two when the second-last character is '=', otherwise one or zero. The
  // loop stops before them, so an '=' anywhere earlier reaches Base64Digit and fails.
  const size_t padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : (!text.empty() && text.back() == '=');
  uint32_t bits = 0;
  int bitCount = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const int digit = Base64Digit(text[i]);
    if (digit < 0) return false;
    // Bits accumulate 6 at a time and a byte is emitted whenever 8 are available. "TWE=" gives
    // digits 19, 22 and 4, then bytes 77 and 97 ("Ma"), with 2 leftover bits dropped; empty text
    // gives zero bytes and true.
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
    }
  }
  return true;
}

InstallInfoSignature::Verdict InstallInfoSignature::Check(const InstallInfoValues& values) const {
  if (!IsRequired()) return Verdict::kAccepted;
  // An empty "Sig" is reported before the key is decoded, so the verdict is kMissing even when the
  // key itself is unusable.
  if (values.sig.empty()) return Verdict::kMissing;
  std::string key;
  if (!DecodeBase64(WideToUtf8(m_publicKey), key) || key.size() != kPublicKeySize) {
    LOG_ERRO(L"[UM] install info public key is not base64 of %d bytes", static_cast<int>(kPublicKeySize));
    return Verdict::kInvalid;
  }
  std::string signature;
  if (!DecodeBase64(WideToUtf8(values.sig), signature) || signature.size() != kSignatureSize) return Verdict::kInvalid;
  return Verify(key, signature, CanonicalMessage(values)) ? Verdict::kAccepted : Verdict::kInvalid;
}
