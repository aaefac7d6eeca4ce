/*
 * Hashes text with libcrypto, either in one call or in parts through a context that the stream
 * object owns from construction to destruction. Both ways run the same set-up first and end in the
 * same hexadecimal writer, so equal bytes give equal names. A failure in libcrypto comes out as
 * std::runtime_error.
 */
#include "server/Sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdexcept>

namespace tallybot::server {

namespace {

// libcrypto set up once, without reading the system's OpenSSL
// configuration: a digest needs none of it, and reading it leaves memory of
// its own with the thread that happened to hash first.
void prepare()
{
    // A failed set-up is remembered too: the static is filled once, so later calls throw without
    // trying again.
    static const bool prepared = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    if (!prepared)
        throw std::runtime_error("libcrypto cannot be set up");
}

std::string hexOf(const unsigned char* digest, unsigned int size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(2 * size, '0');
    for (unsigned int i = 0; i < size; ++i) {
        // The high four bits come first: the byte 0xa3 becomes "a3".
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    return out;
}

} // namespace

std::string sha256Hex(std::string_view text)
{
    prepare();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return hexOf(digest, size);
}

Sha256Stream::Sha256Stream() : context_((prepare(), EVP_MD_CTX_new()))
{
    if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here; a
        // null one is accepted.
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("SHA-256 failed");
    }
}

Sha256Stream::~Sha256Stream()
{
    EVP_MD_CTX_free(context_);
}

void Sha256Stream::add(std::string_view part)
{
    if (EVP_DigestUpdate(context_, part.data(), part.size()) != 1)
        throw std::runtime_error("SHA-256 failed");
}

std::string Sha256Stream::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A finished context takes no more data until it is initialised again, which readies it for
    // the next text.
    if (EVP_DigestFinal_ex(context_, digest, &size) != 1 || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return hexOf(digest, size);
}

bool isSha256Hex(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace tallybot::server
