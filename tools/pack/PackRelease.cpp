// larkspire-pack release: everything a publisher puts on the update server for
// one release, in one directory:
//   launcher.jar.lzma            the launcher jar, LZMA-alone
//   runtime-<version>.zip.lzma   a ZIP of the runtime's home, LZMA-alone
//   native.zip                   the native package: the bundle's contents, so
//                                its entries land in the bundle directory
//   launcher.json                the manifest with every URL, byte size and digest
//   launcher.json.sig            with --sign KEY: base64 Ed25519 signature of
//                                launcher.json's exact bytes
// The manifest is written last and renamed into place, so a directory with a
// launcher.json is complete.

#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "PackCommand.h"
#include "PendingFile.h"
#include "SigningKey.h"
#include "archive/Base64.h"
#include "archive/Ed25519.h"
#include "archive/SHA256.h"
#include "config/Rfc3339Time.h"
#include "file/File.h"

namespace {

const char* const usage =
    "--jar FILE --runtime DIR --runtime-version V --bundle DIR --base-url URL --out DIR"
    " [--sign KEY] [--serial N] [--valid-days N]";
const std::vector<std::string> optionNames = {"--jar", "--runtime", "--runtime-version", "--bundle", "--base-url",
                                              "--out"};
// Signing: the key, the manifest's "serial" (default: the release time in
// seconds) and its lifetime ("expires", none by default).
const std::vector<std::string> signingOptionNames = {"--sign", "--serial", "--valid-days"};
// What the macOS launcher reads: its platform key, bitness and kind.
const char* const platformKey = "osx";
const char* const bitnessKey = "64";
const char* const kindKey = "jre";

int fail(const std::string& message)
{
    std::cerr << "larkspire-pack release: " << message << "\n";
    return 1;
}

bool parseOptions(const std::vector<std::string>& arguments, std::map<std::string, std::string>& options,
                  std::string& error)
{
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        bool known = false;
        for (const std::string& option : optionNames) {
            known = known || option == name;
        }
        for (const std::string& option : signingOptionNames) {
            known = known || option == name;
        }
        if (!known) {
            error = "unknown option " + name + " (usage: release " + usage + ")";
            return false;
        }
        if (i + 1 >= arguments.size()) {
            error = name + " needs a value";
            return false;
        }
        options[name] = arguments[i + 1];
    }
    for (const std::string& option : optionNames) {
        if (options[option].empty()) {
            error = "missing " + option + " (usage: release " + usage + ")";
            return false;
        }
    }
    return true;
}

// The version names a directory on every client: keep it a plain name.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

bool hasScheme(const std::string& url)
{
    return url.compare(0, 8, "https://") == 0 || url.compare(0, 7, "http://") == 0;
}

int runCommand(const std::string& name, const std::vector<std::string>& arguments)
{
    const PackCommand* command = findPackCommand(name);
    return command == nullptr ? 1 : command->run(arguments);
}

std::string digest(const std::string& path)
{
    return File(path).getSHA1();
}

// The byte size of a file written here; the clients stop a download that
// grows past it.
Json::UInt64 byteSize(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<Json::UInt64>(size);
}

Json::Value download(const std::string& url, const std::string& path)
{
    Json::Value value(Json::objectValue);
    value["url"] = url;
    value["sha1"] = digest(path);
    value["sha256"] = SHA256::fromFile(path);
    value["size"] = byteSize(path);
    return value;
}

bool writeText(const std::string& path, const std::string& text)
{
    PendingFile pending(path);
    if (!pending.isReady()) {
        return false;
    }
    std::ofstream out(pending.temporaryPath(), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out.good() && pending.commit();
}

// A whole number of at least `minimum`, digits only.
bool parseCount(const std::string& text, int64_t minimum, int64_t& value)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoll(text);
    return value >= minimum;
}

// What --sign, --serial and --valid-days ask for, checked before anything is packed.
struct Signing {
    EvpKey key;
    int64_t serial = 0;
    std::string expires;
};

bool readSigningOptions(std::map<std::string, std::string>& options, Signing& signing, std::string& error)
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    signing.serial = now;
    if (options.count("--serial") != 0 && !parseCount(options["--serial"], 0, signing.serial)) {
        error = "--serial must be a whole number, not '" + options["--serial"] + "'";
        return false;
    }
    int64_t days = 0;
    if (options.count("--valid-days") != 0) {
        if (!parseCount(options["--valid-days"], 1, days) || days > 36500) {
            error = "--valid-days must be a whole number from 1 to 36500, not '" + options["--valid-days"] + "'";
            return false;
        }
        signing.expires = Rfc3339Time::format(now + days * 86400);
    }
    if (options.count("--sign") != 0) {
        signing.key = SigningKey::load(options["--sign"], error);
        return static_cast<bool>(signing.key);
    }
    return true;
}

void addSigningValues(const Signing& signing, Json::Value& manifest)
{
    manifest["serial"] = Json::Int64(signing.serial);
    if (!signing.expires.empty()) {
        manifest["expires"] = signing.expires;
    }
}

// Written before the manifest, which stays the last file to appear.
bool writeSignature(const Signing& signing, const std::string& manifestText, const std::string& path)
{
    const std::string signature = Ed25519::sign(signing.key.get(), manifestText);
    return !signature.empty() && writeText(path, Base64::encode(signature) + "\n");
}

int runRelease(const std::vector<std::string>& arguments)
{
    std::map<std::string, std::string> options;
    std::string error;
    Signing signing;
    if (!parseOptions(arguments, options, error) || !readSigningOptions(options, signing, error)) {
        return fail(error);
    }
    const std::string& jar = options["--jar"];
    const std::string& runtime = options["--runtime"];
    const std::string& version = options["--runtime-version"];
    const std::string& bundle = options["--bundle"];
    const std::string& out = options["--out"];
    std::string baseUrl = options["--base-url"];
    while (!baseUrl.empty() && baseUrl.back() == '/') {
        baseUrl.pop_back();
    }

    if (!File(jar).isFile()) {
        return fail(jar + " is not a file");
    }
    if (!File(runtime + "/lib/jli/libjli.dylib").exist()) {
        return fail(runtime + " is no runtime: lib/jli/libjli.dylib is missing");
    }
    if (!isPlainName(version)) {
        return fail("the runtime version must be a plain directory name, not '" + version + "'");
    }
    const std::string executable = bundle + "/Contents/MacOS/launcher";
    if (!File(executable).isFile()) {
        return fail(bundle + " is no bundle: Contents/MacOS/launcher is missing");
    }
    if (!hasScheme(baseUrl)) {
        return fail("the base URL must start with https:// or http://");
    }
    if (!File(out).mkDirs()) {
        return fail("cannot create " + out);
    }

    const std::string jarName = "launcher.jar.lzma";
    const std::string runtimeName = "runtime-" + version + ".zip.lzma";
    const std::string nativeName = "native.zip";
    const std::string runtimeZip = out + "/runtime-" + version + ".zip";
    const bool packed = runCommand("lzma", {jar, out + "/" + jarName}) == 0 &&
                        runCommand("zip", {runtime, runtimeZip}) == 0 &&
                        runCommand("lzma", {runtimeZip, out + "/" + runtimeName}) == 0 &&
                        runCommand("zip", {bundle, out + "/" + nativeName}) == 0;
    std::remove(runtimeZip.c_str());
    if (!packed) {
        return 1; // the failed step has said why
    }

    Json::Value manifest(Json::objectValue);
    manifest["java"]["sha1"] = digest(jar);
    manifest["java"]["sha256"] = SHA256::fromFile(jar);
    manifest["java"]["lzma"] = download(baseUrl + "/" + jarName, out + "/" + jarName);
    Json::Value& platform = manifest[platformKey];
    platform["apphash"] = digest(executable);
    platform["applink"] = baseUrl + "/" + nativeName;
    platform["appsize"] = byteSize(out + "/" + nativeName);
    platform["downloadhash"] = digest(out + "/" + nativeName);
    platform["downloadsha256"] = SHA256::fromFile(out + "/" + nativeName);
    platform[bitnessKey][kindKey] = download(baseUrl + "/" + runtimeName, out + "/" + runtimeName);
    platform[bitnessKey][kindKey]["version"] = version;

    addSigningValues(signing, manifest);

    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    const std::string manifestText = Json::writeString(writer, manifest) + "\n";
    const std::string signaturePath = out + "/launcher.json.sig";
    if (signing.key && !writeSignature(signing, manifestText, signaturePath)) {
        return fail("cannot sign " + out + "/launcher.json");
    }
    if (!signing.key) {
        // A signature from an earlier release would not match this manifest.
        std::remove(signaturePath.c_str());
    }
    if (!writeText(out + "/launcher.json", manifestText)) {
        return fail("cannot write " + out + "/launcher.json");
    }
    std::cout << out << "/launcher.json\n";
    return 0;
}

const bool registered = registerPackCommand(
    {"release", usage,
     "a release directory: the jar and the runtime ZIP as LZMA-alone, the native package and launcher.json",
     &runRelease});

} // namespace
