#include "BundleFixture.h"

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "archive/SHA1.h"
#include "file/File.h"
#include "support/BuildCache.h"
#include "support/ChildProcess.h"
#include "support/JavaFixture.h"

namespace fs = std::filesystem;

namespace {

const std::string binaryDir = LARKSPIRE_BINARY_DIR;
// The product's runtime has every module a desktop launcher needs; the
// scenarios' recording jar needs java.base only, and each scenario zips and
// unpacks the runtime, so theirs stays small.
const char* const fixtureModules = "java.base";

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
    std::string digests = fixtureModules;
    for (const std::string& input : {binaryDir + "/launcher", binaryDir + "/nativeUpdater",
                                     binaryDir + "/larkspire-pack", jar}) {
        digests += File(input).getSHA1();
    }
    return "release-" + sha1(digests).substr(0, 16);
}

std::string manifestValue(const std::string& releaseDir, const std::vector<std::string>& keys)
{
    std::ifstream in(releaseDir + "/launcher.json", std::ios::binary);
    Json::Value value;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr)) {
        return std::string();
    }
    for (const std::string& key : keys) {
        value = value.isObject() ? value[key] : Json::Value();
    }
    return value.isString() ? value.asString() : std::string();
}

std::string fileNameOf(const std::string& url)
{
    return url.substr(url.rfind('/') + 1);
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
        ChildOptions install;
        install.timeoutSeconds = 300;
        // What `cmake --install` runs, with the fixture's modules for this run only.
        const ChildResult installed = ChildProcess::run(
            {"cmake", std::string("-DLARKSPIRE_BUNDLE_MODULES=") + fixtureModules,
             "-DCMAKE_INSTALL_PREFIX=" + staging + "/install", "-P", binaryDir + "/cmake_install.cmake"},
            install);
        if (installed.exitStatus != 0) {
            std::cerr << installed.output;
            return false;
        }
        // The runtime and its version come from the bundle, as a publisher's release takes them.
        return ChildProcess::runTool({binaryDir + "/larkspire-pack", "release", "--jar", jar, "--bundle", bundle,
                                      "--base-url", BundleFixture::placeholderBase(), "--out",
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
    made.nativeFile = fileNameOf(manifestValue(made.releaseDir, {"osx", "applink"}));
    made.jarFile = fileNameOf(manifestValue(made.releaseDir, {"java", "lzma", "url"}));
    return made;
}

} // namespace

const InstalledRelease& BundleFixture::release()
{
    static const InstalledRelease made = make();
    return made;
}
