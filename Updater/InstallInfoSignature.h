#pragma once
// Authenticates the install information: its second and third addresses are plain HTTP, so
// anyone on the path could otherwise name the package that gets run. With a public key (Ed25519,
// base64 of the 32 raw bytes) the values must carry "Sig", the base64 Ed25519 signature of the
// canonical message below; with an empty key nothing is checked and every reply is accepted.
//
// Canonical message: seven "Key=value\n" lines in this order, UTF-8:
//   Url, Size, Md5, Version, ThirdCDNHost, ThirdCDNMinSpeed, SSLUrl.

#include <string>

#include "BuildSettings.h"
#include "Updater/InstallInfoValues.h"

class InstallInfoSignature {
 public:
  enum class Verdict {
    kAccepted,  // a valid signature, or no key to check against
    kMissing,   // a key is set and "Sig" is absent or empty
    kInvalid,   // a key is set and the signature is malformed or wrong, or the key is unusable
  };

  explicit InstallInfoSignature(std::wstring publicKey = BuildSettings::kINSTALL_INFO_PUBLIC_KEY);

  bool IsRequired() const { return !m_publicKey.empty(); }
  Verdict Check(const InstallInfoValues& values) const;

  static std::string CanonicalMessage(const InstallInfoValues& values);
  // Standard base64 with padding, nothing else (no blanks, no missing '='); false otherwise.
  static bool DecodeBase64(const std::string& text, std::string& bytes);

 private:
  std::wstring m_publicKey;
};
