#include "BundleFixture.h"

#include <filesystem>

#include "archive/SHA1.h"
#include "file/File.h"
#include "support/BuildCache.h"
#include "support/ChildProcess.h"
#include "support/JavaFixture.h"

namespace fs = std::filesystem;

namespace {

const std::string binaryDir = LARKSPIRE_BINARY_DIR;

std::string onlySubdirectory(const std::string& directory)
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
        if (entry.is_directory()) {
            return entry.path().filename().string();
        }
    }
    return std::string();
}

// A new build of any input makes a new release.
std::string cacheKey(const std::string& jar)
{
    std::string digests;
    for (const std::string& input : {binaryDir + "/launcher", binaryDir + "/nativeUpdater",
                                     binaryDir + "/larkspire-pack", jar}) {
        digests += File(input).getSHA1();
    }
    return "release-" + sha1(digests).substr(0, 16);
}

InstalledRelease make()
{
    InstalledRelease made;
    const std::string jar = JavaFixture::jar(TestJar::Recorder);
    if (jar.empty()) {
        return made;
    }
    const std::string dir = BuildCache::directory(cacheKey(jar), [&jar](const std::string& staging) {
        const std::string bundle = staging + "/install/Larkspire.app";
        if (!ChildProcess::runTool({"cmake", "--install", binaryDir, "--prefix", staging + "/install"}, 300)) {
            return false;
        }
        const std::string version = onlySubdirectory(bundle + "/Contents/runtime/jre-x64");
        return !version.empty() &&
               ChildProcess::runTool({binaryDir + "/larkspire-pack", "release", "--jar", jar, "--runtime",
                                      bundle + "/Contents/runtime/jre-x64/" + version, "--runtime-version", version,
                                      "--bundle", bundle, "--base-url", BundleFixture::placeholderBase(), "--out",
                                      staging + "/release"},
                                     300);
    });
    if (dir.empty()) {
        return made;
    }
    made.bundle = dir + "/install/Larkspire.app";
    made.releaseDir = dir + "/release";
    made.runtimeVersion = onlySubdirectory(made.bundle + "/Contents/runtime/jre-x64");
    made.jar = jar;
    return made;
}

} // namespace

const InstalledRelease& BundleFixture::release()
{
    static const InstalledRelease made = make();
    return made;
}
