#pragma once
// Whether a downloaded installer carries the signature of an accepted signer. Fail-closed: a
// kind without a verifier, a signer setting left empty, a verifier program that is missing or
// any doubt refuses. The verifiers are run by absolute path, never looked up on PATH.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace velto::platform {

inline constexpr const char* kOsslsigncode = "/usr/bin/osslsigncode";
inline constexpr const char* kDebsigVerify = "/usr/bin/debsig-verify";
inline constexpr const char* kGpgv = "/usr/bin/gpgv";

struct AcceptedSigners {
  // .exe / .msi (Authenticode): the CA bundle the chain must end in, and the SHA-256 of each
  // accepted leaf certificate (DER, hex).
  std::string authenticode_ca_file;
  std::vector<std::string> authenticode_leaf_sha256;
  // .deb: debsig-verify's policy and keyring folders.
  std::string debsig_policies_dir;
  std::string debsig_keyrings_dir;
  // .appimage: a binary OpenPGP keyring for the embedded .sha256_sig signature.
  std::string appimage_keyring;
  // The verifier programs, by absolute path.
  std::string osslsigncode = kOsslsigncode;
  std::string debsig_verify = kDebsigVerify;
  std::string gpgv = kGpgv;
};

// The build's settings.
const AcceptedSigners& build_signers();

// Checks the file by the kind its name ends with (ASCII case ignored).
Status verify_installer(const std::filesystem::path& file, const AcceptedSigners& signers);

}  // namespace velto::platform
