#pragma once

// Reads the manifest text into a LauncherConfiguration. parseLauncherConfiguration
// returns false when the text is empty, is not JSON or has no object at the top;
// nothing is written then. Missing or mistyped values are no failure: they read
// as empty strings (or the stated default). Nothing here throws: jsoncpp's
// exceptions are caught at this boundary.

#include <string>

#include <json/value.h>

class LauncherConfiguration;
class Platform;
class Settings;

class JsonParser {
public:
    static bool parseLauncherConfiguration(const std::string& text, LauncherConfiguration& configuration,
                                           const Settings& settings, const Platform& platform);
    // "java": the launcher jar's digest and its compressed download.
    static void readJavaLauncherConfiguration(Json::Value document, LauncherConfiguration& configuration);
    // The platform's object: the native launcher and the runtime of the
    // settings' bitness and kind.
    static void readPlatformConfiguration(Json::Value document, const Platform& platform,
                                          LauncherConfiguration& configuration, const Settings& settings);
    // The platform object's optional "index": all three values, or none.
    static void readIndexConfiguration(const Json::Value& platformObject, LauncherConfiguration& configuration);
    // Every value the manifest gives back to "none", as before any was read.
    static void clearManifestValues(LauncherConfiguration& configuration);
};
