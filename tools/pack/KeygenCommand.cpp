// larkspire-pack keygen --out KEY: a new Ed25519 private key in KEY (PEM, mode
// 0600, never over an existing file); prints the public key as the bundle's
// LKPublicKey takes it (base64 of its 32 bytes).

#include <iostream>
#include <string>
#include <vector>

#include "PackCommand.h"
#include "SigningKey.h"
#include "archive/Base64.h"
#include "archive/Ed25519.h"

namespace {

int runKeygen(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2 || arguments[0] != "--out" || arguments[1].empty()) {
        std::cerr << "larkspire-pack keygen: usage: keygen --out KEY\n";
        return 2;
    }
    std::string error;
    const EvpKey key = SigningKey::create(arguments[1], error);
    if (!key) {
        std::cerr << "larkspire-pack keygen: " << error << "\n";
        return 1;
    }
    std::cout << Base64::encode(Ed25519::publicKeyOf(key.get())) << "\n";
    return 0;
}

const bool registered = registerPackCommand(
    {"keygen", "--out KEY",
     "a new Ed25519 signing key (PEM, mode 0600, never overwritten); prints the public key for LKPublicKey",
     &runKeygen});

} // namespace
