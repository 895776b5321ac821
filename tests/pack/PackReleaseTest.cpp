/*
 * Runs the built larkspire-pack program's `release` command as a child process and judges it from
 * outside, by exit status, output and what it leaves in --out. The fixture lays down a small jar,
 * runtime and bundle that make a valid release, and its argument helpers bend that one good
 * command line into the variant a test needs. Digests and sizes are recomputed from the written
 * files and compared with launcher.json, with Python and unzip as second opinions on the formats.
 * Tests of --previous first make a release with the same program and then build on it, so their
 * steps depend on that first run succeeding.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include "file/File.h"
#include "os/FileDescriptor.h"
#include "support/BackgroundProcess.h"
#include "support/ChildProcess.h"
#include "support/FixtureTools.h"
#include "support/JavaFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string pack = std::string(LARKSPIRE_BINARY_DIR) + "/larkspire-pack";
// The ZIP entry form of the class net.larkspire.launcher.Main, which is the main class a release
// demands when neither --main-class nor the bundle's Info.plist names another.
const std::string mainEntry = "net/larkspire/launcher/Main.class";

ChildResult run(const std::vector<std::string>& arguments)
{
    // The limit applies per call, and the python3 and unzip helpers started through here share it
    // with the packer.
    ChildOptions options;
    options.timeoutSeconds = 120;
    options.waitForDescendants = false;
    return ChildProcess::run(arguments, options);
}

// Decompressed by Python's lzma, not by our own unpacker.
std::string pythonUnlzma(const std::string& path, const std::string& target)
{
    // FORMAT_ALONE pins the legacy .lzma container, so a file in the .xz container makes Python
    // fail instead of being detected and accepted. The result is also left at `target`, which the
    // runtime check relies on: it ignores the returned bytes and lists the ZIP on disk.
    run({"python3", "-c",
         "import lzma, sys\n"
         "data = lzma.decompress(open(sys.argv[1], 'rb').read(), format=lzma.FORMAT_ALONE)\n"
         "open(sys.argv[2], 'wb').write(data)\n",
         path, target});
    return TempDir::read(target);
}

// A jar made by Python's zipfile, holding one entry per name: a class file
// jdeps can read for each .class, text for the others.
void pythonZip(const std::string& path, const std::vector<std::string>& entries)
{
    const std::string suffix = ".class";
    std::vector<ZipFixtureEntry> files;
    for (const std::string& name : entries) {
        // The length test comes first because the subtraction is unsigned and would wrap for a
        // name shorter than the suffix. For mainEntry, 33 characters long, the comparison starts
        // at 27 and classFile gets the 27 characters "net/larkspire/launcher/Main".
        const bool isClass = name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        files.push_back({name, isClass ? FixtureTools::classFile(name.substr(0, name.size() - suffix.size()))
                                       : "bytes of " + name});
    }
    const ToolResult made = FixtureTools::pythonZip(path, files, false);
    // ASSERT_TRUE needs a function returning void and leaves this helper alone; the calling test
    // carries on with the failure recorded.
    ASSERT_TRUE(made.ok()) << made.output;
}

// The last line of a command's output: its failure, after any progress lines.
std::string lastLine(std::string text)
{
    // Trailing newlines go first, or the search below would find the one that ends the text and
    // return nothing after it.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    // "progress\nfailure\n" is "progress\nfailure" by now; the newline is at 8, so the text from 9
    // on, "failure", is returned. Text without a newline is returned whole.
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

// Python's check of an index against its package: every entry's place, sizes
// and digests as zipfile and hashlib find them. Prints what differs, or "ok".
const char* const kIndexCheck = R"(
import hashlib, json, os, stat, struct, sys, zipfile
index, package = json.load(open(sys.argv[1])), sys.argv[2]
problems = []
if index['format'] != 1: problems.append('format')
if index['package'] != {'size': os.path.getsize(package),
                        'sha256': hashlib.sha256(open(package, 'rb').read()).hexdigest()}: problems.append('package')
z, f = zipfile.ZipFile(package), open(package, 'rb')
infos = z.infolist()
if len(infos) != len(index['entries']): problems.append('count')
for i, e in zip(infos, index['entries']):
    f.seek(i.header_offset)
    n, x = struct.unpack('<HH', f.read(30)[26:30])
    data = z.read(i)
    mode = i.external_attr >> 16
    want = {'path': i.filename.rstrip('/'), 'size': i.file_size, 'mode': mode & 0o7777, 'crc32': i.CRC,
            'sha256': hashlib.sha256(data).hexdigest(), 'offset': i.header_offset,
            'dataOffset': i.header_offset + 30 + n + x, 'compressedSize': i.compress_size,
            'method': i.compress_type,
            'kind': 'link' if stat.S_ISLNK(mode) else 'directory' if i.filename.endswith('/') else 'file'}
    if stat.S_ISLNK(mode): want['link'] = data.decode()
    if e != want: problems.append('%s: %s != %s' % (i.filename, e, want))
print('\n'.join(problems) if problems else 'ok')
)";

// Makes the index name another package, and the manifest its new size and digest.
const char* const kIndexOfAnotherPackage = R"(
import hashlib, json, sys
index = json.load(open(sys.argv[1]))
index['package']['sha256'] = '0' * 64
text = json.dumps(index).encode()
open(sys.argv[1], 'wb').write(text)
manifest = json.load(open(sys.argv[2]))
manifest['osx']['index'].update(size=len(text), sha256=hashlib.sha256(text).hexdigest())
json.dump(manifest, open(sys.argv[2], 'w'))
)";

// -Z1 prints bare entry names, one per line, in the order the archive's directory holds them.
// Comparing the whole output therefore checks the order of entries as well as their names, and
// directories show by their trailing slash.
std::string unzipList(const std::string& archive)
{
    return run({"unzip", "-Z1", archive}).output;
}

// A parse failure is not reported from here, so check the exit status of the release before
// relying on the result.
Json::Value readManifest(const std::string& path)
{
    Json::Value manifest;
    std::istringstream text(TempDir::read(path));
    Json::parseFromStream(Json::CharReaderBuilder(), text, &manifest, nullptr);
    return manifest;
}

std::string fileNameOf(const std::string& url)
{
    // For a URL without a slash, rfind gives npos and adding 1 wraps to 0, so the whole string
    // comes back.
    return url.substr(url.rfind('/') + 1);
}

// The byte count of a file as read back, to compare with a manifest "size".
Json::UInt64 bytesOf(const std::string& path)
{
    return TempDir::read(path).size();
}

// The names in `directory` holding `part`.
std::vector<std::string> namesWith(const std::string& directory, const std::string& part)
{
    std::vector<std::string> names;
    // The error_code form turns a directory that cannot be opened into an empty range instead of
    // an exception, so a missing directory counts as holding no such names.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find(part) != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

// True once a file whose name holds `part` was created in the directory that
// `watch` (an inotify descriptor) watches, waiting at most `timeoutMs`.
bool waitForCreation(const FileDescriptor& watch, const std::string& part, int timeoutMs)
{
    // The end is fixed once, on a clock that wall-time changes don't move, so events for other
    // files cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The bytes are read as inotify_event records, hence the alignment. A read fails when the
    // buffer cannot take the next record, which on Linux may need 16 bytes of header plus 256 for
    // the longest name; 8192 holds many of those.
    alignas(struct inotify_event) char buffer[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd ready = {watch.get(), POLLIN, 0};
        // The remaining time is tested before poll because a negative timeout would make poll wait
        // without limit. A poll error, such as an interruption by a signal, also ends the wait as
        // "not seen".
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        // One read may return several records. If it fails, count is -1, the inner loop is skipped
        // and the outer one polls again with the time that is left.
        const ssize_t count = ::read(watch.get(), buffer, sizeof buffer);
        for (ssize_t offset = 0; offset < count;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            // len is the size of the name field including its null padding, and 0 when the record
            // carries no name. Building a string from the pointer stops at the first null, so the
            // padding stays out of the search.
            if (event->len > 0 && std::string(event->name).find(part) != std::string::npos) {
                return true;
            }
            // Records vary in length: the next one starts after the fixed header plus this
            // record's padded name field.
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

// GoogleTest builds a new fixture object per test, so a test may rewrite, move or delete the
// inputs without affecting another.
class PackReleaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mJar = mDir.file("in/launcher.jar");
        // The directory has to exist before Python opens the jar for writing.
        fs::create_directories(mDir.file("in"));
        // The jar needs the main class entry, since a release is refused when the jar lacks it.
        pythonZip(mJar, {"META-INF/MANIFEST.MF", mainEntry});
        // libjli.dylib and modules are files a runtime is refused without. Their content is plain
        // text here, and releases still succeed with it.
        mDir.write("in/runtime/lib/jli/libjli.dylib", "jvm library");
        mDir.write("in/runtime/lib/modules", "class library");
        mDir.write("in/runtime/bin/java", "java program");
        // JAVA_VERSION agrees with the --runtime-version in arguments(), so tests that leave that
        // option out expect the same version. MODULES is what the jar's needs are compared with; a
        // runtime without that line is refused.
        mDir.write("in/runtime/release", "IMPLEMENTOR=\"test\"\nJAVA_VERSION=\"17.0.9+9\"\nMODULES=\"java.base\"\n");
        mDir.write("in/Larkspire.app/Contents/MacOS/launcher", "native launcher");
        mDir.write("in/Larkspire.app/Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater", "updater");
    }

    // A complete command line that succeeds as it stands. From index 2 on, options and values
    // alternate, which is what lets with() and without() remove an option as a pair. The runtime
    // is given by --runtime and is not inside the bundle, so a release made from this has no
    // runtime in its native package.
    std::vector<std::string> arguments() const
    {
        // The base URL ends in a slash here and lacks one in other tests; the URLs in the manifest
        // are expected to have a single slash before the file name in both cases.
        return {pack,        "release",          "--jar",          mJar,
                "--runtime", mDir.file("in/runtime"), "--runtime-version", "17.0.9+9",
                "--bundle",  mDir.file("in/Larkspire.app"), "--base-url", "https://updates.example/lk/",
                "--out",     mDir.file("out")};
    }

    // The arguments (`args`, else the usual ones) with `option` set to `value`,
    // or removed when `value` is empty; a value starting with "in/" names the
    // test's own inputs.
    std::vector<std::string> with(const std::string& option, const std::string& value,
                                  std::vector<std::string> args = {}) const
    {
        if (args.empty()) {
            args = arguments();
        }
        // The first element equal to `option` is taken. For with("--runtime", "in/nojvm") that is
        // index 4, so element 5 becomes the full path of in/nojvm and the rest stays as it was.
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == option) {
                if (value.empty()) {
                    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
                } else {
                    // rfind with position 0 is a "starts with" test. Values such as "../x", an
                    // absolute path, or a plain "in" without the slash are passed on unchanged.
                    args[i + 1] = value.rfind("in/", 0) == 0 ? mDir.file(value) : value;
                }
                return args;
            }
        }
        // An option the list does not have yet, such as --serial, is appended with its value.
        args.push_back(option);
        args.push_back(value.rfind("in/", 0) == 0 ? mDir.file(value) : value);
        return args;
    }

    // Removes an option and its value from a list already changed by with(). Unlike with() and an
    // empty value, it leaves the list alone when the option is absent.
    static std::vector<std::string> without(const std::string& option, std::vector<std::string> args)
    {
        const auto found = std::find(args.begin(), args.end(), option);
        if (found != args.end()) {
            args.erase(found, found + 2);
        }
        return args;
    }

    // Adds one bare argument: a flag that takes no value, such as --runtime-archive, or an option
    // left without the value it needs.
    static std::vector<std::string> plus(std::vector<std::string> args, const std::string& argument)
    {
        args.push_back(argument);
        return args;
    }

    // Reads the file again on each call, so a test that later releases into the same directory
    // must keep its own copy of the earlier manifest.
    Json::Value manifest() const { return readManifest(mDir.file("out/launcher.json")); }

    TempDir mDir;
    std::string mJar;
};

// File names embed the SHA-1 of the file's own bytes. For a written file the test finds the name
// through the manifest's URL, then hashes and measures that file, so name, URL, digest and size
// have to agree with one another.
TEST_F(PackReleaseTest, WritesContentAddressedFilesAndManifestWithEveryUrlSizeAndDigest)
{
    std::vector<std::string> args = arguments();
    args.push_back("--runtime-archive");
    const ChildResult result = run(args);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    // The local variable hides the member function from its own declaration on, so the call has to
    // go through `this`.
    const Json::Value manifest = this->manifest();

    const std::string base = "https://updates.example/lk/";
    const std::string jarName = fileNameOf(manifest["java"]["lzma"]["url"].asString());
    const std::string jarPath = mDir.file("out/" + jarName);
    // Two digests describe the jar: java.sha1 is that of the jar as given, java.lzma.sha1 that of
    // the compressed file to download. The Python round trip below ties the two together.
    EXPECT_EQ(manifest["java"]["sha1"].asString(), File(mJar).getSHA1());
    EXPECT_EQ(jarName, "launcher-" + File(jarPath).getSHA1() + ".jar.lzma");
    EXPECT_EQ(manifest["java"]["lzma"]["url"].asString(), base + jarName);
    EXPECT_EQ(manifest["java"]["lzma"]["sha1"].asString(), File(jarPath).getSHA1());
    ASSERT_TRUE(manifest["java"]["lzma"]["size"].isUInt64());
    EXPECT_EQ(manifest["java"]["lzma"]["size"].asUInt64(), bytesOf(jarPath));
    EXPECT_EQ(pythonUnlzma(jarPath, mDir.file("check.jar")), TempDir::read(mJar));

    const Json::Value& osx = manifest["osx"];
    const std::string nativeName = fileNameOf(osx["applink"].asString());
    const std::string nativePath = mDir.file("out/" + nativeName);
    EXPECT_EQ(nativeName, "native-" + File(nativePath).getSHA1() + ".zip");
    // apphash is the digest of the launcher executable inside the bundle, while downloadhash is
    // that of the whole package.
    EXPECT_EQ(osx["apphash"].asString(), File(mDir.file("in/Larkspire.app/Contents/MacOS/launcher")).getSHA1());
    EXPECT_EQ(osx["applink"].asString(), base + nativeName);
    EXPECT_EQ(osx["downloadhash"].asString(), File(nativePath).getSHA1());
    ASSERT_TRUE(osx["appsize"].isUInt64());
    EXPECT_EQ(osx["appsize"].asUInt64(), bytesOf(nativePath));
    // Paths start at Contents/, without the bundle's own directory. A directory comes before what
    // it holds, and siblings are in name order, so "Larkspire Updater.app" precedes "MacOS".
    EXPECT_EQ(unzipList(nativePath),
              "Contents/\nContents/Larkspire Updater.app/\nContents/Larkspire Updater.app/Contents/\n"
              "Contents/Larkspire Updater.app/Contents/MacOS/\n"
              "Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater\nContents/MacOS/\n"
              "Contents/MacOS/launcher\n");

    const Json::Value& index = osx["index"];
    const std::string indexName = fileNameOf(index["url"].asString());
    const std::string indexPath = mDir.file("out/" + indexName);
    EXPECT_EQ(indexName, "index-" + File(indexPath).getSHA1() + ".json");
    EXPECT_EQ(index["url"].asString(), base + indexName);
    // getMemberNames returns the keys sorted, so the expected list is alphabetical. The exact
    // match also means the index has no sha1 key, although its file name carries the SHA-1.
    EXPECT_EQ(index.getMemberNames(), (std::vector<std::string>{"sha256", "size", "url"}));
    ASSERT_TRUE(index["size"].isUInt64());
    EXPECT_EQ(index["size"].asUInt64(), bytesOf(indexPath));
    // A SHA-256 digest is 256 bits, or 64 hex digits; the cut drops the newline that print adds.
    EXPECT_EQ(index["sha256"].asString(),
              run({"python3", "-c", "import hashlib, sys; print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())",
                   indexPath})
                  .output.substr(0, 64));
    // The script takes the index first and the package second. On a mismatch its output lists the
    // entries that differ, which then shows in the failure message.
    EXPECT_EQ(run({"python3", "-c", kIndexCheck, indexPath, nativePath}).output, "ok\n");

    const Json::Value& jre = osx["64"]["jre"];
    const std::string runtimeName = fileNameOf(jre["url"].asString());
    const std::string runtimePath = mDir.file("out/" + runtimeName);
    EXPECT_EQ(jre["version"].asString(), "17.0.9+9");
    EXPECT_EQ(runtimeName, "runtime-17.0.9+9-" + File(runtimePath).getSHA1() + ".zip.lzma");
    EXPECT_EQ(jre["sha1"].asString(), File(runtimePath).getSHA1());
    ASSERT_TRUE(jre["size"].isUInt64());
    EXPECT_EQ(jre["size"].asUInt64(), bytesOf(runtimePath));
    // The archive is a ZIP inside an .lzma stream, so it is unpacked to disk before unzip can list
    // it.
    pythonUnlzma(runtimePath, mDir.file("runtime.zip"));
    EXPECT_EQ(unzipList(mDir.file("runtime.zip")),
              "bin/\nbin/java\nlib/\nlib/jli/\nlib/jli/libjli.dylib\nlib/modules\nrelease\n");

    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(mDir.file("out"))) {
        left.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    // The expected names must be written in sorted order too: "launcher-..." precedes
    // "launcher.json" because '-' is 45 and '.' is 46. Comparing the full list catches an extra
    // file as well as a missing one.
    EXPECT_EQ(left, (std::vector<std::string>{indexName, jarName, "launcher.json", nativeName, runtimeName}))
        << "no staging file stays behind";
}

// A release stopped by a signal while it writes ends by that signal and leaves
// none of its unfinished files in --out.
TEST_F(PackReleaseTest, AnInterruptedReleaseLeavesNoPartialFiles)
{
    // Random bytes compress slowly enough to be caught in the act.
    const std::string mainClass = mDir.write("in/Main.class", FixtureTools::classFile("net/larkspire/launcher/Main"));
    // Replaces the fixture's jar. It keeps a real main class so that the release gets past the
    // input checks and starts writing, and adds 32 << 20 bytes, which is 32 MiB, of random data.
    ASSERT_EQ(run({"python3", "-c",
                   "import os, sys, zipfile\n"
                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                   "    z.write(sys.argv[2], 'net/larkspire/launcher/Main.class')\n"
                   "    z.writestr('blob', os.urandom(32 << 20))\n",
                   mJar, mainClass})
                  .exitStatus,
              0);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // Copied into a string because the text strsignal returns may be overwritten by a later
        // call.
        const std::string name = strsignal(signal);
        fs::remove_all(mDir.file("out"));
        // The directory is made here, not left to the release, because a watch can only be put on
        // a directory that exists. Emptying it first keeps one signal's leftovers out of the next
        // signal's checks.
        fs::create_directories(mDir.file("out"));
        const FileDescriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        ASSERT_TRUE(watch.isOpen());
        // The watch must be in place before the release starts, or the creation of its first file
        // could be missed and the wait would run to its limit.
        ASSERT_GE(::inotify_add_watch(watch.get(), mDir.file("out").c_str(), IN_CREATE), 0);

        BackgroundProcess release(arguments(), {});
        ASSERT_TRUE(release.started()) << release.failure();
        // Seeing the temporary file appear is the cue that writing has begun; a signal sent
        // earlier would not test the cleanup.
        ASSERT_TRUE(waitForCreation(watch, ".partial-", 60000)) << name;
        ASSERT_EQ(::kill(release.pid(), signal), 0) << name;
        ASSERT_TRUE(release.waitForExit(60000)) << name;
        // With the usual Linux numbers this is 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
        EXPECT_EQ(release.exitStatus(), 128 + signal) << name;
        EXPECT_EQ(namesWith(mDir.file("out"), ".partial-"), std::vector<std::string>()) << name;
        EXPECT_FALSE(File(mDir.file("out/launcher.json")).exist()) << name;
    }
}

// The runtime travels in the native package: without --runtime-archive there
// is no runtime file, and the version comes from the runtime's release file.
TEST_F(PackReleaseTest, TakesTheBundlesRuntimeAndItsVersionAndWritesNoRuntimeArchiveUnlessAsked)
{
    fs::create_directories(mDir.file("in/Larkspire.app/Contents/runtime/jre-x64"));
    // Moved, not copied, so the bundle holds the sole runtime. The parent directory is created
    // first because rename does not make it.
    fs::rename(mDir.file("in/runtime"), mDir.file("in/Larkspire.app/Contents/runtime/jre-x64/17.0.9+9"));
    const ChildResult result = run({pack, "release", "--jar", mJar, "--bundle", mDir.file("in/Larkspire.app"),
                                    "--base-url", "https://updates.example/lk", "--out", mDir.file("out")});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const Json::Value manifest = this->manifest();
    // The whole object is compared, so a url, size or sha1 beside the version would fail the test:
    // without an archive there is no download to describe.
    Json::Value versionOnly(Json::objectValue);
    versionOnly["version"] = "17.0.9+9";
    EXPECT_EQ(manifest["osx"]["64"]["jre"], versionOnly);
    int files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(mDir.file("out"))) {
        EXPECT_EQ(entry.path().filename().string().rfind("runtime", 0), std::string::npos) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 4); // the jar, the native package, its index, the manifest
    const std::string nativePath = mDir.file("out/" + fileNameOf(manifest["osx"]["applink"].asString()));
    // The path runs down to a file of the runtime and ends with the listing's newline, so a longer
    // name that merely starts the same does not match.
    EXPECT_NE(unzipList(nativePath).find("Contents/runtime/jre-x64/17.0.9+9/lib/modules\n"), std::string::npos);
}

// Cases start from a good command line and spoil one thing. Status 2 goes with faults in the
// command line itself, status 1 with inputs that turn out unusable once they are looked at.
TEST_F(PackReleaseTest, RefusesBadInputWithOneLineAndNoManifest)
{
    mDir.write("in/Main.java", "package net.larkspire.launcher; public class Main {}");
    pythonZip(mDir.file("in/other.jar"), {"net/larkspire/launcher/Other.class"});
    // The runtimes below lack one requirement apiece, in the order modules library, JVM library,
    // version and module list, so that the message can be tied to its cause.
    mDir.write("in/nomodules/lib/jli/libjli.dylib", "jvm library");
    mDir.write("in/nojvm/lib/modules", "class library");
    mDir.write("in/noversion/lib/jli/libjli.dylib", "jvm library");
    mDir.write("in/noversion/lib/modules", "class library");
    mDir.write("in/nomoduleline/lib/jli/libjli.dylib", "jvm library");
    mDir.write("in/nomoduleline/lib/modules", "class library");
    // The version is there and the MODULES line is not, so a refusal has to come from the module
    // check.
    mDir.write("in/nomoduleline/release", "JAVA_VERSION=\"17\"\n");
    mDir.write("in/jdk/bin/java", "no jdeps beside it");
    // An empty value makes with() drop the option, which is how "missing option" is built. "option
    // without value" ends the list with a second --out and nothing after it. "previous with a
    // bundle" conflicts because arguments() already passes --bundle.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {"missing option", with("--base-url", ""), 2, "missing --base-url"},
        {"unknown option", with("--frobnicate", "1"), 2, "unknown option --frobnicate"},
        {"option without value", plus(arguments(), "--out"), 2, "--out needs a value"},
        {"base URL without scheme", with("--base-url", "updates.example/lk"), 2, "https://"},
        {"main class that is no class name", with("--main-class", "../x"), 2, "Java class name"},
        {"previous with a bundle", with("--previous", "in"), 2, "does not go with --previous"},
        {"version that climbs out", with("--runtime-version", ".."), 1, "plain directory name"},
        {"version with a slash", with("--runtime-version", "a/b"), 1, "plain directory name"},
        {"not a bundle", with("--bundle", "in/runtime"), 1, "Contents/MacOS/launcher is missing"},
        {"jar that is a .java file", with("--jar", "in/Main.java"), 1, "not a ZIP archive"},
        {"jar without the main class", with("--jar", "in/other.jar"), 1,
         "lacks the main class net.larkspire.launcher.Main"},
        {"jar without the class --main-class names", with("--main-class", "com.example.Start"), 1,
         "lacks the main class com.example.Start"},
        {"runtime without lib/modules", with("--runtime", "in/nomodules"), 1, "lib/modules is missing"},
        {"runtime without the JVM library", with("--runtime", "in/nojvm"), 1, "lib/jli/libjli.dylib is missing"},
        {"runtime without a version", without("--runtime-version", with("--runtime", "in/noversion")), 1,
         "names no JAVA_VERSION"},
        {"bundle without a runtime and no --runtime", with("--runtime", ""), 1, "give --runtime"},
        // The module check cannot be made: no release is made either.
        {"runtime whose release file names no modules", with("--runtime", "in/nomoduleline"), 1,
         "the release file of " + mDir.file("in/nomoduleline") + " has no MODULES line"},
        {"JDK without jdeps", with("--jdk", "in/jdk"), 1, mDir.file("in/jdk") + "/bin/jdeps is missing"},
        {"jar jdeps finds no class in", with("--jar", "in/Main.java"), 1, "not a ZIP archive"},
    };
    for (const auto& c : cases) {
        const ChildResult result = run(c.arguments);
        EXPECT_EQ(result.exitStatus, c.status) << c.name << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ": " << result.output;
        // Exactly one newline means one line of output: no usage text and no progress before the
        // refusal.
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << c.name << ": " << result.output;
        EXPECT_FALSE(File(mDir.file("out/launcher.json")).exist()) << c.name;
    }
}

// The bundle's Info.plist names the main class the jar must hold, in either
// form; a value of another type counts as none, so the default applies.
TEST_F(PackReleaseTest, ChecksTheJarForTheMainClassTheBundlesInfoPlistNames)
{
    // This jar lacks the default main class, so it passes only if the name is taken from
    // Info.plist.
    pythonZip(mDir.file("in/custom.jar"), {"com/example/Start.class"});
    // `value` is pasted into the script as source: the inner quotes make the first two a plist
    // string, and 42 becomes a plist integer.
    const struct {
        const char* name;
        std::string value; // a Python expression
        std::string format;
        int status;
    } cases[] = {
        {"XML", "'com.example.Start'", "FMT_XML", 0},
        {"binary", "'com.example.Start'", "FMT_BINARY", 0},
        {"wrong type, so the default", "42", "FMT_BINARY", 1},
    };
    for (const auto& c : cases) {
        fs::remove_all(mDir.file("out"));
        ASSERT_EQ(run({"python3", "-c",
                       "import plistlib, sys\n"
                       "plistlib.dump({'CFBundleExecutable': 'launcher', 'LKMainClass': " + c.value + "},"
                       " open(sys.argv[1], 'wb'), fmt=plistlib." + c.format + ")\n",
                       mDir.file("in/Larkspire.app/Contents/Info.plist")})
                      .exitStatus,
                  0);
        // --main-class is not given, which leaves the plist as the one place that can name another
        // class.
        const ChildResult result = run(with("--jar", "in/custom.jar"));
        EXPECT_EQ(result.exitStatus, c.status) << c.name << ": " << result.output;
        if (c.status != 0) {
            // The message naming the default class shows that the integer was passed over, not
            // that the plist was rejected.
            EXPECT_NE(result.output.find("lacks the main class net.larkspire.launcher.Main"), std::string::npos)
                << c.name << ": " << result.output;
        }
    }
}

// A jar-only release takes everything else from the previous one, checked
// against its manifest, and copies those files when it goes elsewhere.
TEST_F(PackReleaseTest, PreviousMakesAJarOnlyReleaseFromTheLastOne)
{
    // Serials rise over the test, 1000, then 2000 in place, then 3000 built on that one.
    std::vector<std::string> first = with("--serial", "1000");
    // The fixture's bundle has no runtime, so the archive is what carries it on; a previous
    // release with neither is refused.
    first.push_back("--runtime-archive");
    ASSERT_EQ(run(first).exitStatus, 0);
    // Kept now because the in-place case overwrites out/launcher.json.
    const Json::Value before = manifest();
    // The added class makes this jar's bytes, and so its digest, differ from the first jar's.
    pythonZip(mDir.file("in/new.jar"), {mainEntry, "net/larkspire/launcher/Added.class"});

    // The order counts: the second case takes as its previous release what the first one left in
    // "out". `before` still serves for both, since the carried-over files do not change.
    const struct {
        const char* name;
        std::string out;
        std::string baseUrl;
        std::string serial;
    } cases[] = {
        {"in place", "out", "", "2000"},
        {"elsewhere, on another host", "next", "https://cdn.example/game", "3000"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {pack, "release", "--jar", mDir.file("in/new.jar"), "--previous",
                                         mDir.file("out"), "--out", mDir.file(c.out), "--serial", c.serial};
        // Without --base-url the release is expected to keep the URL base of the previous
        // manifest.
        if (!c.baseUrl.empty()) {
            args.insert(args.end(), {"--base-url", c.baseUrl});
        }
        const ChildResult result = run(args);
        ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.output;
        const Json::Value after = readManifest(mDir.file(c.out + "/launcher.json"));
        const std::string base = c.baseUrl.empty() ? "https://updates.example/lk" : c.baseUrl;
        EXPECT_EQ(after["java"]["sha1"].asString(), File(mDir.file("in/new.jar")).getSHA1()) << c.name;
        // Just the start of the URL is compared, because the rest holds the new jar's digest.
        EXPECT_EQ(after["java"]["lzma"]["url"].asString().rfind(base + "/launcher-", 0), 0u) << c.name;
        // These values describe the package's content and don't depend on where it is hosted. The
        // URLs are checked separately, as the second case moves them to another host.
        for (const char* key : {"apphash", "appsize", "downloadhash"}) {
            EXPECT_EQ(after["osx"][key], before["osx"][key]) << c.name << " " << key;
        }
        const std::string indexName = fileNameOf(before["osx"]["index"]["url"].asString());
        EXPECT_EQ(after["osx"]["index"]["url"].asString(), base + "/" + indexName) << c.name;
        for (const char* key : {"size", "sha256"}) {
            EXPECT_EQ(after["osx"]["index"][key], before["osx"]["index"][key]) << c.name << " " << key;
        }
        // This bites in the second case, where the index must have been copied into "next" byte
        // for byte.
        EXPECT_EQ(TempDir::read(mDir.file(c.out + "/" + indexName)), TempDir::read(mDir.file("out/" + indexName)))
            << c.name;
        const std::string nativeName = fileNameOf(before["osx"]["applink"].asString());
        const std::string runtimeName = fileNameOf(before["osx"]["64"]["jre"]["url"].asString());
        EXPECT_EQ(after["osx"]["applink"].asString(), base + "/" + nativeName) << c.name;
        EXPECT_EQ(after["osx"]["64"]["jre"]["url"].asString(), base + "/" + runtimeName) << c.name;
        // The copied files are hashed anew and compared with the first manifest, so a copy cut
        // short would show even if the new manifest looked right.
        EXPECT_EQ(File(mDir.file(c.out + "/" + nativeName)).getSHA1(), before["osx"]["downloadhash"].asString());
        EXPECT_EQ(File(mDir.file(c.out + "/" + runtimeName)).getSHA1(), before["osx"]["64"]["jre"]["sha1"].asString());
        EXPECT_TRUE(File(mDir.file(c.out + "/" + fileNameOf(after["java"]["lzma"]["url"].asString()))).isFile());
    }
}

// The next jar of a branded bundle must hold the bundle's main class: the one
// the native package's Info.plist names, which is what the players run.
TEST_F(PackReleaseTest, PreviousChecksTheJarForTheMainClassOfThePreviousNativePackage)
{
    // Written before the first release so that the plist travels inside its native package, where
    // the later runs have to find it.
    ASSERT_EQ(run({"python3", "-c",
                   "import plistlib, sys\n"
                   "plistlib.dump({'CFBundleName': 'Heroes', 'LKMainClass': 'com.example.Start'},"
                   " open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)\n",
                   mDir.file("in/Larkspire.app/Contents/Info.plist")})
                  .exitStatus,
              0);
    pythonZip(mDir.file("in/heroes.jar"), {"com/example/Start.class"});
    ASSERT_EQ(run(plus(with("--serial", "1000", with("--jar", "in/heroes.jar")), "--runtime-archive")).exitStatus, 0);
    pythonZip(mDir.file("in/heroes-2.jar"), {"com/example/Start.class", "com/example/Added.class"});

    // "in/launcher.jar" is the fixture's own jar, which holds just the default class. It is
    // refused in the second case and accepted in the third, where --main-class overrides the name
    // from the package.
    const struct {
        const char* name;
        std::string jar;
        std::vector<std::string> extra;
        int status;
        std::string message;
    } cases[] = {
        {"the bundle's class", "in/heroes-2.jar", {}, 0, ""},
        {"a jar with the default class only", "in/launcher.jar", {}, 1, "lacks the main class com.example.Start"},
        {"--main-class still wins", "in/launcher.jar", {"--main-class", "net.larkspire.launcher.Main"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {pack, "release", "--jar", mDir.file(c.jar), "--previous", mDir.file("out"),
                                         "--out", mDir.file("next")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ChildResult result = run(args);
        EXPECT_EQ(result.exitStatus, c.status) << c.name << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ": " << result.output;
        // The manifest is read for successful cases alone: "next" is not emptied between cases, so
        // after a refusal it still holds the one from the case before.
        if (c.status == 0) {
            EXPECT_EQ(readManifest(mDir.file("next/launcher.json"))["java"]["sha1"].asString(),
                      File(mDir.file(c.jar)).getSHA1())
                << c.name;
        }
    }
}

TEST_F(PackReleaseTest, PreviousRefusesAReleaseWhoseFilesDoNotMatchItsManifest)
{
    ASSERT_EQ(run(arguments()).exitStatus, 0);
    // The names are taken while the release is intact; the damage below changes and finally
    // removes the files they come from.
    const std::string nativeName = fileNameOf(manifest()["osx"]["applink"].asString());
    const std::string indexName = fileNameOf(manifest()["osx"]["index"]["url"].asString());
    // Damage piles up: nothing is restored between cases, so a later case runs on files that
    // earlier ones altered, and its message has to appear in spite of them. Reordering the rows
    // changes what they test; the manifest goes last because the other cases need it.
    const struct {
        const char* name;
        std::function<void()> damage;
        std::string message;
    } cases[] = {
        // The runtime went with --runtime, so players got none from this release.
        {"no runtime the players got", [] {}, "neither in its native package nor as a runtime archive"},
        // Its size and digest in the manifest follow it: only the package it names differs.
        {"index of another package",
         [&] {
             ASSERT_EQ(run({"python3", "-c", kIndexOfAnotherPackage, mDir.file("out/" + indexName),
                            mDir.file("out/launcher.json")})
                           .exitStatus,
                       0);
         },
         "does not index"},
        {"index changed", [&] { mDir.write("out/" + indexName, "{}"); }, "does not match the previous manifest"},
        {"native package changed", [&] { mDir.write("out/" + nativeName, "other bytes"); },
         "does not match the previous manifest"},
        {"native package gone", [&] { fs::remove(mDir.file("out/" + nativeName)); }, "lacks " + nativeName},
        {"no manifest", [&] { fs::remove(mDir.file("out/launcher.json")); }, "is no release manifest"},
    };
    for (const auto& c : cases) {
        c.damage();
        // The output goes to a separate directory, so the previous release changes through the
        // damage steps and not through the runs.
        const ChildResult result = run({pack, "release", "--jar", mJar, "--previous", mDir.file("out"), "--out",
                                        mDir.file("next")});
        EXPECT_EQ(result.exitStatus, 1) << c.name << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ": " << result.output;
        EXPECT_FALSE(File(mDir.file("next/launcher.json")).exist()) << c.name;
    }
}

// A release made before the index had none: the next one names none either.
TEST_F(PackReleaseTest, PreviousWithoutAnIndexNamesNone)
{
    // With the runtime the players get, and a serial the next release's default is above.
    ASSERT_EQ(run(plus(with("--serial", "1000"), "--runtime-archive")).exitStatus, 0);
    // Only the manifest's entry is removed. The index file itself stays in "out", so the last
    // check below also shows that an index the manifest does not name is not copied.
    ASSERT_EQ(run({"python3", "-c",
                   "import json, sys\n"
                   "m = json.load(open(sys.argv[1])); del m['osx']['index']; json.dump(m, open(sys.argv[1], 'w'))\n",
                   mDir.file("out/launcher.json")})
                  .exitStatus,
              0);
    const ChildResult result =
        run({pack, "release", "--jar", mJar, "--previous", mDir.file("out"), "--out", mDir.file("next")});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const Json::Value after = readManifest(mDir.file("next/launcher.json"));
    EXPECT_TRUE(after["osx"]["applink"].isString());
    EXPECT_FALSE(after["osx"].isMember("index"));
    EXPECT_TRUE(namesWith(mDir.file("next"), "index-").empty());
}

} // namespace

namespace {

// Players start the jar with the runtime they have: a jar that needs a module
// the runtime lacks dies with NoClassDefFoundError on every machine, so no
// such release is made. The runtime is the bundle's (or --runtime), and for a
// jar-only release the one the previous release ships, in its native package
// or as its runtime archive.
TEST_F(PackReleaseTest, RefusesAJarThatNeedsAModuleThePlayersRuntimeLacks)
{
    // The refusal is tested with real Java inputs: one jar that calls into java.sql, one that gets
    // by with java.base, and a runtime linked without java.sql.
    const std::string linked = JavaFixture::runtimeHome(); // jlink'd with java.base alone
    const std::string plainJar = JavaFixture::jar(TestJar::Recorder);
    const std::string sqlJar = JavaFixture::jarFromSource("package net.larkspire.launcher;\n"
                                                          "public class Main {\n"
                                                          "    public static void main(String[] args) throws Exception {\n"
                                                          "        java.sql.DriverManager.getDrivers();\n"
                                                          "    }\n"
                                                          "}\n");
    // An empty path must stop the test here, because with() would take it as a request to remove
    // the option.
    ASSERT_FALSE(linked.empty());
    ASSERT_FALSE(plainJar.empty());
    ASSERT_FALSE(sqlJar.empty());
    // The libraries are plain text, yet the case using this runtime is expected to succeed: the
    // module list in its release file is what the jar's needs are held against.
    mDir.write("in/sql-runtime/lib/jli/libjli.dylib", "jvm library");
    mDir.write("in/sql-runtime/lib/modules", "class library");
    mDir.write("in/sql-runtime/release", "JAVA_VERSION=\"17\"\nMODULES=\"java.base java.logging java.sql\"\n");
    // The text after the command's prefix, compared in full, including the advice at the end that
    // names the jar's path.
    const std::string refusal =
        "the jar needs java.sql, which the runtime lacks; rebuild the bundle with --add-modules (adding java.sql) "
        "or --jar " + sqlJar;

    // The first two cases share the runtime and differ in the jar; the first and third share the
    // jar and differ in the runtime. So neither input alone explains the refusal.
    const struct {
        const char* name;
        std::string jar;
        std::string runtime;
        int status;
    } bundled[] = {
        {"java.sql against a jlink runtime of java.base", sqlJar, linked, 1},
        {"java.base alone against the same runtime", plainJar, linked, 0},
        {"java.sql against a runtime that lists it", sqlJar, mDir.file("in/sql-runtime"), 0},
    };
    for (const auto& c : bundled) {
        fs::remove_all(mDir.file("out"));
        // --runtime-version is dropped because these runtimes are not the fixture's 17.0.9+9; the
        // version then comes from their own release files. The paths are absolute, so with()
        // passes them on unchanged.
        std::vector<std::string> args = with("--runtime-version", "", with("--runtime", c.runtime, with("--jar", c.jar)));
        const ChildResult result = run(args);
        EXPECT_EQ(result.exitStatus, c.status) << c.name << ": " << result.output;
        if (c.status != 0) {
            // The jar may have been examined after progress lines were printed, so the last line
            // is compared, and in full.
            EXPECT_EQ(lastLine(result.output), "larkspire-pack release: " + refusal) << c.name;
            // "out" was removed before the run, so its absence shows that the refusal came before
            // even the directory was made.
            EXPECT_FALSE(fs::exists(mDir.file("out"))) << c.name << ": nothing is written";
        }
    }

    // The previous release's runtime: in its native package, or as its runtime archive only.
    fs::create_directories(mDir.file("in/Larkspire.app/Contents/runtime/jre-x64"));
    // Copied, not moved, since the second release below still needs in/runtime for its --runtime
    // option.
    fs::copy(mDir.file("in/runtime"), mDir.file("in/Larkspire.app/Contents/runtime/jre-x64/17.0.9+9"),
             fs::copy_options::recursive);
    ASSERT_EQ(run({pack, "release", "--jar", mJar, "--bundle", mDir.file("in/Larkspire.app"), "--base-url",
                   "https://updates.example/lk", "--out", mDir.file("packaged"), "--serial", "1000"})
                  .exitStatus,
              0);
    // With the runtime gone from the bundle, the next native package holds none, and the archive
    // is left as the one place to learn the modules from.
    fs::remove_all(mDir.file("in/Larkspire.app/Contents/runtime"));
    ASSERT_EQ(run(plus(with("--serial", "1000", with("--out", mDir.file("archived"))), "--runtime-archive")).exitStatus,
              0);
    for (const std::string previous : {"packaged", "archived"}) {
        // The number paired with a jar is the exit status it should get, the same for both
        // previous releases: their runtime lists java.base alone.
        for (const auto& jar : {std::make_pair(sqlJar, 1), std::make_pair(plainJar, 0)}) {
            // Cleared for each run, so that a refused one can be shown to create nothing there.
            fs::remove_all(mDir.file("next"));
            const ChildResult result = run({pack, "release", "--jar", jar.first, "--previous", mDir.file(previous),
                                            "--out", mDir.file("next")});
            EXPECT_EQ(result.exitStatus, jar.second) << previous << " " << jar.first << ": " << result.output;
            if (jar.second != 0) {
                EXPECT_EQ(lastLine(result.output), "larkspire-pack release: " + refusal) << previous;
                EXPECT_FALSE(fs::exists(mDir.file("next"))) << previous << ": nothing is written";
            }
        }
    }
}

} // namespace
