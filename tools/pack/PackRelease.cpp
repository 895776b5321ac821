// larkspire-pack release: everything a publisher puts on the update server for
// one release, in one directory. Every file but the manifest carries its
// SHA-1 in its name, so a host may cache it for ever:
//   launcher-<sha1>.jar.lzma             the launcher jar, LZMA-alone
//   native-<sha1>.zip                    the native package: the bundle's contents
//                                        (runtime included), so its entries land in
//                                        the bundle directory
//   index-<sha1>.json                    the native package's index: each entry's
//                                        path, size, mode, link, digests and place
//   runtime-<version>-<sha1>.zip.lzma    with --runtime-archive only: a ZIP of the
//                                        runtime's home, LZMA-alone, for platforms
//                                        that fetch the runtime on its own
//   launcher.json                        the manifest with every URL, byte size and digest
//   launcher.json.sig                    with --sign KEY: the base64 Ed25519 signatures of
//                                        launcher.json's exact bytes, one a line, one per key
// The manifest is written last and renamed into place, so a directory with a
// launcher.json is complete. Older releases' files stay: a manifest still
// cached somewhere keeps naming files that exist.
// Before anything is written the release is checked against what would strand
// players: a signature no player trusts, a serial they would not take as new,
// a jar needing a module their runtime lacks.

#include <json/json.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PackCommand.h"
#include "JarModules.h"
#include "PackOptions.h"
#include "PendingFile.h"
#include "PublisherKeys.h"
#include "ReleaseInputs.h"
#include "SigningKey.h"
#include "StagingDirectory.h"
#include "archive/Base64.h"
#include "archive/BundleIndex.h"
#include "archive/Ed25519.h"
#include "archive/SHA256.h"
#include "config/Rfc3339Time.h"
#include "file/File.h"

namespace fs = std::filesystem;

namespace {

const char* const usage = "--jar FILE --bundle DIR --base-url URL --out DIR [options]\n"
                          "       larkspire-pack release --jar FILE --previous DIR --out DIR [--base-url URL]";
const char* const details =
    "  --jar FILE             the launcher jar; it must hold the main class\n"
    "  --main-class NAME      that class (default: LKMainClass of the bundle's Info.plist,\n"
    "                         with --previous of the previous native package's, else\n"
    "                         net.larkspire.launcher.Main)\n"
    "  --bundle DIR           the application bundle; its contents become the native package\n"
    "  --runtime DIR          the runtime home (default: the bundle's own runtime); it must have\n"
    "                         lib/modules and lib/jli/libjli.dylib\n"
    "  --runtime-version V    the runtime's version (default: JAVA_VERSION of its release file)\n"
    "  --runtime-archive      also write the runtime as its own LZMA archive, for platforms\n"
    "                         that fetch it (the macOS launcher never does)\n"
    "  --base-url URL         where the release will be served (https:// or http://)\n"
    "  --previous DIR         a jar-only release: everything but the jar comes from DIR's\n"
    "                         launcher.json (and its files, copied when --out is elsewhere)\n"
    "  --out DIR              the release directory\n"
    "  --sign KEY             also write launcher.json.sig, signed with the private key KEY\n"
    "                         (made by larkspire-pack keygen); give it again for each further\n"
    "                         key, one signature line each. At least one key must be one the\n"
    "                         players trust: LKPublicKey of the bundle (with --previous, of the\n"
    "                         previous native package) or the previous release's \"keys\"\n"
    "  --keys KEY[,KEY...]    the base64 public keys players trust from this release on\n"
    "                         (the manifest's \"keys\"); one --sign key must be among them\n"
    "  --serial N             the manifest's serial (default: the release time in seconds); it\n"
    "                         must be above the previous release's (--previous, else the\n"
    "                         launcher.json in --out) and at most ten years of seconds above\n"
    "                         the release time\n"
    "  --valid-days N         the manifest expires N days from now, 1 to 3650 (default: 365)\n"
    "  --no-expiry            the manifest never expires\n"
    "  --jdk DIR              the JDK whose jdeps finds the modules the jar needs, which the\n"
    "                         players' runtime must hold (default: the build's)\n";
const std::vector<std::string> valueOptions = {"--jar",      "--runtime", "--runtime-version", "--bundle",
                                               "--base-url", "--out",     "--main-class",      "--previous",
                                               "--sign",     "--keys",    "--serial",          "--valid-days",
                                               "--jdk"};
const std::vector<std::string> flagOptions = {"--runtime-archive", "--no-expiry"};
// What the macOS launcher reads: its platform key, bitness and kind.
const char* const platformKey = "osx";
const char* const bitnessKey = "64";
const char* const kindKey = "jre";
const char* const manifestName = "launcher.json";

int fail(const std::string& message)
{
    return packFailure("release", message, kFailedStep);
}

int badCommandLine(const std::string& message)
{
    return packBadCommandLine("release", message);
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

std::string withoutTrailingSlashes(std::string url)
{
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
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

// Makes a file with `make` under a private name in `out` and renames it to
// "<stem>-<sha1><extension>"; the name, or "" when a step failed (which has
// said why).
std::string publish(const std::string& out, const std::string& stem, const std::string& extension,
                    const std::function<bool(const std::string&)>& make)
{
    PendingFile pending(out + "/" + stem + extension);
    if (!pending.isReady() || !make(pending.temporaryPath())) {
        return std::string();
    }
    const std::string sha1 = digest(pending.temporaryPath());
    const std::string name = stem + "-" + sha1 + extension;
    if (sha1.empty() || !pending.commitTo(out + "/" + name)) {
        fail("cannot write " + out + "/" + name);
        return std::string();
    }
    return name;
}

std::string publishJar(const std::string& jar, const std::string& out)
{
    return publish(out, "launcher", ".jar.lzma", [&jar](const std::string& target) {
        return runPackCommand("lzma", {jar, target}) == 0;
    });
}

std::string publishRuntime(const std::string& runtime, const std::string& version, const std::string& out)
{
    PendingFile zip(out + "/runtime-" + version + ".zip");
    if (!zip.isReady() || runPackCommand("zip", {runtime, zip.temporaryPath()}) != 0) {
        return std::string();
    }
    return publish(out, "runtime-" + version, ".zip.lzma", [&zip](const std::string& target) {
        return runPackCommand("lzma", {zip.temporaryPath(), target}) == 0;
    });
}

// The index of the native package at `nativePath`, published beside it.
std::string publishIndex(const std::string& nativePath, const std::string& out)
{
    return publish(out, "index", ".json", [&nativePath](const std::string& target) {
        BundleIndex index;
        std::string error;
        if (!index.build(nativePath, error)) {
            fail("cannot index " + nativePath + ": " + error);
            return false;
        }
        std::ofstream file(target, std::ios::binary | std::ios::trunc);
        file << index.serialise();
        file.close();
        if (!file.good()) {
            fail("cannot write " + target);
        }
        return file.good();
    });
}

// The manifest's "index" object for a published index.
Json::Value indexEntry(const std::string& url, const std::string& path)
{
    Json::Value value(Json::objectValue);
    value["url"] = url;
    value["size"] = byteSize(path);
    value["sha256"] = SHA256::fromFile(path);
    return value;
}

// A whole number from `minimum` to `maximum`, digits only (no sign, no spaces).
bool parseCount(const std::string& text, int64_t minimum, int64_t maximum, int64_t& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const std::from_chars_result parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() && value >= minimum &&
           value <= maximum;
}

// What --sign, --keys, --serial, --valid-days and --no-expiry ask for,
// checked before anything is packed.
struct Signing {
    std::vector<EvpKey> keys;
    // The raw keys of --keys, in order; empty when not given.
    std::vector<std::string> listedKeys;
    int64_t serial = 0;
    bool serialGiven = false;
    std::string expires;
};

// The largest serial the launcher reads: 2^53, the last whole number a JSON
// reader holds exactly.
constexpr int64_t kMaxSerial = int64_t(1) << 53;
// Ten years of seconds: a serial further ahead of the release time leaves
// later releases too little room below kMaxSerial, and updates would freeze.
constexpr int64_t kMaxSerialLead = 315576000;
constexpr int64_t kDefaultValidDays = 365;
constexpr int64_t kMaxValidDays = 3650;
constexpr std::size_t kMaxListedKeys = 16;

bool readSerial(const PackOptions& options, int64_t now, Signing& signing, std::string& error)
{
    signing.serial = now;
    signing.serialGiven = options.has("--serial");
    if (signing.serialGiven && !parseCount(options.value("--serial"), 0, kMaxSerial, signing.serial)) {
        error = "--serial must be a whole number from 0 to " + std::to_string(kMaxSerial) + ", not '" +
                options.value("--serial") + "'";
        return false;
    }
    if (signing.serial - now > kMaxSerialLead) {
        error = "--serial " + std::to_string(signing.serial) + " is more than ten years of seconds (" +
                std::to_string(kMaxSerialLead) + ") above the release time " + std::to_string(now) +
                ": later releases would run out of serials below " + std::to_string(kMaxSerial) +
                " and players would take no update";
        return false;
    }
    return true;
}

bool readExpiry(const PackOptions& options, int64_t now, Signing& signing, std::string& error)
{
    if (options.has("--no-expiry")) {
        if (options.has("--valid-days")) {
            error = "--no-expiry and --valid-days exclude each other";
            return false;
        }
        return true;
    }
    int64_t days = kDefaultValidDays;
    if (options.has("--valid-days") && !parseCount(options.value("--valid-days"), 1, kMaxValidDays, days)) {
        error = "--valid-days must be a whole number from 1 to " + std::to_string(kMaxValidDays) + ", not '" +
                options.value("--valid-days") + "'";
        return false;
    }
    signing.expires = Rfc3339Time::format(now + days * 86400);
    return true;
}

// The numbers are part of the command line: a bad one is a bad command line.
bool readSigningNumbers(const PackOptions& options, Signing& signing, std::string& error)
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    return readSerial(options, now, signing, error) && readExpiry(options, now, signing, error);
}

bool readSigningKeys(const PackOptions& options, Signing& signing, std::string& error)
{
    for (const std::string& path : options.values("--sign")) {
        signing.keys.push_back(SigningKey::load(path, error));
        if (!signing.keys.back()) {
            return false;
        }
    }
    return true;
}

bool signsWithOneOf(const Signing& signing, const std::vector<std::string>& rawKeys)
{
    for (const EvpKey& key : signing.keys) {
        if (PublisherKeys::contains(rawKeys, Ed25519::publicKeyOf(key.get()))) {
            return true;
        }
    }
    return false;
}

// --keys, after the --sign keys are loaded: the launcher adopts a list only
// from a manifest that a listed key signed, so any other list would be void.
bool readListedKeys(const PackOptions& options, Signing& signing, std::string& error)
{
    if (!options.has("--keys")) {
        return true;
    }
    std::string list;
    for (const std::string& value : options.values("--keys")) {
        list += value + ",";
    }
    if (!PublisherKeys::parse(list, signing.listedKeys) || signing.listedKeys.size() > kMaxListedKeys) {
        error = "--keys needs 1 to " + std::to_string(kMaxListedKeys) +
                " base64 Ed25519 public keys (32 bytes each, as keygen prints them), separated by commas";
        return false;
    }
    if (!signsWithOneOf(signing, signing.listedKeys)) {
        error = "--keys lists none of the --sign keys: players adopt the list only from a manifest signed by "
                "a listed key; sign with one of them too";
        return false;
    }
    return true;
}

// The serial, the expiry and the key list of this release; a previous
// release's expiry and key list do not carry over.
void addSigningValues(const Signing& signing, Json::Value& manifest)
{
    manifest["serial"] = Json::Int64(signing.serial);
    if (signing.expires.empty()) {
        manifest.removeMember("expires");
    } else {
        manifest["expires"] = signing.expires;
    }
    manifest.removeMember("keys");
    for (const std::string& key : signing.listedKeys) {
        manifest["keys"].append(Base64::encode(key));
    }
}

// Written before the manifest, which stays the last file to appear: one line
// per key, in the order the keys were given.
bool writeSignature(const Signing& signing, const std::string& manifestText, const std::string& path)
{
    std::string lines;
    for (const EvpKey& key : signing.keys) {
        const std::string signature = Ed25519::sign(key.get(), manifestText);
        if (signature.empty()) {
            return false;
        }
        lines += Base64::encode(signature) + "\n";
    }
    return writeText(path, lines);
}

std::string writeManifestText(const Json::Value& manifest)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, manifest) + "\n";
}

int writeManifest(const std::string& out, Json::Value& manifest, const Signing& signing)
{
    addSigningValues(signing, manifest);
    const std::string path = out + "/" + manifestName;
    const std::string text = writeManifestText(manifest);
    const std::string signaturePath = path + ".sig";
    if (!signing.keys.empty() && !writeSignature(signing, text, signaturePath)) {
        return fail("cannot sign " + path);
    }
    if (signing.keys.empty()) {
        // A signature from an earlier release would not match this manifest.
        std::remove(signaturePath.c_str());
    }
    if (!writeText(path, text)) {
        return fail("cannot write " + path);
    }
    std::cout << path << "\n";
    return 0;
}

// The manifest's "java" object for a published jar.
Json::Value javaEntry(const std::string& jar, const std::string& baseUrl, const std::string& out,
                      const std::string& jarName)
{
    Json::Value java(Json::objectValue);
    java["sha1"] = digest(jar);
    java["sha256"] = SHA256::fromFile(jar);
    java["lzma"] = download(baseUrl + "/" + jarName, out + "/" + jarName);
    return java;
}

bool readManifest(const std::string& path, Json::Value& manifest)
{
    std::ifstream in(path, std::ios::binary);
    return in.is_open() && Json::parseFromStream(Json::CharReaderBuilder(), in, &manifest, nullptr) &&
           manifest.isObject();
}

// The release this one follows, whose players it must reach.
struct PreviousRelease {
    // Its launcher.json; "" when there is none.
    std::string path;
    Json::Value manifest;
};

// With --bundle, the release being replaced: a launcher.json already in --out.
int readReplacedRelease(const std::string& out, PreviousRelease& previous)
{
    const std::string path = out + "/" + manifestName;
    if (!File(path).exist()) {
        return 0;
    }
    if (!readManifest(path, previous.manifest)) {
        return fail(path + " is no release manifest, so its serial is unknown; move it away first");
    }
    previous.path = path;
    return 0;
}

// Players take a manifest as new only when its serial is above the one they have.
int checkSerial(const Signing& signing, const PreviousRelease& previous)
{
    if (previous.path.empty() || !previous.manifest.isMember("serial")) {
        return 0;
    }
    const Json::Value& value = previous.manifest["serial"];
    if (!value.isUInt64() || value.asUInt64() > static_cast<Json::UInt64>(kMaxSerial)) {
        return fail(previous.path + " holds no readable serial, so no serial is known to be above it");
    }
    const int64_t before = value.asInt64();
    if (signing.serial > before) {
        return 0;
    }
    const std::string which = std::to_string(before) + ", the serial of the previous release " + previous.path;
    if (signing.serialGiven) {
        return fail("--serial " + std::to_string(signing.serial) + " is not above " + which +
                    ": players would keep that release");
    }
    return fail("the release time " + std::to_string(signing.serial) + " is not above " + which +
                ": has the clock moved back? give --serial above " + std::to_string(before));
}

// A manifest's "keys": 1 to 16 strings, each one key.
bool readKeyArray(const Json::Value& keys, std::vector<std::string>& rawKeys)
{
    if (!keys.isArray() || keys.empty() || keys.size() > kMaxListedKeys) {
        return false;
    }
    for (const Json::Value& key : keys) {
        std::vector<std::string> one;
        if (!key.isString() || !PublisherKeys::parse(key.asString(), one) || one.size() != 1) {
            return false;
        }
        rawKeys.push_back(one.front());
    }
    return true;
}

// The keys some player trusts: LKPublicKey of the bundle they have (`bundle`
// says which), and those the previous release listed in "keys".
int readTrustedKeys(const std::string& publicKeys, const std::string& bundle, const PreviousRelease& previous,
                    std::vector<std::string>& trusted)
{
    if (!publicKeys.empty() && !PublisherKeys::parse(publicKeys, trusted)) {
        return fail("the LKPublicKey of " + bundle + " is malformed, so players trust no manifest; make the bundle "
                    "again with the keys keygen printed");
    }
    if (!previous.path.empty() && previous.manifest.isMember("keys") &&
        !readKeyArray(previous.manifest["keys"], trusted)) {
        return fail("the \"keys\" of " + previous.path + " are malformed: 1 to 16 base64 Ed25519 public keys");
    }
    return 0;
}

// A release no player can verify strands them all on the version they have.
int checkTrust(const Signing& signing, const std::vector<std::string>& trusted, const std::string& bundle)
{
    if (trusted.empty()) {
        return 0;
    }
    if (signing.keys.empty()) {
        return fail("players trust signed manifests only (LKPublicKey of " + bundle +
                    ", or the previous release's \"keys\"): give --sign");
    }
    if (!signsWithOneOf(signing, trusted)) {
        return fail("none of the --sign keys is trusted by players (LKPublicKey of " + bundle +
                    ", or the previous release's \"keys\"): every player would refuse this release");
    }
    return 0;
}

std::string joined(const std::vector<std::string>& names, const std::string& separator)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : separator) + name;
    }
    return text;
}

// The players' runtime must hold every module the jar and the game's
// class-path jars (`classPath`) need, or the game dies at its first use of one
// with NoClassDefFoundError. `runtimeModules` is the MODULES line of that
// runtime's release file.
int checkJarModules(const std::string& jdk, const std::string& jar, const std::vector<std::string>& classPath,
                    const std::string& runtimeModules, const std::string& runtime)
{
    if (runtimeModules.empty()) {
        return fail("cannot check that the runtime holds the modules the jar needs: the release file of " + runtime +
                    " has no MODULES line");
    }
    std::set<std::string> needed;
    std::string error;
    std::vector<std::string> jars = {jar};
    jars.insert(jars.end(), classPath.begin(), classPath.end());
    if (!JarModules::find(jdk, jars, needed, error)) {
        return fail("cannot check that the runtime holds the modules the jar needs: " + error);
    }
    std::set<std::string> present;
    std::istringstream names(runtimeModules);
    for (std::string name; names >> name;) {
        present.insert(name);
    }
    std::vector<std::string> missing;
    for (const std::string& module : needed) {
        if (present.count(module) == 0) {
            missing.push_back(module);
        }
    }
    if (!missing.empty()) {
        const std::string what = classPath.empty() ? "the jar needs " : "the jar and the bundle's class path need ";
        return fail(what + joined(missing, ", ") + ", which the runtime lacks; rebuild the bundle with "
                    "--add-modules (adding " + joined(missing, ",") + ") or --jar " + jar);
    }
    return 0;
}

// MODULES of the runtime the previous release's players run, and which that
// is: the one in its native package, else the runtime archive it names.
int readPreviousRuntimeModules(const std::string& nativePackage, const std::string& version,
                               const std::string& runtimeArchive, std::string& modules, std::string& runtime)
{
    const std::string release =
        isPlainName(version)
            ? ReleaseInputs::archiveEntry(nativePackage, "Contents/runtime/jre-x64/" + version + "/release")
            : std::string();
    if (!release.empty()) {
        modules = ReleaseInputs::releaseModules(release);
        runtime = "the runtime in " + nativePackage;
        return 0;
    }
    if (runtimeArchive.empty()) {
        return fail("cannot check that the runtime holds the modules the jar needs: the previous release has no "
                    "runtime " + version + ", neither in its native package nor as a runtime archive");
    }
    runtime = runtimeArchive;
    std::error_code ec;
    PendingFile unpacked((fs::temp_directory_path(ec) / "larkspire-pack-runtime.zip").string());
    if (!unpacked.isReady() || runPackCommand("unlzma", {runtimeArchive, unpacked.temporaryPath()}) != 0) {
        return fail("cannot check that the runtime holds the modules the jar needs: cannot unpack " + runtimeArchive);
    }
    modules = ReleaseInputs::releaseModules(ReleaseInputs::archiveEntry(unpacked.temporaryPath(), "release"));
    return 0;
}

struct ReleaseInput {
    std::string jar;
    std::string mainClass;
    std::string bundle;
    std::string runtime;
    std::string version;
    std::string baseUrl;
    std::string out;
    bool runtimeArchive = false;
    std::string jdk;
    Signing signing;
};

// Whether this release reaches the players of the one before: a signature
// they trust, a serial they take as new.
int checkReach(const ReleaseInput& input, const std::string& publicKeys, const std::string& bundle,
               const PreviousRelease& previous)
{
    std::vector<std::string> trusted;
    if (const int status = readTrustedKeys(publicKeys, bundle, previous, trusted)) {
        return status;
    }
    if (const int status = checkTrust(input.signing, trusted, bundle)) {
        return status;
    }
    return checkSerial(input.signing, previous);
}

int checkInput(ReleaseInput& input)
{
    const std::string executable = input.bundle + "/Contents/MacOS/launcher";
    if (!File(executable).isFile()) {
        return fail(input.bundle + " is no bundle: Contents/MacOS/launcher is missing");
    }
    if (input.mainClass.empty()) {
        input.mainClass = ReleaseInputs::bundleMainClass(input.bundle);
    }
    std::string error;
    if (!ReleaseInputs::checkJar(input.jar, input.mainClass, error)) {
        return fail(error);
    }
    if (input.runtime.empty()) {
        input.runtime = ReleaseInputs::bundleRuntime(input.bundle);
        if (input.runtime.empty()) {
            return fail(input.bundle + " holds no single runtime in Contents/runtime/jre-x64; give --runtime");
        }
    }
    if (!ReleaseInputs::checkRuntime(input.runtime, error)) {
        return fail(error);
    }
    if (input.version.empty()) {
        input.version = ReleaseInputs::runtimeVersion(input.runtime);
        if (input.version.empty()) {
            return fail(input.runtime + "/release names no JAVA_VERSION; give --runtime-version");
        }
    }
    if (!isPlainName(input.version)) {
        return fail("the runtime version must be a plain directory name, not '" + input.version + "'");
    }
    return 0;
}

int makeRelease(ReleaseInput& input)
{
    if (const int status = checkInput(input)) {
        return status;
    }
    PreviousRelease replaced;
    if (const int status = readReplacedRelease(input.out, replaced)) {
        return status;
    }
    const std::string bundle = input.bundle + "/Contents/Info.plist";
    if (const int status = checkReach(input, ReleaseInputs::bundlePublicKeys(input.bundle), bundle, replaced)) {
        return status;
    }
    std::vector<std::string> classPath;
    std::string error;
    if (!ReleaseInputs::bundleClassPath(input.bundle, classPath, error)) {
        return fail("cannot check that the runtime holds the modules the class path needs: " + error);
    }
    if (const int status = checkJarModules(input.jdk, input.jar, classPath,
                                           ReleaseInputs::runtimeModules(input.runtime), input.runtime)) {
        return status;
    }
    if (!File(input.out).mkDirs()) {
        return fail("cannot create " + input.out);
    }
    const std::string jarName = publishJar(input.jar, input.out);
    if (jarName.empty()) {
        return kFailedStep;
    }
    const std::string nativeName = publish(input.out, "native", ".zip", [&input](const std::string& target) {
        return runPackCommand("zip", {input.bundle, target}) == 0;
    });
    if (nativeName.empty()) {
        return kFailedStep;
    }
    const std::string indexName = publishIndex(input.out + "/" + nativeName, input.out);
    if (indexName.empty()) {
        return kFailedStep;
    }
    std::string runtimeName;
    if (input.runtimeArchive) {
        runtimeName = publishRuntime(input.runtime, input.version, input.out);
        if (runtimeName.empty()) {
            return kFailedStep;
        }
    }

    Json::Value manifest(Json::objectValue);
    manifest["java"] = javaEntry(input.jar, input.baseUrl, input.out, jarName);
    Json::Value& platform = manifest[platformKey];
    const std::string nativePath = input.out + "/" + nativeName;
    platform["apphash"] = digest(input.bundle + "/Contents/MacOS/launcher");
    platform["applink"] = input.baseUrl + "/" + nativeName;
    platform["appsize"] = byteSize(nativePath);
    platform["downloadhash"] = digest(nativePath);
    platform["downloadsha256"] = SHA256::fromFile(nativePath);
    platform["index"] = indexEntry(input.baseUrl + "/" + indexName, input.out + "/" + indexName);
    Json::Value& runtime = platform[bitnessKey][kindKey];
    if (!runtimeName.empty()) {
        runtime = download(input.baseUrl + "/" + runtimeName, input.out + "/" + runtimeName);
    }
    runtime["version"] = input.version;
    return writeManifest(input.out, manifest, input.signing);
}

std::string fileNameOf(const std::string& url)
{
    const std::size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

// The URL without its last path component; "" when it has none.
std::string directoryOf(const std::string& url)
{
    const std::size_t slash = url.rfind('/');
    return slash == std::string::npos ? std::string() : url.substr(0, slash);
}

// One file a previous manifest names: its URL, and the keys of its size and
// digest (a SHA-1, or with `sha256` a SHA-256).
struct PreviousFile {
    Json::Value* object;
    const char* urlKey;
    const char* sizeKey;
    const char* digestKey;
    bool sha256 = false;
};

// A previous file, checked against its manifest entry; its path in `previous`,
// or "" when it is missing or does not match (which has said why).
std::string checkPrevious(const PreviousFile& file, const std::string& previous)
{
    Json::Value& object = *file.object;
    const std::string name = fileNameOf(object[file.urlKey].asString());
    const std::string source = previous + "/" + name;
    if (name.empty() || name == "." || name == ".." || !File(source).isFile()) {
        fail(previous + " lacks " + (name.empty() ? std::string(file.urlKey) : name));
        return std::string();
    }
    const std::string sourceDigest = file.sha256 ? SHA256::fromFile(source) : digest(source);
    if (sourceDigest != object[file.digestKey].asString() ||
        (object.isMember(file.sizeKey) && byteSize(source) != object[file.sizeKey].asUInt64())) {
        fail(source + " does not match the previous manifest");
        return std::string();
    }
    return source;
}

// A checked previous file, moved to the new base URL, and copied into the new
// release directory when that is elsewhere.
int carryOver(const PreviousFile& file, const std::string& source, const std::string& previous,
              const std::string& baseUrl, const std::string& out)
{
    const std::string name = fileNameOf(source);
    std::error_code ec;
    if (!fs::equivalent(previous, out, ec)) {
        fs::copy_file(source, out + "/" + name, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            return fail("cannot copy " + source + " to " + out + ": " + ec.message());
        }
    }
    (*file.object)[file.urlKey] = baseUrl + "/" + name;
    return 0;
}

// A previous index goes on only with the package it was made of.
bool indexesPackage(const std::string& indexPath, const std::string& nativePath)
{
    BundleIndex index;
    std::string error;
    if (!index.readFile(indexPath, error)) {
        fail(indexPath + " is no index: " + error);
        return false;
    }
    if (index.packageSha256() != SHA256::fromFile(nativePath) || index.packageSize() != byteSize(nativePath)) {
        fail(indexPath + " does not index " + nativePath);
        return false;
    }
    return true;
}

int makeJarRelease(ReleaseInput& input, const std::string& previous)
{
    PreviousRelease before;
    before.path = previous + "/" + manifestName;
    Json::Value& manifest = before.manifest;
    if (!readManifest(before.path, manifest) || !manifest[platformKey].isObject()) {
        return fail(before.path + " is no release manifest");
    }
    if (input.baseUrl.empty()) {
        input.baseUrl = directoryOf(manifest[platformKey]["applink"].asString());
    }
    if (!hasScheme(input.baseUrl)) {
        return fail("the base URL must start with https:// or http://");
    }
    Json::Value& platform = manifest[platformKey];
    std::vector<PreviousFile> files = {{&platform, "applink", "appsize", "downloadhash"}};
    Json::Value& runtime = platform[bitnessKey][kindKey];
    // Where in `sources` the runtime archive lands, when the release has one.
    std::size_t runtimeSource = 0;
    if (runtime.isObject() && runtime.isMember("url")) {
        runtimeSource = files.size();
        files.push_back({&runtime, "url", "size", "sha1"});
    }
    Json::Value& index = platform["index"];
    if (index.isObject()) {
        files.push_back({&index, "url", "size", "sha256", true});
    } else {
        platform.removeMember("index");
    }
    std::vector<std::string> sources;
    for (const PreviousFile& file : files) {
        sources.push_back(checkPrevious(file, previous));
        if (sources.back().empty()) {
            return kFailedStep;
        }
    }
    if (index.isObject() && !indexesPackage(sources.back(), sources.front())) {
        return kFailedStep;
    }
    // The players' bundle is the one in the native package: its Info.plist
    // names the class their launcher starts.
    if (input.mainClass.empty()) {
        input.mainClass = ReleaseInputs::packageMainClass(sources.front());
    }
    std::string error;
    if (!ReleaseInputs::checkJar(input.jar, input.mainClass, error)) {
        return fail(error);
    }
    const std::string bundle = sources.front() + " (its Contents/Info.plist)";
    if (const int status = checkReach(input, ReleaseInputs::packagePublicKeys(sources.front()), bundle, before)) {
        return status;
    }
    std::string runtimeModules;
    std::string runtimeName;
    if (const int status = readPreviousRuntimeModules(sources.front(), runtime["version"].asString(),
                                                      runtimeSource != 0 ? sources[runtimeSource] : std::string(),
                                                      runtimeModules,
                                                      runtimeName)) {
        return status;
    }
    // The players' class path is the one in the native package.
    std::error_code ec;
    const StagingDirectory scratch((fs::temp_directory_path(ec) / "larkspire-pack-package").string());
    std::vector<std::string> classPath;
    if (scratch.path().empty() || !ReleaseInputs::packageClassPath(sources.front(), scratch.path(), classPath, error)) {
        return fail("cannot check that the runtime holds the modules the class path needs: " +
                    (scratch.path().empty() ? "no scratch directory" : error));
    }
    if (const int status = checkJarModules(input.jdk, input.jar, classPath, runtimeModules, runtimeName)) {
        return status;
    }
    if (!File(input.out).mkDirs()) {
        return fail("cannot create " + input.out);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (const int status = carryOver(files[i], sources[i], previous, input.baseUrl, input.out)) {
            return status;
        }
    }
    const std::string jarName = publishJar(input.jar, input.out);
    if (jarName.empty()) {
        return kFailedStep;
    }
    manifest["java"] = javaEntry(input.jar, input.baseUrl, input.out, jarName);
    return writeManifest(input.out, manifest, input.signing);
}

int runRelease(const std::vector<std::string>& arguments)
{
    PackOptions options(valueOptions, flagOptions);
    std::string error;
    if (!options.parse(arguments, error)) {
        return badCommandLine(error);
    }
    if (!options.positional().empty()) {
        return badCommandLine("unexpected argument " + options.positional().front());
    }
    const std::string previous = options.value("--previous");
    std::vector<std::string> required = {"--jar", "--out"};
    if (previous.empty()) {
        required.insert(required.end(), {"--bundle", "--base-url"});
    }
    for (const std::string& option : required) {
        if (options.value(option).empty()) {
            return badCommandLine("missing " + option);
        }
    }
    if (!previous.empty()) {
        const std::vector<std::string> bundleOptions = {"--bundle", "--runtime", "--runtime-version",
                                                        "--runtime-archive"};
        for (const std::string& option : bundleOptions) {
            if (options.has(option)) {
                return badCommandLine(option + " does not go with --previous: only the jar changes");
            }
        }
    }
    const std::string mainClass = options.value("--main-class");
    if (options.has("--main-class") && !ReleaseInputs::isClassName(mainClass)) {
        return badCommandLine("--main-class needs a Java class name, not '" + mainClass + "'");
    }

    ReleaseInput input;
    input.jar = options.value("--jar");
    input.mainClass = mainClass;
    input.bundle = withoutTrailingSlashes(options.value("--bundle"));
    input.runtime = options.value("--runtime");
    input.version = options.value("--runtime-version");
    input.baseUrl = withoutTrailingSlashes(options.value("--base-url"));
    input.out = options.value("--out");
    input.runtimeArchive = options.has("--runtime-archive");
    if (!input.baseUrl.empty() && !hasScheme(input.baseUrl)) {
        return badCommandLine("the base URL must start with https:// or http://");
    }
    if (!readSigningNumbers(options, input.signing, error)) {
        return badCommandLine(error);
    }
    if (!readSigningKeys(options, input.signing, error)) {
        return fail(error);
    }
    if (!readListedKeys(options, input.signing, error)) {
        return badCommandLine(error);
    }
    input.jdk = options.has("--jdk") ? options.value("--jdk") : std::string(LARKSPIRE_PACK_JDK);
    return previous.empty() ? makeRelease(input) : makeJarRelease(input, previous);
}

const bool registered = registerPackCommand(
    {"release", usage,
     "a release directory: the jar as LZMA-alone, the native package (with the runtime) and launcher.json, "
     "each file named by its digest",
     &runRelease, details});

} // namespace
