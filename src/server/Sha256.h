#pragma once
// The SHA-256 of a text, through OpenSSL's libcrypto, as 64 lower-case
// hexadecimal digits: the name under which a replay is kept.
#include <string>
#include <string_view>

struct evp_md_ctx_st; // OpenSSL's EVP_MD_CTX

namespace tallybot::server {

std::string sha256Hex(std::string_view text);

// The same of a text given in parts, without holding it whole.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void add(std::string_view part);
    // The digest of the parts added since the last, which begins another.
    std::string hex();

private:
    ::evp_md_ctx_st* context_;
};
// Whether text has the form of such a name.
bool isSha256Hex(std::string_view text);

} // namespace tallybot::server
