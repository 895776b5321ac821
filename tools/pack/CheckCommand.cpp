// larkspire-pack check URL: what a player's launcher would get from a
// published release, fetched with the system's own HTTP client. One line per
// entry: the manifest, its signature (given public keys or a bundle with
// LKPublicKey), its serial and expiry, every file it names with its size and
// digests, and what the jar and the native package hold once unpacked. Exits 1
// when any line is not "ok" (or "skipped", or "WARNING": a manifest that
// expires within 30 days still works, but not for long).

#include <json/json.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PlistFile.h"
#include "ManifestSignature.h"
#include "PackCommand.h"
#include "PackOptions.h"
#include "PublisherKeys.h"
#include "StepProgress.h"
#include "config/Rfc3339Time.h"
#include "archive/BundleIndex.h"
#include "archive/SHA256.h"
#include "file/File.h"
#include "http/HTTPRequest.h"

namespace fs = std::filesystem;

namespace {

const char* const usage = "URL [--public-key KEY[,KEY...] | --bundle DIR]";
const char* const details =
    "  URL                    the published launcher.json (https:// or http://)\n"
    "  --public-key KEY,...   verify URL.sig with these Ed25519 public keys (base64, separated\n"
    "                         by commas or blanks): one line of it must verify with one key\n"
    "  --bundle DIR           verify it with the LKPublicKey of DIR's Info.plist\n"
    "  --timeout SECONDS      idle time-out of each transfer (default 30)\n";
const std::vector<std::string> valueOptions = {"--public-key", "--bundle", "--timeout"};

int badCommandLine(const std::string& message)
{
    return packBadCommandLine("check", message);
}

// Lets a unique_ptr own the OpenSSL context, so sha256Of releases it on its early return as well
// as at its end.
struct EvpContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The digest comes back as 64 lower-case hex digits, or empty when the context cannot be set up or
// the file cannot be opened. checkEntry compares it as plain text, so a manifest that writes the
// same digest in capitals counts as a mismatch.
std::string sha256Of(const std::string& path)
{
    const std::unique_ptr<EVP_MD_CTX, EvpContextFree> context(EVP_MD_CTX_new());
    std::ifstream in(path, std::ios::binary);
    if (!context || !in || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    std::vector<char> buffer(1 << 16);
    // The last read usually falls short and sets the fail bit, so gcount() keeps the loop going
    // for the tail. A file of 70000 bytes gives 65536, then 4464 with the stream failed, then 0,
    // which ends the loop. Without the second test the tail would be left out of the digest.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // The high half of a byte comes first: 0xA7 gives hex[10] and hex[7], so "a7".
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// A private directory for the downloads, removed with them.
class ScratchDirectory {
public:
    // mkdtemp replaces the X's in the string itself, so the pattern holds the real name
    // afterwards. On failure mPath stays empty; the destructor then removes nothing, and runCheck
    // tests for it before using the path.
    ScratchDirectory()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/larkspire-check-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            mPath = pattern;
        }
    }
    ~ScratchDirectory()
    {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ec;
        if (!mPath.empty()) {
            fs::remove_all(mPath, ec);
        }
    }
    // A copy would delete the directory while the other object still used it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// One transfer's outcome: "" when it completed with 200, else why not.
std::string fetch(const std::string& url, std::ostream* file, std::string& body, unsigned int timeoutSeconds,
                  uint64_t maximum = 0)
{
    HTTPRequest request(url);
    request.setNumberOfDownloadTries(1);
    // The option is in seconds and the request takes milliseconds. runCheck admits at most six
    // digits, so the largest product is 999999000, which still fits a 32-bit unsigned int.
    request.setTimeOut(timeoutSeconds * 1000);
    std::string reason;
    // The callback writes to a local by reference, so it relies on send() being called before this
    // function returns. A later failure replaces an earlier one, and a failure without a reason
    // gets the general text below.
    request.setOnAttemptFailed([&reason](int, const std::string& why) { reason = why; });
    // With a stream the content goes there and `body` is left untouched; without one the
    // response's own body is copied out at the end.
    if (file != nullptr) {
        request.setOutputStream(*file);
    }
    request.setMaximumBodySize(maximum);
    request.send();
    const HTTPResponse& response = request.getResponse();
    if (response.getStatus() != HTTPResponse::StatusCompleted) {
        return reason.empty() ? std::string("the transfer failed") : reason;
    }
    // A transfer can complete and still carry a server's error page. Without this test the text of
    // a 404 would be hashed as if it were the file, and the report would blame a digest instead of
    // the URL.
    if (response.getResponseCode() != 200) {
        return "HTTP " + std::to_string(response.getResponseCode());
    }
    if (file == nullptr) {
        body = response.getBody();
    }
    return std::string();
}

// Prints every line as soon as it is known and counts just those that come through problem(). That
// count decides the closing summary and the exit code of runCheck, so skipped and warning lines
// leave the result at success.
class Report {
public:
    void ok(const std::string& what, const std::string& detail) { line("ok", what, detail); }
    void skipped(const std::string& what, const std::string& detail) { line("skipped", what, detail); }
    void warning(const std::string& what, const std::string& detail) { line("WARNING", what, detail); }
    void problem(const std::string& status, const std::string& what, const std::string& detail)
    {
        ++mProblems;
        line(status, what, detail);
    }
    int problems() const { return mProblems; }

private:
    static void line(const std::string& status, const std::string& what, const std::string& detail)
    {
        // Pads the status to nine columns so the subjects line up: "ok" gets 7 spaces, "MISMATCH"
        // gets 1. A status of nine or more characters would still get one space.
        std::cout << status << std::string(status.size() < 9 ? 9 - status.size() : 1, ' ') << what << "  " << detail
                  << std::endl;
    }
    int mProblems = 0;
};

// A file the manifest names: where, how big, which digests.
struct Entry {
    std::string what;
    std::string url;
    // Kept as JSON so that a missing or malformed size can be told from a size of 0; checkEntry
    // tests the type before it compares.
    Json::Value size;
    std::string sha1;
    // May be empty, in which case checkEntry does not compare it. A missing sha1 is different: it
    // is a mismatch unless sha1Named is false.
    std::string sha256;
    // The index is named by its SHA-256 alone.
    bool sha1Named = true;
};

// Gives "" alike for a missing member, a member that is no string, and a parent that is no object.
// The isObject() test comes first because JsonCpp does not allow a lookup by key on a string,
// number or array.
std::string text(const Json::Value& object, const char* key)
{
    const Json::Value value = object.isObject() ? object[key] : Json::Value();
    return value.isString() ? value.asString() : std::string();
}

// Returns null when there is nothing to find, so calls can be nested: member(member(osx, "64"),
// "jre") is simply null when "64" is absent.
Json::Value member(const Json::Value& object, const char* key)
{
    return object.isObject() ? object[key] : Json::Value();
}

// Downloads `entry` into `path` and compares it; true when all matched.
bool checkEntry(const Entry& entry, const std::string& path, unsigned int timeout, Report& report)
{
    if (entry.url.empty()) {
        report.problem("MISSING", entry.what, "the manifest names no URL");
        return false;
    }
    // False for a missing, negative or fractional size and for one written as a string. The size
    // is then not compared, and the digests alone decide.
    const bool sized = entry.size.isUInt64();
    std::string ignored;
    std::string failure;
    {
        // The inner block matters: leaving it destroys the stream and flushes its buffer.
        // file_size and the digests below reopen the file by path and could otherwise see it cut
        // short.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        StepProgress progress("Fetching " + entry.url);
        // The maximum passed is one byte above the manifest's size, so 1000 gives 1001. An entry
        // without a usable size passes 0, the same as fetch's default.
        failure = fetch(entry.url, &file, ignored, timeout, sized ? entry.size.asUInt64() + 1 : 0);
    }
    if (!failure.empty()) {
        report.problem("FAILED", entry.what, entry.url + ": " + failure);
        return false;
    }
    // Differences are collected instead of stopping at the first, so one line can show a wrong
    // size together with the wrong digests.
    std::vector<std::string> mismatches;
    const uint64_t bytes = fs::file_size(path);
    if (sized && bytes != entry.size.asUInt64()) {
        mismatches.push_back("size " + std::to_string(bytes) + ", the manifest says " +
                             std::to_string(entry.size.asUInt64()));
    }
    const std::string sha1 = File(path).getSHA1();
    if (entry.sha1Named && sha1 != entry.sha1) {
        mismatches.push_back("sha1 " + sha1 + ", the manifest says " + (entry.sha1.empty() ? "none" : entry.sha1));
    }
    if (!entry.sha256.empty() && sha256Of(path) != entry.sha256) {
        mismatches.push_back("sha256 " + sha256Of(path) + ", the manifest says " + entry.sha256);
    }
    if (!mismatches.empty()) {
        std::string detail = entry.url;
        for (const std::string& mismatch : mismatches) {
            detail += ": " + mismatch;
        }
        report.problem("MISMATCH", entry.what, detail);
        return false;
    }
    report.ok(entry.what, entry.url + "  " + std::to_string(bytes) + " bytes  sha1 " + sha1);
    return true;
}

// What an unpacked file must digest to.
void checkUnpacked(const std::string& what, const std::string& path, const std::string& expected, Report& report)
{
    // An empty SHA-1 is taken to mean that the file is not there. This is also where an unpacking
    // that left no output shows up, as checkRelease calls this whatever the unpack command
    // returned. An empty `expected` can match nothing here and ends as a mismatch that says
    // "none".
    const std::string sha1 = File(path).getSHA1();
    if (sha1.empty()) {
        report.problem("MISSING", what, "not in the package");
    } else if (sha1 != expected) {
        report.problem("MISMATCH", what, "sha1 " + sha1 + ", the manifest says " + (expected.empty() ? "none" : expected));
    } else {
        report.ok(what, "sha1 " + sha1);
    }
}

// Where an index and the unpacked package part: "" when every entry's file,
// link or directory is there as the index says.
std::string unpackedDifference(const BundleIndex& index, const std::string& unpacked)
{
    // Stops at the first entry that differs, so the message names one path even when more are
    // wrong.
    for (const BundleIndex::Entry& entry : index.entries()) {
        const std::string path = unpacked + "/" + entry.path;
        std::error_code ec;
        // symlink_status looks at the link itself. With status() a link to a directory would pass
        // for a directory, and a link to a file for a regular file.
        const fs::file_status status = fs::symlink_status(path, ec);
        bool same = false;
        if (entry.kind == BundleIndex::Kind::Directory) {
            same = fs::is_directory(status);
        } else if (entry.kind == BundleIndex::Kind::Link) {
            same = fs::is_symlink(status) && fs::read_symlink(path, ec).string() == entry.link && !ec;
        } else {
            // Evaluated from left to right: the type first, then the size, and the file is read
            // for its digest only when both fit. `ec` must be tested after file_size, which sets
            // it.
            same = fs::is_regular_file(status) && fs::file_size(path, ec) == entry.size && !ec &&
                   SHA256::fromFile(path) == entry.sha256;
        }
        if (!same) {
            return entry.path + " unpacked differs";
        }
    }
    return std::string();
}

// The served index against the package it names, as built here from the
// package, and against the package as unpacked.
void checkIndexEntries(const std::string& indexPath, const std::string& nativePath, const std::string& unpacked,
                       Report& report)
{
    const char* const what = "index (entries)";
    BundleIndex served;
    BundleIndex package;
    std::string error;
    if (!served.readFile(indexPath, error)) {
        report.problem("MISMATCH", what, "no index: " + error);
        return;
    }
    if (!package.build(nativePath, error)) {
        report.problem("FAILED", what, "cannot index the native package: " + error);
        return;
    }
    // The served index is first held against one built from the downloaded archive. Only if these
    // agree is the unpacked tree compared too, so a difference between the indexes is the one
    // reported.
    std::string difference = served.differenceFrom(package);
    if (difference.empty() && !unpacked.empty()) {
        // An empty `unpacked` means that unzip failed. The branch after this one turns that into a
        // difference, since otherwise an index whose files were not compared on disk would be
        // reported as ok.
        difference = unpackedDifference(served, unpacked);
    } else if (difference.empty()) {
        difference = "the native package did not unpack";
    }
    if (!difference.empty()) {
        report.problem("MISMATCH", what, difference);
    } else {
        report.ok(what, std::to_string(served.entries().size()) + " entries match the native package");
    }
}

// An empty `nativePath` says the native package was not fetched or did not match, and an empty
// `unpacked` that it did not unpack. An index is optional, but one that is named must have a
// sha256, because that is the digest it is checked by.
void checkIndex(const Json::Value& osx, const std::string& nativePath, const std::string& unpacked,
                const std::string& scratch, unsigned int timeout, Report& report)
{
    const Json::Value index = member(osx, "index");
    if (index.isNull()) {
        report.skipped("index", "the manifest names no index of the native package");
        return;
    }
    // The final false turns off the SHA-1 comparison; with the default, the empty sha1 would make
    // every index a mismatch.
    const Entry entry = {"index", text(index, "url"), member(index, "size"), "", text(index, "sha256"), false};
    const std::string indexPath = scratch + "/index.json";
    if (entry.sha256.empty()) {
        // The download and digest check run even without a native package; just the comparison of
        // entries is left out then.
        report.problem("MISSING", "index", "the manifest names no sha256");
    } else if (checkEntry(entry, indexPath, timeout, report) && !nativePath.empty()) {
        checkIndexEntries(indexPath, nativePath, unpacked, report);
    }
}

// `keys` empty: no key was given. `keySource` says where they came from.
void checkSignature(const std::string& url, const std::string& manifest, const std::vector<std::string>& keys,
                    const std::string& keySource, unsigned int timeout, Report& report)
{
    // Also reached with --bundle when its Info.plist yields no key text: runCheck leaves the list
    // empty, and the signature counts as skipped, not as a problem.
    if (keys.empty()) {
        report.skipped("signature", "no public key given (--public-key, or --bundle with LKPublicKey)");
        return;
    }
    // The signature is verified over the manifest's bytes as they were fetched. Passing JSON that
    // had been parsed and written out again would change spacing or order and break the match.
    std::string signature;
    const std::string failure = fetch(url + ".sig", nullptr, signature, timeout);
    if (!failure.empty()) {
        report.problem("FAILED", "signature", url + ".sig: " + failure);
    } else if (!verifyManifestSignature(manifest, signature, keys)) {
        report.problem("MISMATCH", "signature",
                       url + ".sig: no line of it verifies the manifest with " + keySource);
    } else {
        report.ok("signature", url + ".sig");
    }
}

// The serial players compare with the one they have: a whole number from 0 to 2^53.
void checkSerial(const Json::Value& manifest, Report& report)
{
    // JsonCpp's isUInt64 rejects -1, 1.5 and "7" but accepts 7.0. The upper limit is inclusive:
    // 2^53 passes and 2^53 + 1 does not. It is the point up to which a double holds every whole
    // number exactly.
    const Json::Value serial = member(manifest, "serial");
    if (serial.isNull()) {
        report.skipped("serial", "none");
    } else if (!serial.isUInt64() || serial.asUInt64() > (uint64_t(1) << 53)) {
        report.problem("FAILED", "serial", "no whole number from 0 to 9007199254740992: players refuse the manifest");
    } else {
        report.ok("serial", std::to_string(serial.asUInt64()));
    }
}

// Past "expires" players refuse the manifest; warn a month ahead, while
// there is time to publish the next release.
constexpr int64_t kExpiryWarningSeconds = 30 * 86400;

void checkExpiry(const Json::Value& manifest, Report& report)
{
    const Json::Value expires = member(manifest, "expires");
    int64_t at = 0;
    if (expires.isNull()) {
        report.ok("expires", "never");
        return;
    }
    if (!expires.isString() || !Rfc3339Time::parse(expires.asString(), at)) {
        report.problem("FAILED", "expires", "no RFC 3339 time: players refuse the manifest");
        return;
    }
    // Seconds from now by this machine's clock, so a wrong clock shifts the verdict. Exactly 0
    // counts as expired.
    const int64_t left = at - static_cast<int64_t>(std::time(nullptr));
    const std::string when = expires.asString();
    if (left <= 0) {
        report.problem("EXPIRED", "expires", when + ": players refuse the manifest; publish a new release");
    } else if (left < kExpiryWarningSeconds) {
        // The division rounds down: 100000 seconds left print as 1 day, and anything under 86400
        // as 0. Exactly 30 days is no longer a warning and goes to the ok branch.
        report.warning("expires", when + ": " + std::to_string(left / 86400) +
                                      " day(s) left; publish a new release before then");
    } else {
        report.ok("expires", when + "  " + std::to_string(left / 86400) + " days left");
    }
}

// Handles the jar, the native package, its index and the runtime in turn, all in the one scratch
// directory. A failed entry is recorded and the rest still run, so a single call shows everything
// that is wrong. The jar and the native package are unpacked only after their downloads matched
// the manifest.
void checkRelease(const Json::Value& manifest, unsigned int timeout, const std::string& scratch, Report& report)
{
    const Json::Value java = member(manifest, "java");
    const Json::Value lzma = member(java, "lzma");
    const Json::Value osx = member(manifest, "osx");
    // The initialisers follow the order of Entry's fields: what, url, size, sha1, sha256.
    // sha1Named is left at true, so the jar must have a matching SHA-1.
    const Entry jar = {"jar", text(lzma, "url"), member(lzma, "size"), text(lzma, "sha1"), text(lzma, "sha256")};
    const Entry native = {"native", text(osx, "applink"), member(osx, "appsize"),
                          text(osx, "downloadhash").empty() ? text(osx, "apphash") : text(osx, "downloadhash"),
                          text(osx, "downloadsha256")};
    const std::string jarPath = scratch + "/jar.lzma";
    if (checkEntry(jar, jarPath, timeout, report)) {
        runPackCommand("unlzma", {jarPath, scratch + "/launcher.jar"});
        checkUnpacked("jar (unpacked)", scratch + "/launcher.jar", text(java, "sha1"), report);
    }
    const std::string nativePath = scratch + "/native.zip";
    const bool nativeFetched = checkEntry(native, nativePath, timeout, report);
    bool nativeUnpacked = false;
    if (nativeFetched) {
        // The exit code is kept because checkIndex needs to know whether the tree can be compared.
        // The launcher is digested either way.
        nativeUnpacked = runPackCommand("unzip", {nativePath, scratch + "/native"}) == 0;
        checkUnpacked("native (launcher)", scratch + "/native/Contents/MacOS/launcher", text(osx, "apphash"),
                      report);
    }
    // Called even when the native package failed; the empty strings tell checkIndex which
    // comparisons it has to leave out.
    checkIndex(osx, nativeFetched ? nativePath : std::string(), nativeUnpacked ? scratch + "/native" : std::string(),
               scratch, timeout, report);
    // The runtime archive is compared as downloaded and not unpacked. Without a URL it is skipped,
    // where the jar and the native package would be reported as MISSING.
    const Json::Value runtime = member(member(osx, "64"), "jre");
    if (!text(runtime, "url").empty()) {
        const Entry archive = {"runtime", text(runtime, "url"), member(runtime, "size"), text(runtime, "sha1"),
                               text(runtime, "sha256")};
        checkEntry(archive, scratch + "/runtime.zip.lzma", timeout, report);
    } else {
        report.skipped("runtime", "no runtime archive: the runtime travels in the native package");
    }
}

// Command-line errors return before anything is fetched. A manifest that cannot be fetched or
// parsed ends the run, as the later checks read from it; after that, problems are counted and the
// checks go on. The result is 0 when none were counted, else kFailedStep.
int runCheck(const std::vector<std::string>& arguments)
{
    PackOptions options(valueOptions, {});
    std::string error;
    if (!options.parse(arguments, error)) {
        return badCommandLine(error);
    }
    if (options.positional().size() != 1) {
        return badCommandLine("give one manifest URL");
    }
    const std::string url = options.positional().front();
    if (url.compare(0, 8, "https://") != 0 && url.compare(0, 7, "http://") != 0) {
        return badCommandLine("the URL must start with https:// or http://");
    }
    if (options.has("--public-key") && options.has("--bundle")) {
        return badCommandLine("--public-key and --bundle exclude each other");
    }
    unsigned int timeout = 30;
    if (options.has("--timeout")) {
        const std::string value = options.value("--timeout");
        // The order protects std::stoul, which throws on text without digits and on numbers too
        // large: it is reached only with one to six digits. "0" and "000" are refused by the last
        // test.
        if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(value) == 0) {
            return badCommandLine("--timeout needs a whole number of seconds");
        }
        timeout = static_cast<unsigned int>(std::stoul(value));
    }
    std::vector<std::string> keys;
    std::string keySource = "the given keys";
    if (options.has("--public-key") &&
        !PublisherKeys::parse(options.value("--public-key"), keys, PublisherKeys::Der::Accepted)) {
        return badCommandLine("--public-key needs base64 Ed25519 public keys, separated by commas");
    }
    if (options.has("--bundle")) {
        keySource = "the LKPublicKey of " + options.value("--bundle") + "/Contents/Info.plist";
        const std::string listed =
            PlistFile::readString(options.value("--bundle") + "/Contents/Info.plist", "LKPublicKey");
        // No key text in the Info.plist leaves `keys` empty and the run continues without a
        // signature check. Text that does not parse ends the run here.
        if (!listed.empty() && !PublisherKeys::parse(listed, keys)) {
            return packFailure("check", keySource + " is malformed: players trust no manifest", kFailedStep);
        }
    }

    Report report;
    std::string body;
    // This body is held in memory instead of going to a file, hence the explicit maximum.
    const std::string failure = fetch(url, nullptr, body, timeout, HTTPRequest::kMaximumMemoryBody);
    if (!failure.empty()) {
        report.problem("FAILED", "manifest", url + ": " + failure);
        return kFailedStep;
    }
    Json::Value manifest;
    std::istringstream in(body);
    // The parser's own message is dropped (the null argument). Valid JSON that is not an object,
    // such as an array, is refused too, so the checks below start from an object.
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &manifest, nullptr) || !manifest.isObject()) {
        report.problem("FAILED", "manifest", url + ": not a JSON object");
        return kFailedStep;
    }
    report.ok("manifest", url + "  " + std::to_string(body.size()) + " bytes");
    checkSignature(url, body, keys, keySource, timeout, report);
    checkSerial(manifest, report);
    checkExpiry(manifest, report);
    // Must outlive checkRelease, whose files lie inside it; the destructor removes them on every
    // return from here on. It is created after the signature, serial and expiry lines, which need
    // no files and so are printed even when no directory can be made.
    const ScratchDirectory scratch;
    if (scratch.path().empty()) {
        return packFailure("check", "cannot create a temporary directory", kFailedStep);
    }
    checkRelease(manifest, timeout, scratch.path(), report);
    std::cout << (report.problems() == 0 ? "release ok" : std::to_string(report.problems()) + " problem(s)")
              << std::endl;
    return report.problems() == 0 ? 0 : kFailedStep;
}

// The initialiser is run for its side effect: it adds "check" to the commands, with runCheck as
// the function to call. The value itself is not read in these lines.
const bool registered = registerPackCommand(
    {"check", usage, "verify a published release: its signature, every URL, size and digest", &runCheck,
     details});

} // namespace
