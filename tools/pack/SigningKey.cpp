/*
 * Creates an Ed25519 private key in a new PEM file, or loads one from such a file. Both functions
 * return an empty EvpKey and fill `error` on failure, and a file that create() opened but could
 * not complete is removed again.
 */
#include "SigningKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/Ed25519.h"
#include "file/CFile.h"

namespace {


} // namespace

EvpKey SigningKey::create(const std::string& path, std::string& error)
{
    EvpKey key = Ed25519::generate();
    if (!key) {
        error = "cannot generate an Ed25519 key";
        return EvpKey();
    }
    // O_EXCL: an existing key, perhaps the one every player trusts, is never lost.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return EvpKey();
    }
    CFile file(::fdopen(fd, "w"));
    if (!file) {
        ::close(fd);
    }
    // The umask can only take bits from the mode given to open, so fchmod sets it exactly. The PEM
    // is written without a passphrase. fflush must precede fsync, which sees only what has left
    // the stream's buffer.
    const bool written = file && ::fchmod(fd, 0600) == 0 &&
                         PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                         std::fflush(file.get()) == 0 && ::fsync(fd) == 0;
    const bool closed = file && std::fclose(file.release()) == 0;
    if (!written || !closed) {
        ::unlink(path.c_str());
        error = "cannot write " + path;
        return EvpKey();
    }
    return key;
}

EvpKey SigningKey::load(const std::string& path, std::string& error)
{
    const CFile file = openCFile(path, "rb");
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return EvpKey();
    }
    EvpKey key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    // PEM can hold other key types, such as RSA, so a successful read alone is not enough.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        error = path + " is no PEM Ed25519 private key";
        return EvpKey();
    }
    return key;
}
