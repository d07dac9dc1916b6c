#pragma once
// Install information for tests: the INI text of section "Install" and its Ed25519 signature,
// made independently of the installer's own code (the message is built here from the published
// format: seven "Key=value\n" lines in fixed order; absent keys count as empty values).
//
//   kvtest::InstallInfoSigner signer;                  // a fresh key pair
//   kvtest::InstallInfoFields info{.url = "http://...", .size = "10", .md5 = "..."};
//   std::string text = signer.SignedText(info);        // "[Install]\r\nUrl=...\r\n...Sig=...\r\n"
//   CUpdater job(...); job.SetInstallInfoSignature(InstallInfoSignature(signer.PublicKey()));

#include <memory>
#include <string>

namespace kvtest {

// UTF-8 values; an empty value is left out of the text (and signed as empty).
struct InstallInfoFields {
  std::string url;
  std::string size;
  std::string md5;
  std::string version;
  std::string cdnHost;
  std::string cdnMinSpeed;
  std::string sslUrl;
};

class InstallInfoSigner {
 public:
  InstallInfoSigner();
  ~InstallInfoSigner();
  InstallInfoSigner(const InstallInfoSigner&) = delete;
  InstallInfoSigner& operator=(const InstallInfoSigner&) = delete;

  // Base64 of the 32 raw bytes of the public key, as the build setting holds it.
  std::wstring PublicKey() const;
  // Base64 of the 64-byte signature of the fields' message.
  std::string Signature(const InstallInfoFields& fields) const;

  // The text without "Sig", and with the given "Sig" value.
  static std::string Text(const InstallInfoFields& fields);
  static std::string Text(const InstallInfoFields& fields, const std::string& sig);
  std::string SignedText(const InstallInfoFields& fields) const { return Text(fields, Signature(fields)); }

  static std::string Base64(const std::string& bytes);

 private:
  struct Key;
  std::unique_ptr<Key> m_key;
};

}  // namespace kvtest
