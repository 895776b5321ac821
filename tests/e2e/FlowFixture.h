#pragma once

// One whole-program scenario: a fresh HOME and a fresh copy of the installed
// bundle in a temporary directory, optionally a loopback HTTPS server with the
// release, and the launcher or the updater run as child processes. Every run
// is bounded: whatever is still running when the time is up (the detached
// updater and relaunched launcher included) is killed and the run fails.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BundleFixture.h"
#include "support/ChildProcess.h"
#include "support/JavaFixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

// One change the updater made to the file system, as the fault switch
// (tests/support/preload/KillSwitch.cpp) counts and names it.
struct UpdaterStep {
    long number;
    std::string call; // open, mkdir, rename, unlink, rmdir, remove, chmod, link, symlink, truncate
    std::string path;
};

class FlowFixture : public ::testing::Test {
protected:
    void SetUp() override;

    // No bundle and an empty HOME, as before the first scenario of a test.
    void startAfresh();
    // The bundle as installed; the launcher jar is not installed yet.
    void installBundle();
    void installJar(TestJar jar);
    void installJar(const std::string& jarPath);
    // An older build: the same program with other bytes, so other digests.
    void makeLauncherOutdated();
    // Serves the release; `edit` may change the manifest text first.
    void serveRelease(const std::function<std::string(const std::string&)>& edit = nullptr);
    // Serves another release directory (made by `larkspire-pack release` with
    // BundleFixture::placeholderBase()) the same way.
    void serveReleaseFrom(const std::string& releaseDir,
                          const std::function<std::string(const std::string&)>& edit = nullptr);
    // The record the updater keeps after installing the release in
    // `releaseDir` (default: the fixture's): its index, byte for byte.
    void recordInstalledIndex(const std::string& releaseDir = "");
    std::string recordPath() const { return appData() + "/installedIndex.json"; }
    // Serves the release with the native package at `package` instead of its
    // own, and a manifest whose digests and size name it.
    void serveReleaseWithPackage(const std::string& package);

    // Bounded by `timeoutSeconds`, the detached updater and relaunched launcher included.
    ChildResult runLauncher(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {},
                            int timeoutSeconds = 120);
    // runLauncher with standard output and error on a pseudo-terminal (and
    // standard input from /dev/null); the output is what the terminal showed.
    ChildResult runLauncherOnTerminal(const std::vector<std::string>& arguments);
    // runLauncher as the session leader of a pseudo-terminal that is also its
    // standard input: the launcher is in the terminal's foreground, so it hands
    // over to an updater that takes the terminal and is waited for.
    ChildResult runLauncherInTerminalForeground(const std::vector<std::string>& arguments);
    ChildResult runUpdater(const std::vector<std::string>& arguments);
    // Starts `command` twice at once, in the environment of runLauncher, and
    // waits for both (and what they start); the exit status is non-zero when
    // either one's was.
    ChildResult runTwiceTogether(const std::vector<std::string>& command);
    // The environment of every run: HOME, the manifest address (a closed port
    // when nothing is served), the server's CA, no dialogs, no proxies.
    std::vector<std::string> environment() const;
    // environment() with what a sanitizer needs in a process that may run a VM:
    // the environment of every launcher run.
    std::vector<std::string> launcherEnvironment() const;

    // The environment that preloads the fault switch into the updater, with
    // `setting` (e.g. "LARKSPIRE_KILL_AT=7"); for runLauncher's extra environment.
    std::vector<std::string> faultSwitch(const std::string& setting) const;
    // Starts the launcher with the fault switch tracing the updater: the
    // changes it made, in order (calls that failed changed nothing and are left out).
    std::vector<UpdaterStep> traceUpdaterSteps();

    // What the recording jar wrote into `startDir` (default: the data folder).
    std::vector<std::string> javaArguments(const std::string& startDir = "") const;
    // Whether the recording jar's main ran since forgetJavaRun.
    bool javaMainRan() const;
    void forgetJavaRun() const;
    // The next start offline (a closed port for the manifest), then online
    // (whatever is served): each must end in the game with status 0.
    void expectOfflineAndOnlineStartsRunTheGame(const std::string& what);
    // Entries of `directory` named as the updater stages or sets aside, one a
    // line: none may outlive an update.
    static std::string leftoversIn(const std::string& directory);
    std::string launcherLog() const;
    std::string updaterLog() const;
    int requests(const std::string& file) const;
    // Those of them that asked for the whole file (no Range header).
    int wholeRequests(const std::string& file) const;

    std::string home() const { return mDir.file("home"); }
    std::string appData() const { return home() + "/Library/Application Support/larkspire"; }
    std::string bundle() const { return mBundle; }
    std::string contents() const { return mBundle + "/Contents"; }
    std::string launcher() const { return contents() + "/MacOS/launcher"; }
    std::string updater() const { return contents() + "/Larkspire Updater.app/Contents/MacOS/nativeUpdater"; }
    std::string installedJar() const { return appData() + "/launcher.jar"; }

    const InstalledRelease& mRelease = BundleFixture::release();
    TempDir mDir;
    std::string mBundle;
    std::unique_ptr<TestHttpServer> mServer;
};

// The name of the first file in `releaseDir` that starts with `prefix`
// ("native-", "index-"); "" when it has none.
std::string releaseFileIn(const std::string& releaseDir, const std::string& prefix);
// The file name of the index in `releaseDir` ("" when it has none).
std::string indexFileIn(const std::string& releaseDir);
// A copy of `release`'s bundle at DIR/Larkspire.app, changed by `change`,
// released with the real larkspire-pack into DIR/release.
bool makeVariantRelease(const InstalledRelease& release, const std::string& dir,
                        const std::function<bool(const std::string& bundle)>& change);
// A flow over the fixture's release and variants of it (each made by
// makeVariantRelease at VARIANTS/NAME), whose suite sets mVariants in SetUp.
class VariantFlowFixture : public FlowFixture {
protected:
    // "" names the fixture's own release.
    std::string releaseOf(const std::string& variant) const
    {
        return variant.empty() ? mRelease.releaseDir : mVariants + "/" + variant + "/release";
    }
    std::string bundleOf(const std::string& variant) const
    {
        return variant.empty() ? mRelease.bundle : mVariants + "/" + variant + "/Larkspire.app";
    }

    std::string mVariants;
};

// The manifest without its "index" under "osx": a release made before
// indexes, or one not made of the bundle a scenario installs.
std::string withoutIndex(const std::string& manifest);
// Lines as a vector; the last line end adds no empty element.
std::vector<std::string> lines(const std::string& text);
bool contains(const std::string& text, const std::string& part);
// What a start printed on the line that begins with `label` ("level: "),
// without the label; "<not printed>" when no line does.
std::string printed(const std::string& output, const std::string& label);
