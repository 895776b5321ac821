#pragma once

// One OpenSSL message digest computed piece by piece, as lower-case hex: what
// SHA1 and SHA256 share. A digest OpenSSL cannot compute (no memory for its
// context) is "".

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;
struct evp_md_st;

class EvpDigest {
public:
    using Algorithm = const evp_md_st* (*)();

    explicit EvpDigest(Algorithm algorithm);
    ~EvpDigest();
    EvpDigest(const EvpDigest&) = delete;
    EvpDigest& operator=(const EvpDigest&) = delete;

    // Forgets what was given so far.
    void reset();
    void update(const char* data, size_t length);
    // The digest of everything given since the last reset; resets.
    std::string final();

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };

    Algorithm mAlgorithm;
    std::unique_ptr<evp_md_ctx_st, ContextFree> mContext;
    bool mFailed = false;
};
