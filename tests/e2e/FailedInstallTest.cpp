// The file system refuses one of the updater's renames (EACCES, as a directory
// without write permission does) while it installs, for every rename of the
// installation in turn. The installation is rolled back: its log says so, the
// bundle and the jar are as they were, and the installed game still starts.
// The next start runs the old version offline and completes the update online.
//
// The new launcher program goes in last, once the set-aside old parts are gone:
// when its rename is refused nothing is left to put back, and the old launcher
// stays beside the new parts, so that the next online start updates again.
//
// The refusal comes from the preloaded fault switch
// (tests/support/preload/KillSwitch.cpp, LARKSPIRE_FAIL_AT): a first run lists
// the updater's file-system changes, then each rename is refused in a fresh
// installation.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/TreeSnapshot.h"

namespace fs = std::filesystem;

namespace {

using Snapshot = std::map<std::string, std::string>;

struct Installation {
    const char* name;
    bool nativePackage; // the native package is installed; else only the jar
};

void PrintTo(const Installation& c, std::ostream* out)
{
    *out << c.name;
}

const Installation installations[] = {{"NativeLauncher", true}, {"LauncherJar", false}};

// Where the new launcher waits while the rest of the package moves in.
const char* const heldLauncher = ".larkspireUpdate_launcher";

// The paths whose contents differ, one a line; never the contents themselves
// (a runtime's files are large).
std::string differences(const Snapshot& actual, const Snapshot& expected)
{
    std::string text;
    for (const auto& entry : actual) {
        const auto there = expected.find(entry.first);
        if (there == expected.end()) {
            text += "  unexpected " + entry.first + "\n";
        } else if (there->second != entry.second) {
            text += "  changed " + entry.first + "\n";
        }
    }
    for (const auto& entry : expected) {
        if (actual.count(entry.first) == 0) {
            text += "  missing " + entry.first + "\n";
        }
    }
    return text;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class FailedInstall : public FlowFixture, public ::testing::WithParamInterface<Installation> {
protected:
    void prepare()
    {
        startAfresh();
        installBundle();
        if (GetParam().nativePackage) {
            // Older in more than the launcher, so that a part left new, or
            // old, shows: the runtime and the updater program differ too.
            makeLauncherOutdated();
            std::ofstream(updater(), std::ios::binary | std::ios::app) << "\nan older build\n";
            std::ofstream(contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion + "/release", std::ios::app)
                << "OLDER_BUILD=\"yes\"\n";
            installJar(mRelease.jar);
        } else {
            installJar(TestJar::OlderRecorder);
        }
    }

    // The lines the updater's log must hold after refusing `rename`.
    static std::vector<std::string> rollBackLines(const UpdaterStep& rename)
    {
        if (!GetParam().nativePackage) {
            return {"Failed to move the launcher into place"};
        }
        if (endsWith(rename.path, heldLauncher)) {
            return {"Could not move the new launcher into place",
                    "Keeping the installed launcher, so that the next start updates again"};
        }
        return {"Could not move every part of the update into place", "Put back the installed application",
                "Keeping the installed launcher, so that the next start updates again"};
    }

    // Offline, this start runs the version that is installed, the old one.
    void expectOfflineStart(const std::string& what, const std::string& launcherDigest, const std::string& jarDigest)
    {
        forgetJavaRun();
        const ChildResult offline = runLauncher({}, {"LARKSPIRE_MANIFEST_URL=https://127.0.0.1:1/lk/launcher.json"});
        ASSERT_FALSE(offline.timedOut) << what << "\n" << offline.output;
        EXPECT_EQ(offline.exitStatus, 0) << what << " (offline)\n" << offline.output << launcherLog();
        EXPECT_TRUE(javaMainRan()) << what << " (offline)\n" << launcherLog();
        EXPECT_EQ(File(launcher()).getSHA1(), launcherDigest) << what << " (offline)";
        EXPECT_EQ(File(installedJar()).getSHA1(), jarDigest) << what << " (offline)";
    }

    // Online, this start completes the update: the installation is the release.
    void expectOnlineStart(const std::string& what, const Snapshot& releasedBundle)
    {
        forgetJavaRun();
        const ChildResult online = runLauncher({});
        ASSERT_FALSE(online.timedOut) << what << "\n" << online.output;
        EXPECT_EQ(online.exitStatus, 0) << what << " (online)\n" << online.output;
        EXPECT_TRUE(javaMainRan()) << what << " (online)\n" << launcherLog() << updaterLog();
        EXPECT_EQ(differences(TreeSnapshot::of(mBundle), releasedBundle), "") << what << " (online)";
        EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1()) << what << " (online)";
        EXPECT_EQ(leftoversIn(appData()), "") << what << " (online): left in the data folder";
    }
};

TEST_P(FailedInstall, ARefusedRenameRollsBackAndTheNextStartsRecover)
{
    serveRelease();
    prepare();
    const Snapshot before = TreeSnapshot::of(mBundle);
    const std::string oldLauncher = File(launcher()).getSHA1();
    const std::string oldJar = File(installedJar()).getSHA1();
    const Snapshot released = TreeSnapshot::of(mRelease.bundle);
    std::vector<UpdaterStep> renames = traceUpdaterSteps();
    // The record of the installed release's index is written after the
    // installation, and is no part of it (InstalledIndex refuses its rename).
    const auto notRename = [](const UpdaterStep& s) {
        return s.call != "rename" || s.path.find("/installedIndex.json") != std::string::npos;
    };
    renames.erase(std::remove_if(renames.begin(), renames.end(), notRename), renames.end());
    // The native package: the held launcher, the runtime out and in, the
    // updater's files and Info.plist, the launcher in; the jar: one rename.
    ASSERT_GE(renames.size(), GetParam().nativePackage ? 6u : 1u) << "the installation renamed less than it should";

    for (const UpdaterStep& rename : renames) {
        const std::string what = "rename " + std::to_string(rename.number) + " (" + rename.path + ") refused";
        prepare();
        forgetJavaRun();
        const ChildResult refused =
            runLauncher({}, faultSwitch("LARKSPIRE_FAIL_AT=" + std::to_string(rename.number)));
        ASSERT_FALSE(refused.timedOut) << what << "\n" << refused.output;
        const std::string log = updaterLog();
        for (const std::string& line : rollBackLines(rename)) {
            EXPECT_TRUE(contains(log, "\n" + line + "\n")) << what << ": no line \"" << line << "\"\n" << log;
        }
        // The updater relaunches the installed game all the same.
        EXPECT_TRUE(contains(log, "Starting application: ")) << what << "\n" << log;
        EXPECT_TRUE(javaMainRan()) << what << ": the installed game did not start\n" << launcherLog();
        Snapshot expected = before;
        if (endsWith(rename.path, heldLauncher)) {
            expected = released;
            expected["Contents/MacOS/launcher"] = before.at("Contents/MacOS/launcher");
        }
        EXPECT_EQ(differences(TreeSnapshot::of(mBundle), expected), "") << what << "\n" << log;
        EXPECT_EQ(File(installedJar()).getSHA1(), oldJar) << what;
        EXPECT_EQ(leftoversIn(appData()), "") << what << ": left in the data folder";

        expectOfflineStart(what, oldLauncher, oldJar);
        expectOnlineStart(what, released);
        if (HasFailure()) {
            break; // one refusal is enough to show the fault; the rest would repeat it
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Installations, FailedInstall, ::testing::ValuesIn(installations),
                         [](const ::testing::TestParamInfo<Installation>& info) { return info.param.name; });

} // namespace
