/*
 * Implements SigningKey with OpenSSL. The key lives in an EVP_PKEY owned by the hidden Key struct,
 * which frees it when the SigningKey is destroyed; SigningKey can be moved but not copied. Keys
 * come from Generate or FromPem, and FromPem accepts P-256 keys only. The key file helpers write a
 * new PEM file with owner-only rights and read one back through FromPem.
 */
#include "tools/SigningKey.h"

#include "util/Errors.h"
#include "util/PathText.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zem::catalogue {

struct SigningKey::Key {
    explicit Key(EVP_PKEY* k) : pkey(k) {}
    ~Key() { EVP_PKEY_free(pkey); }
    EVP_PKEY* pkey;
};

namespace {

// Deleters that let unique_ptr free OpenSSL objects on every exit, including throws.
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Copies the memory BIO's bytes out, since the pointer it hands back belongs to the BIO and is
// freed with it.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// True for an EC key whose group parameter names prime256v1; other key types fail the first test
// before the parameter is read.
bool IsP256(EVP_PKEY* key) {
    char curve[64] = {};
    std::size_t length = 0;
    return EVP_PKEY_base_id(key) == EVP_PKEY_EC &&
           EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &length) == 1 &&
           std::string_view(curve, length) == SN_X9_62_prime256v1;
}

} // namespace

SigningKey::SigningKey(std::unique_ptr<Key> k) : key(std::move(k)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

SigningKey SigningKey::Generate() {
    EVP_PKEY* pkey = EVP_EC_gen(SN_X9_62_prime256v1);
    if (!pkey)
        throw Exception(L"Es konnte kein Schlüssel erzeugt werden");
    return SigningKey(std::make_unique<Key>(pkey));
}

SigningKey SigningKey::FromPem(const std::string& pem) {
    // A failed buffer and a text with no private key both lead to the first exception.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* pkey = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!pkey)
        throw Exception(L"Kein privater Schlüssel im PEM-Format");
    // Owned before the curve check, so the key is freed when that check throws.
    auto k = std::make_unique<Key>(pkey);
    if (!IsP256(pkey))
        throw Exception(L"Der Schlüssel ist kein EC-Schlüssel auf P-256 (prime256v1)");
    return SigningKey(std::move(k));
}

std::string SigningKey::PrivateKeyPem() const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // Written unencrypted: no cipher and no passphrase.
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw Exception(L"Der Schlüssel kann nicht geschrieben werden");
    return BioText(bio.get());
}

std::string SigningKey::PublicKeyDer() const {
    unsigned char* der = nullptr;
    // i2d_PUBKEY allocates the buffer when der is null; the bytes are copied out and the buffer is
    // freed with OPENSSL_free.
    const int n = i2d_PUBKEY(key->pkey, &der);
    if (n <= 0)
        throw Exception(L"Der öffentliche Schlüssel kann nicht geschrieben werden");
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return bytes;
}

std::string SigningKey::Sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    // The first call passes no buffer and only asks for the largest possible signature length.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->pkey) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw Exception(L"Signieren fehlgeschlagen");
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw Exception(L"Signieren fehlgeschlagen");
    // A DER ECDSA signature can be shorter than that maximum, so the string is cut to the length
    // the second call wrote.
    signature.resize(length);
    return signature;
}

void WriteNewKeyFile(const std::string& path, const SigningKey& key) {
    const std::string pem = key.PrivateKeyPem();
    // O_EXCL: an existing key is never replaced; 0600 from the start, never readable by others.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw Exception(L"Die Schlüsseldatei kann nicht angelegt werden (" +
                        FromUtf8(std::strerror(errno)) + L"): " + FromUtf8(path));
    // fchmod sets 0600 exactly, whatever the umask took from the open mode; fsync makes the key
    // reach the disk before success is reported.
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) &&
                         ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        throw Exception(L"Die Schlüsseldatei kann nicht geschrieben werden: " + FromUtf8(path));
    }
}

SigningKey ReadKeyFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Exception(L"Schlüsseldatei nicht lesbar: " + FromUtf8(path));
    std::stringstream text;
    text << in.rdbuf();
    // FromPem refuses any content that is not a P-256 PEM private key.
    return SigningKey::FromPem(text.str());
}

} // namespace zem::catalogue
