#pragma once
// Hashing and signature checks with OpenSSL's libcrypto, for native tests and tools.
#include "platform/Platform.h"

namespace zem {

class PosixCrypto : public ICrypto {
public:
    std::unique_ptr<ISha256> NewSha256() override;
    bool VerifyP256(std::string_view publicKey, std::string_view message,
                    std::string_view signature) override;
};

} // namespace zem
