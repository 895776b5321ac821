#pragma once

// Lists of the publisher's Ed25519 public keys, as LKPublicKey, a manifest's
// "keys" and the command lines hold them: base64 of the 32 raw key bytes,
// separated by white space and/or commas. A list is all or nothing: when any
// entry fails to decode to a key, parse() returns false and no key is kept,
// as the launcher then trusts no manifest either.

#include <string>
#include <vector>

class PublisherKeys {
public:
    // The DER SubjectPublicKeyInfo form (what `openssl pkey -pubout -outform
    // DER` writes) is accepted only where a person types a key to check with.
    enum class Der { Refused, Accepted };

    // The raw keys of `list`, in order; false for an empty list too.
    static bool parse(const std::string& list, std::vector<std::string>& rawKeys, Der der = Der::Refused);
    static bool contains(const std::vector<std::string>& rawKeys, const std::string& rawKey);
};
