// The peer's TLS identity is made on first use, per state folder, and kept:
// no key ships with the tool, and the key file is readable by its owner only.

#include "ServerCertificate.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

using namespace Vorn::Tools::Server;

namespace {

std::string Read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

bool KeyMatchesCertificate(const CertificateFiles& files) {
    FILE* c = std::fopen(files.certificate.c_str(), "r");
    FILE* k = std::fopen(files.privateKey.c_str(), "r");
    X509* cert = c ? PEM_read_X509(c, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = k ? PEM_read_PrivateKey(k, nullptr, nullptr, nullptr) : nullptr;
    const bool match = cert && key && X509_check_private_key(cert, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (c)
        std::fclose(c);
    if (k)
        std::fclose(k);
    return match;
}

} // namespace

TEST(PeerCertificate, MadeOnFirstUseKeptAfterwardsAndPrivate) {
    Vorn::Testing::TempDir dir;
    const auto state = dir.Path() / "state";
    const CertificateFiles first = EnsureCertificate(state, "vornts-server");
    ASSERT_TRUE(KeyMatchesCertificate(first));
    struct stat st {};
    ASSERT_EQ(::stat(first.privateKey.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string key = Read(first.privateKey);
    const CertificateFiles again = EnsureCertificate(state, "vornts-server");
    EXPECT_EQ(Read(again.privateKey), key) << "a second start must reuse the pair";

    // Another state folder, another key; and a pair with one half missing is made anew.
    Vorn::Testing::TempDir other;
    EXPECT_NE(Read(EnsureCertificate(other.Path(), "vornts-server").privateKey), key);
    std::filesystem::remove(first.certificate);
    const CertificateFiles remade = EnsureCertificate(state, "vornts-server");
    EXPECT_TRUE(KeyMatchesCertificate(remade));
    EXPECT_NE(Read(remade.privateKey), key);
}
