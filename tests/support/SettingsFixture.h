#pragma once

// The parts Settings are built on, in a temporary directory: a real log with a
// cursor over it, a recording platform whose application lies in the
// directory, and the Settings built from an argument vector (which they keep
// a pointer to, so it lives here too). Nothing touches $HOME. Layouts, below
// <root>, the canonical path of the directory:
//   AppBelow  the application directory "<root>/app" (created), its program
//             "<root>/app/MacOS/launcher", the data folder "<root>/data";
//             Settings make the application directory current, as they do
//   InRoot    all of them in <root> itself, the program "<root>/launcher";
//             the current directory stays as it is
// A suite that needs other answers sets them on mPlatform before build().

#include <memory>
#include <string>
#include <vector>

#include "file/LogFile.h"
#include "settings/RunDecisions.h"
#include "settings/Settings.h"
#include "support/LogCursor.h"
#include "support/RecordingPlatform.h"
#include "support/TempDir.h"

class SettingsFixture {
public:
    enum class Layout { AppBelow, InRoot };
    struct Options {
        Layout layout = Layout::AppBelow;
        std::string logName = "log.txt"; // below <root>
        bool logEnabled = true;
    };

    SettingsFixture();
    explicit SettingsFixture(const Options& options);
    SettingsFixture(const SettingsFixture&) = delete;
    SettingsFixture& operator=(const SettingsFixture&) = delete;

    // An Info.plist in the application directory that names no LKPublicKey:
    // an unsigned product, whose manifests load unchecked. Without one no
    // manifest is trusted.
    void writeUnsignedPlist();
    // Builds the Settings anew from `arguments`, which mArguments keeps.
    Settings& build(std::vector<std::string> arguments);

    TempDir mDir;
    const std::string mRoot;
    LogFile mLog;
    LogCursor mLogCursor;
    RecordingPlatform mPlatform;
    std::vector<std::string> mArguments;
    std::unique_ptr<Settings> mSettings;
    // What the command line decided for the last Settings built.
    RunDecisions mDecisions;
};
