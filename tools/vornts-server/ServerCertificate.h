#pragma once
// The TLS identity of the loopback peer. When the user names no certificate, a
// self-signed one is made on first use and kept beside the server's state, so
// the server never ships a key of its own and every machine has a different one.

#include <filesystem>
#include <string>

namespace Vorn::Tools::Server {

struct CertificateFiles {
    std::filesystem::path certificate;
    std::filesystem::path privateKey;
};

// Returns <stateDir>/server.crt and server.key, creating both (RSA 2048,
// SHA-256, CN=commonName, valid ten years) when either is missing. The key file
// is created 0600. Throws std::runtime_error on failure.
CertificateFiles EnsureCertificate(const std::filesystem::path& stateDir, const std::string& commonName);

// The folder the server keeps its state in: $XDG_STATE_HOME/vornts-server, or
// ~/.local/state/vornts-server.
std::filesystem::path DefaultStateDir();

} // namespace Vorn::Tools::Server
