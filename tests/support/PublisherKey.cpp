/*
 * Creates an Ed25519 key pair and signatures with the openssl tool, and uses Python to turn its
 * binary output files into base64. The constructor generates the private key, exports the public
 * half from it and keeps that half's text; sign then reuses the same private key file. A failed
 * tool is recorded as a test failure and the code carries on. Writing a plist is independent of
 * any key.
 */
#include "support/PublisherKey.h"

#include <gtest/gtest.h>

#include "support/FixtureTools.h"

namespace {

std::string trimmed(std::string text)
{
    // Python's print ends its output with a line end that is not part of the base64 text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string base64OfFile(const std::string& path, bool lastThirtyTwo)
{
    const ToolResult result = FixtureTools::python(
        "import base64, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "print(base64.b64encode(data[-32:] if sys.argv[2] == '1' else data).decode())\n",
        {path, lastThirtyTwo ? "1" : "0"});
    EXPECT_TRUE(result.ok()) << result.output;
    // On failure the output is not base64, so it goes only into the test message.
    return result.ok() ? trimmed(result.output) : std::string();
}

} // namespace

PublisherKey::PublisherKey()
    : mPrivateKey(mDir.file("publisher.pem"))
{
    const ToolResult made = FixtureTools::run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", mPrivateKey});
    EXPECT_TRUE(made.ok()) << made.output;
    const ToolResult exported =
        FixtureTools::run({"openssl", "pkey", "-in", mPrivateKey, "-pubout", "-outform", "DER", "-out",
                           mDir.file("public.der")});
    EXPECT_TRUE(exported.ok()) << exported.output;
    // The SubjectPublicKeyInfo of an Ed25519 key ends with the 32 raw bytes.
    mPublicKey = base64OfFile(mDir.file("public.der"), true);
}

std::string PublisherKey::sign(const std::string& message) const
{
    const std::string input = mDir.write("message", message);
    const std::string output = mDir.file("signature");
    const ToolResult signed_ =
        FixtureTools::run({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", mPrivateKey, "-in", input, "-out", output});
    EXPECT_TRUE(signed_.ok()) << signed_.output;
    return signed_.ok() ? base64OfFile(output, false) : std::string();
}

std::string PublisherKey::plist(const std::string& path, const std::string& entriesJson, bool binary)
{
    const ToolResult written = FixtureTools::python(
        "import json, plistlib, sys\n"
        "entries = json.loads(sys.argv[2])\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    plistlib.dump(entries, f, fmt=plistlib.FMT_BINARY if sys.argv[3] == '1' else plistlib.FMT_XML)\n",
        {path, entriesJson, binary ? "1" : "0"});
    EXPECT_TRUE(written.ok()) << written.output;
    return path;
}
