// Hashing and signature checks with the system's own CNG and crypt32, no added DLL.
#include "platform/win32/Win32Platform.h"
#include "platform/win32/win.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zem::win {

namespace {

constexpr LONG StatusSuccess = 0;

struct LocalFreeDeleter {
    void operator()(void* p) const { LocalFree(p); }
};
template <class T> using LocalPtr = std::unique_ptr<T, LocalFreeDeleter>;

struct AlgorithmCloser {
    void operator()(void* h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashDestroyer {
    void operator()(void* h) const { BCryptDestroyHash(h); }
};
struct KeyDestroyer {
    void operator()(void* h) const { BCryptDestroyKey(h); }
};
using Algorithm = std::unique_ptr<void, AlgorithmCloser>;
using Hash = std::unique_ptr<void, HashDestroyer>;
using Key = std::unique_ptr<void, KeyDestroyer>;

// MinGW's headers lack the pseudo-handle BCRYPT_SHA256_ALG_HANDLE: open the provider.
Algorithm OpenSha256() {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != StatusSuccess)
        throw std::runtime_error("SHA-256 is not available");
    return Algorithm(alg);
}

class CngSha256 : public ISha256 {
public:
    CngSha256() : alg(OpenSha256()) {
        BCRYPT_HASH_HANDLE h = nullptr;
        if (BCryptCreateHash(alg.get(), &h, nullptr, 0, nullptr, 0, 0) != StatusSuccess)
            throw std::runtime_error("SHA-256 is not available");
        hash.reset(h);
    }
    void Update(const void* data, std::size_t n) override {
        const auto* p = static_cast<const UCHAR*>(data);
        while (n > 0) {
            const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
            BCryptHashData(hash.get(), const_cast<PUCHAR>(p), piece, 0);
            p += piece;
            n -= piece;
        }
    }
    std::array<std::uint8_t, 32> Finish() override {
        std::array<std::uint8_t, 32> digest{};
        BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
        return digest;
    }

private:
    Algorithm alg;
    Hash hash;
};

// The curve parameter of a P-256 key: the DER of OID 1.2.840.10045.3.1.7.
constexpr unsigned char P256Curve[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// True when the bytes are exactly one DER SEQUENCE: the decoders below may ignore what
// follows it.
bool IsOneSequence(std::string_view der) {
    if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30)
        return false;
    std::size_t length = static_cast<unsigned char>(der[1]), header = 2;
    if (length & 0x80) {
        const std::size_t bytes = length & 0x7F;
        if (bytes == 0 || bytes > 3 || der.size() < 2 + bytes)
            return false;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
        header += bytes;
    }
    return header + length == der.size();
}

Key ImportP256Key(std::string_view der) {
    if (!IsOneSequence(der))
        return nullptr;
    CERT_PUBLIC_KEY_INFO* raw = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(
            X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &raw, &size))
        return nullptr;
    LocalPtr<CERT_PUBLIC_KEY_INFO> info(raw);
    const CRYPT_ALGORITHM_IDENTIFIER& algorithm = info->Algorithm;
    if (algorithm.pszObjId == nullptr ||
        std::strcmp(algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0 ||
        algorithm.Parameters.cbData != sizeof P256Curve ||
        std::memcmp(algorithm.Parameters.pbData, P256Curve, sizeof P256Curve) != 0)
        return nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info.get(), 0, nullptr, &key))
        return nullptr;
    return Key(key);
}

// r or s as CNG wants it: 32 bytes, big-endian. The decoder gives them little-endian.
bool PutBigEndian(const CRYPT_UINT_BLOB& value, unsigned char* out) {
    DWORD n = value.cbData;
    while (n > 0 && value.pbData[n - 1] == 0)
        --n;
    if (n == 0 || n > 32)
        return false;
    std::memset(out, 0, 32);
    for (DWORD i = 0; i < n; ++i)
        out[31 - i] = value.pbData[i];
    return true;
}

} // namespace

std::unique_ptr<ISha256> Win32Crypto::NewSha256() {
    return std::make_unique<CngSha256>();
}

bool Win32Crypto::VerifyP256(std::string_view publicKey, std::string_view message,
                             std::string_view signature) {
    const Key key = ImportP256Key(publicKey);
    if (!key || !IsOneSequence(signature))
        return false;
    CERT_ECC_SIGNATURE* raw = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(
            X509_ASN_ENCODING, X509_ECC_SIGNATURE, reinterpret_cast<const BYTE*>(signature.data()),
            static_cast<DWORD>(signature.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &raw, &size))
        return false;
    LocalPtr<CERT_ECC_SIGNATURE> decoded(raw);
    unsigned char rs[64];
    if (!PutBigEndian(decoded->r, rs) || !PutBigEndian(decoded->s, rs + 32))
        return false;
    CngSha256 hash;
    hash.Update(message.data(), message.size());
    std::array<std::uint8_t, 32> digest = hash.Finish();
    return BCryptVerifySignature(key.get(), nullptr, digest.data(),
                                 static_cast<ULONG>(digest.size()), rs, sizeof rs,
                                 0) == StatusSuccess;
}

} // namespace zem::win
