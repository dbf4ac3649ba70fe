#include "platform/posix/PosixCrypto.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace zem {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

class OpenSslSha256 : public ISha256 {
public:
    OpenSslSha256() : ctx(EVP_MD_CTX_new()) {
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void Update(const void* data, std::size_t n) override {
        if (n > 0)
            EVP_DigestUpdate(ctx.get(), data, n);
    }
    std::array<std::uint8_t, 32> Finish() override {
        std::array<std::uint8_t, 32> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
        return digest;
    }

private:
    MdCtx ctx;
};

// The key when it is an EC key on P-256; null for anything else.
Pkey P256Key(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    if (!key || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size() ||
        EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC)
        return nullptr;
    char curve[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key.get(), "group", curve, sizeof curve, &length) != 1 ||
        std::string_view(curve, length) != SN_X9_62_prime256v1)
        return nullptr;
    return key;
}

} // namespace

std::unique_ptr<ISha256> PosixCrypto::NewSha256() {
    return std::make_unique<OpenSslSha256>();
}

bool PosixCrypto::VerifyP256(std::string_view publicKey, std::string_view message,
                             std::string_view signature) {
    Pkey key = P256Key(publicKey);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

} // namespace zem
