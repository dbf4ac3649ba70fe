#pragma once
// The publisher's private key: made, read from its PEM file and used to sign. Only the
// catalogue tool on Linux has it (OpenSSL); desks and the Windows tool only verify.
#include <memory>
#include <string>
#include <string_view>

namespace zem::catalogue {

class SigningKey {
public:
    // A new P-256 key.
    static SigningKey Generate();
    // A PEM private key as openssl writes it (SEC1 "EC PRIVATE KEY" or PKCS#8 "PRIVATE KEY").
    // Throws Exception when it is not a P-256 key.
    static SigningKey FromPem(const std::string& pem);
    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;
    ~SigningKey();

    std::string PrivateKeyPem() const; // PKCS#8
    std::string PublicKeyDer() const;  // SubjectPublicKeyInfo
    // ECDSA with SHA-256 over the message, DER encoded.
    std::string Sign(std::string_view message) const;

private:
    struct Key;
    explicit SigningKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key;
};

// Writes a new key file readable only by its owner (mode 0600); never replaces a file.
// Throws Exception.
void WriteNewKeyFile(const std::string& path, const SigningKey& key);
// Reads a key file. Throws Exception.
SigningKey ReadKeyFile(const std::string& path);

} // namespace zem::catalogue
