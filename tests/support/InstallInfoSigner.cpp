/*
 * Generates a fresh Ed25519 key pair with OpenSSL on construction and uses it to sign install
 * information. The signed message and the INI text walk the same seven key/value pairs in the
 * order given by Lines. The message joins every pair with \n, empty ones included, while the text
 * uses \r\n and leaves empty values out. The public key and the signature are returned as Base64.
 */
#include "tests/support/InstallInfoSigner.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace kvtest {

namespace {

// Holds pointers into fields, so the result must not outlive that argument; the order here fixes
// the order of the signed lines.
std::vector<std::pair<const char*, const std::string*>> Lines(const InstallInfoFields& fields) {
  return {{"Url", &fields.url},         {"Size", &fields.size},
          {"Md5", &fields.md5},         {"Version", &fields.version},
          {"ThirdCDNHost", &fields.cdnHost}, {"ThirdCDNMinSpeed", &fields.cdnMinSpeed},
          {"SSLUrl", &fields.sslUrl}};
}

}  // namespace

// Defined only here, so the header names it without any OpenSSL type; EVP_PKEY_free accepts null,
// which covers a key that was never generated.
struct InstallInfoSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

InstallInfoSigner::InstallInfoSigner() : m_key(std::make_unique<Key>()) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &m_key->pkey) != 1) {
    EVP_PKEY_CTX_free(context);
    // m_key is already a constructed member, so throwing here still destroys it and frees any key
    // made.
    throw std::runtime_error("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(context);
}

InstallInfoSigner::~InstallInfoSigner() = default;

std::string InstallInfoSigner::Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters per started group of 3 bytes plus a NUL, so 32 bytes need
  // 44 characters in a 45-byte buffer; the returned length excludes the NUL, which resize then
  // drops.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::wstring InstallInfoSigner::PublicKey() const {
  std::string raw(32, '\0');
  size_t size = raw.size();
  EVP_PKEY_get_raw_public_key(m_key->pkey, reinterpret_cast<unsigned char*>(raw.data()), &size);
  const std::string text = Base64(raw);
  // Base64 output is ASCII, so widening each char keeps the text unchanged.
  return std::wstring(text.begin(), text.end());
}

std::string InstallInfoSigner::Signature(const InstallInfoFields& fields) const {
  std::string message;
  for (const auto& [key, value] : Lines(fields)) message += std::string(key) + "=" + *value + "\n";
  // Ed25519 takes no separate digest (the null type argument) and signs in one EVP_DigestSign
  // call, giving 64 bytes.
  std::string signature(64, '\0');
  size_t size = signature.size();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool signedOk =
      context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key->pkey) == 1 &&
      EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signedOk) throw std::runtime_error("Ed25519 signing failed");
  return Base64(signature);
}

std::string InstallInfoSigner::Text(const InstallInfoFields& fields) { return Text(fields, ""); }

std::string InstallInfoSigner::Text(const InstallInfoFields& fields, const std::string& sig) {
  std::string text = "[Install]\r\n";
  for (const auto& [key, value] : Lines(fields)) {
    if (!value->empty()) text += std::string(key) + "=" + *value + "\r\n";
  }
  if (!sig.empty()) text += "Sig=" + sig + "\r\n";
  return text;
}

}  // namespace kvtest
