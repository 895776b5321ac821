// JsonParser::parseLauncherConfiguration on arbitrary texts, for each bitness
// and kind, against a reference reading of the same jsoncpp document: objects
// where the manifest has objects, and a string, true/false, null or nothing
// where it has values; anything else reads as absent or empty, and so does a
// runtime version that is no plain directory name. Nothing may throw, and a
// rejected text leaves every value empty.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "FuzzCheck.h"
#include "config/JsonParser.h"
#include "config/LauncherConfiguration.h"
#include "support/SettingsFixture.h"

namespace {

struct Values {
    std::string mLauncherHash, mLauncherUrl, mLauncherLzmaHash, mAppHash, mAppLink, mDownloadHash, mRuntimeVersion,
        mRuntimeUrl, mRuntimeHash;

    static Values of(const LauncherConfiguration& c)
    {
        return {c.mLauncherHash, c.mLauncherUrl,  c.mLauncherLzmaHash, c.mAppHash,    c.mAppLink,
                c.mDownloadHash, c.mRuntimeVersion, c.mRuntimeUrl,    c.mRuntimeHash};
    }
    std::vector<std::string> list() const
    {
        return {mLauncherHash, mLauncherUrl,   mLauncherLzmaHash, mAppHash,    mAppLink,
                mDownloadHash, mRuntimeVersion, mRuntimeUrl,       mRuntimeHash};
    }
};

// A closed loopback port: building the configuration fetches nothing.
std::string unreachableUrl()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/launcher.json";
}

// One run's parts, built once: the configuration's constructor is the only way to get one.
struct Run {
    SettingsFixture parts{{SettingsFixture::Layout::InRoot, "nativelog.txt", false}};
    RecordingPlatform& platform = parts.mPlatform;
    std::unique_ptr<Settings>& settings = parts.mSettings;
    RunDecisions& decisions = parts.mDecisions;
    std::unique_ptr<LauncherConfiguration> configuration;

    Run()
    {
        parts.build({"launcher", "--workDir", parts.mDir.file("work")});
        settings->mManifestUrl = unreachableUrl();
        configuration = std::make_unique<LauncherConfiguration>(&platform, *settings, decisions, parts.mLog);
    }
};

// The text of a value where the manifest has one; "" for null and for a mistyped value.
std::string text(const Json::Value& object, const char* key, const std::string& absent = "")
{
    if (!object.isObject() || !object.isMember(key)) {
        return absent;
    }
    const Json::Value& v = object[key];
    return v.isString() ? v.asString() : v.isBool() ? (v.asBool() ? "true" : "false") : "";
}

// The version names the runtime's directory: ".", ".." and anything with a
// separator or a NUL in it read as no version at all.
std::string directoryName(const std::string& version)
{
    const bool plain = version != "." && version != ".." && version.find('/') == std::string::npos &&
                       version.find('\\') == std::string::npos && version.find('\0') == std::string::npos;
    return plain ? version : "";
}

Json::Value object(const Json::Value& parent, const char* key)
{
    if (!parent.isObject() || !parent.isMember(key) || !parent[key].isObject()) {
        return Json::Value();
    }
    return parent[key];
}

// A byte size: a whole number from 0 to 2^64-1, else 0 (unknown).
uint64_t byteSize(const Json::Value& parent, const char* key)
{
    if (!parent.isObject() || !parent.isMember(key)) {
        return 0;
    }
    const Json::Value& value = parent[key];
    if (value.isUInt64()) {
        return value.asUInt64();
    }
    return 0;
}

// The launcher's, the native package's and the runtime's size, in that order.
std::vector<uint64_t> referenceSizes(const Json::Value& document, bool is64Bit, bool useJdk)
{
    const Json::Value osx = object(document, "osx");
    const Json::Value kind = object(object(osx, is64Bit ? "64" : "32"), useJdk ? "jdk" : "jre");
    return {byteSize(object(object(document, "java"), "lzma"), "size"), byteSize(osx, "appsize"),
            byteSize(kind, "size")};
}

Values reference(const Json::Value& document, bool is64Bit, bool useJdk)
{
    Values v;
    const Json::Value java = object(document, "java");
    v.mLauncherHash = text(java, "sha1");
    const Json::Value lzma = object(java, "lzma");
    v.mLauncherLzmaHash = text(lzma, "sha1");
    v.mLauncherUrl = text(lzma, "url");
    const Json::Value osx = object(document, "osx");
    if (osx.isNull()) {
        return v;
    }
    v.mAppHash = text(osx, "apphash");
    v.mAppLink = text(osx, "applink");
    v.mDownloadHash = text(osx, "downloadhash", v.mAppHash);
    const Json::Value kind = object(object(osx, is64Bit ? "64" : "32"), useJdk ? "jdk" : "jre");
    v.mRuntimeVersion = directoryName(text(kind, "version"));
    v.mRuntimeUrl = text(kind, "url");
    v.mRuntimeHash = text(kind, "sha1");
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Run* run = new Run;
    const std::string manifest(reinterpret_cast<const char*>(data), size);

    Json::Value document;
    bool parsed = false;
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::Reader reader;
        parsed = !manifest.empty() && reader.parse(manifest, document, true) && document.isObject();
#pragma GCC diagnostic pop
    } catch (const std::exception&) {
        parsed = false; // past jsoncpp's nesting limit
    }

    for (const bool is64Bit : {true, false}) {
        for (const bool useJdk : {false, true}) {
            LauncherConfiguration& configuration = *run->configuration;
            for (std::string* value : {&configuration.mAppHash, &configuration.mAppLink, &configuration.mDownloadHash,
                                       &configuration.mRuntimeVersion, &configuration.mRuntimeUrl,
                                       &configuration.mRuntimeHash, &configuration.mLauncherUrl,
                                       &configuration.mLauncherLzmaHash, &configuration.mLauncherHash}) {
                value->clear();
            }
            configuration.mLauncherSize = configuration.mAppSize = configuration.mRuntimeSize = 0;
            run->settings->mIs64Bit = is64Bit;
            run->settings->mUseJdk = useJdk;
            const bool result =
                JsonParser::parseLauncherConfiguration(manifest, configuration, *run->settings, run->platform);
            fuzzCheck(result == parsed, "accepted exactly when jsoncpp reads an object: " + std::to_string(result));
            const std::vector<std::string> actual = Values::of(configuration).list();
            const std::vector<std::string> expected =
                parsed ? reference(document, is64Bit, useJdk).list() : std::vector<std::string>(9);
            for (size_t i = 0; i < actual.size(); ++i) {
                fuzzCheck(actual[i] == expected[i], "value " + std::to_string(i) + " is [" + actual[i] +
                                                        "], expected [" + expected[i] + "]");
            }
            const std::vector<uint64_t> sizes = {configuration.mLauncherSize, configuration.mAppSize,
                                                 configuration.mRuntimeSize};
            const std::vector<uint64_t> expectedSizes =
                parsed ? referenceSizes(document, is64Bit, useJdk) : std::vector<uint64_t>(3);
            for (size_t i = 0; i < sizes.size(); ++i) {
                fuzzCheck(sizes[i] == expectedSizes[i], "size " + std::to_string(i) + " is " +
                                                            std::to_string(sizes[i]) + ", expected " +
                                                            std::to_string(expectedSizes[i]));
            }
        }
    }
    return 0;
}
