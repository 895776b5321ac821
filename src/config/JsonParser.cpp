#include "config/JsonParser.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include <json/reader.h>

#include "config/LauncherConfiguration.h"
#include "config/ManifestSerialRecord.h"
#include "platform/Platform.h"
#include "settings/ManifestKeys.h"
#include "settings/Settings.h"

namespace {

// Where an object is expected, anything else reads as absent (null), so a
// mistyped manifest can never make jsoncpp assert on a member lookup.
Json::Value objectMember(const Json::Value& object, const char* key)
{
    if (!object.isObject()) {
        return Json::Value();
    }
    const Json::Value& value = object[key];
    return value.isObject() ? value : Json::Value();
}

// A string gives its text, true/false their names, an absent key `fallback`;
// null and every other type (number, array, object) give "".
std::string stringMember(const Json::Value& object, const char* key, const std::string& fallback = std::string())
{
    if (!object.isObject() || !object.isMember(key)) {
        return fallback;
    }
    const Json::Value& value = object[key];
    if (value.isString()) {
        return value.asString();
    }
    if (value.isBool()) {
        return value.asBool() ? "true" : "false";
    }
    return std::string();
}

// A byte size: a whole number above 0, else 0 (unknown). jsoncpp also takes
// a real without a fraction (1e3) as a whole number.
uint64_t sizeMember(const Json::Value& object, const char* key)
{
    if (!object.isObject()) {
        return 0;
    }
    const Json::Value& value = object[key];
    return value.isUInt64() ? value.asUInt64() : 0;
}

// The runtime version names a directory below the runtime folder, which the
// installation fills and whose siblings it removes: only a plain name may do
// that. Anything else reads as no version, so the installed runtime stays.
std::string runtimeVersionMember(const Json::Value& object)
{
    const std::string version = stringMember(object, "version");
    const bool plainName = version != "." && version != ".."
        && version.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
    return plainName ? version : std::string();
}

bool parseDocument(const std::string& text, Json::Value& document)
{
    // Json::Reader is deprecated in jsoncpp 1.9, but it is the parser whose
    // behaviour the manifest relies on: comments accepted, no byte-order mark skipped.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
    return reader.parse(text, document, true);
#pragma GCC diagnostic pop
}

// The serial: a whole number from 0 to ManifestSerialRecord::kHighest. Above
// that a JSON reader may round it, and a serial near 2^63 would hold back
// every release after it. A whole number outside the range is told apart from
// no whole number (absent, a fraction, a string), for its own log line.
void readSerial(const Json::Value& document, LauncherConfiguration& configuration)
{
    const Json::Value& value = document["serial"];
    const bool inRange = value.isInt64() && value.asInt64() >= 0 &&
                         value.asInt64() <= ManifestSerialRecord::kHighest;
    const bool whole = value.isIntegral() ||
                       (value.isDouble() && std::isfinite(value.asDouble()) &&
                        std::trunc(value.asDouble()) == value.asDouble());
    configuration.mHasSerial = inRange;
    configuration.mSerialOutOfRange = whole && !inRange;
    configuration.mSerial = inRange ? value.asInt64() : 0;
}

// "keys": an array of 1 to 16 strings, each a base64 Ed25519 public key.
// Anything else that is there leaves mKeys empty with mHasKeys set: a
// malformed list, which refuses the manifest.
void readKeys(const Json::Value& document, LauncherConfiguration& configuration)
{
    configuration.mKeys.clear();
    configuration.mHasKeys = document.isMember("keys");
    const Json::Value& listed = document["keys"];
    if (!listed.isArray() || listed.empty() || listed.size() > ManifestKeys::kMostListed) {
        return;
    }
    std::vector<std::string> keys;
    for (const Json::Value& item : listed) {
        std::string key;
        if (!item.isString() || !ManifestKeys::decodeKey(item.asString(), key)) {
            return;
        }
        keys.push_back(key);
    }
    configuration.mKeys = keys;
}

}  // namespace

bool JsonParser::parseLauncherConfiguration(const std::string& text, LauncherConfiguration& configuration,
                                            const Settings& settings, const Platform& platform)
{
    if (text.empty()) {
        return false;
    }
    try {
        Json::Value document;
        // A top level that is no object (an array, a number, null) is no manifest.
        if (!parseDocument(text, document) || !document.isObject()) {
            return false;
        }
        readJavaLauncherConfiguration(document, configuration);
        readPlatformConfiguration(document, platform, configuration, settings);
        readSerial(document, configuration);
        readKeys(document, configuration);
        configuration.mExpires = stringMember(document, "expires");
        return true;
    } catch (const std::exception&) {
        // jsoncpp throws past its nesting limit, among others.
        clearManifestValues(configuration);
        return false;
    }
}

void JsonParser::readJavaLauncherConfiguration(Json::Value document, LauncherConfiguration& configuration)
{
    const Json::Value java = objectMember(document, "java");
    configuration.mLauncherHash = stringMember(java, "sha1");
    const Json::Value lzma = objectMember(java, "lzma");
    configuration.mLauncherLzmaHash = stringMember(lzma, "sha1");
    configuration.mLauncherLzmaSha256 = stringMember(lzma, "sha256");
    configuration.mLauncherUrl = stringMember(lzma, "url");
    configuration.mLauncherSize = sizeMember(lzma, "size");
}

void JsonParser::readPlatformConfiguration(Json::Value document, const Platform& platform,
                                           LauncherConfiguration& configuration, const Settings& settings)
{
    const Json::Value platformObject = objectMember(document, platform.getPlatformName().c_str());
    if (platformObject.isNull()) {
        return;
    }
    configuration.mAppHash = stringMember(platformObject, "apphash");
    configuration.mAppLink = stringMember(platformObject, "applink");
    configuration.mAppSize = sizeMember(platformObject, "appsize");
    configuration.mDownloadHash = stringMember(platformObject, "downloadhash", configuration.mAppHash);
    configuration.mDownloadSha256 = stringMember(platformObject, "downloadsha256");
    readIndexConfiguration(platformObject, configuration);
    const Json::Value bitness = objectMember(platformObject, settings.mIs64Bit ? "64" : "32");
    const Json::Value kind = objectMember(bitness, settings.mUseJdk ? "jdk" : "jre");
    configuration.mRuntimeVersion = runtimeVersionMember(kind);
    configuration.mRuntimeUrl = stringMember(kind, "url");
    configuration.mRuntimeHash = stringMember(kind, "sha1");
    configuration.mRuntimeSha256 = stringMember(kind, "sha256");
    configuration.mRuntimeSize = sizeMember(kind, "size");
}

void JsonParser::readIndexConfiguration(const Json::Value& platformObject, LauncherConfiguration& configuration)
{
    const Json::Value index = objectMember(platformObject, "index");
    const Json::Value& url = index["url"];
    const Json::Value& sha256 = index["sha256"];
    const uint64_t size = sizeMember(index, "size");
    // Half an entry is none: a download checked by less than its size and
    // SHA-256 is not kept.
    if (!url.isString() || url.asString().empty() || !sha256.isString() || sha256.asString().empty() || size == 0) {
        configuration.mIndexUrl.clear();
        configuration.mIndexSha256.clear();
        configuration.mIndexSize = 0;
        return;
    }
    configuration.mIndexUrl = url.asString();
    configuration.mIndexSha256 = sha256.asString();
    configuration.mIndexSize = size;
}

void JsonParser::clearManifestValues(LauncherConfiguration& configuration)
{
    for (std::string* value : {&configuration.mAppHash, &configuration.mAppLink, &configuration.mDownloadHash,
                               &configuration.mRuntimeVersion, &configuration.mRuntimeUrl,
                               &configuration.mRuntimeHash, &configuration.mLauncherUrl,
                               &configuration.mLauncherLzmaHash, &configuration.mLauncherHash,
                               &configuration.mDownloadSha256, &configuration.mRuntimeSha256,
                               &configuration.mLauncherLzmaSha256, &configuration.mExpires,
                               &configuration.mIndexUrl, &configuration.mIndexSha256}) {
        value->clear();
    }
    configuration.mAppSize = 0;
    configuration.mRuntimeSize = 0;
    configuration.mLauncherSize = 0;
    configuration.mIndexSize = 0;
    configuration.mSerial = 0;
    configuration.mHasSerial = false;
    configuration.mSerialOutOfRange = false;
    configuration.mHasKeys = false;
    configuration.mKeys.clear();
}
