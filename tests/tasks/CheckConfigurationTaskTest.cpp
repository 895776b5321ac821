/*
 * Drives CheckConfigurationTask against a local HTTP server that serves a made-up manifest, with a
 * recording factory standing in for the real one. Each test lays out the installed files, serves a
 * manifest and calls runCheck; the task then compares the digests and version on disk with the
 * manifest and queues work through the factory. The factory keeps the queued tasks as text in mRan
 * and their previous tasks in mPrevious, so order, arguments and nesting are checked by comparing
 * strings. Files and the platform branch have to be set before runCheck, because the decisions are
 * made while it runs. Tests that call it in a loop share one fixture, so they clear the recordings
 * and allow for a log that keeps growing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>

#include "RecordingTaskFactory.h"
#include "TaskFixture.h"
#include "file/File.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TestHttpServer.h"
#include "tasks/CheckConfigurationTask.h"

namespace {

// The contents only need to hash consistently: a test makes a part current by serving sha1Of of
// the same text, and outdated by serving a word that is no digest of it.
const std::string kExecutable = "native launcher 302";
const std::string kJar = "installed jar";

// Holds the pieces the plain tests and the table-driven tests below have in common. The server,
// recording and check task are members so that a test can still inspect them after runCheck
// returns.
class CheckConfigurationTaskTest : public TaskFixture {
protected:
    CheckConfigurationTaskTest()
        : mRecording(mLog)
    {
        // The native launcher exists from the start, so a test decides whether it is current
        // purely by the apphash it serves.
        mDir.write("app/MacOS/launcher", kExecutable);
    }

    // The manifest's digests of the native launcher and the jar.
    void serveManifest(const std::string& appHash, const std::string& launcherHash)
    {
        // The raw string is closed and reopened around each digest, so the JSON quotes stay
        // outside the spliced value: launcherHash "newjarhash" gives "sha1": "newjarhash". There
        // is no "index", "downloadsha256" or size here, which is why the expected strings built on
        // this manifest show empty index fields and "size 0". Rows for the other platform branch
        // read the "osx" block too, as their expected runtime address shows.
        const std::string manifest = R"({
          "java": {"sha1": ")" + launcherHash + R"(",
                   "lzma": {"url": "http://jar.example/launcher.jar.lzma", "sha1": "jarlzmasha"}},
          "osx": {"apphash": ")" + appHash + R"(", "applink": "http://app.example/native.zip",
                  "downloadhash": "nativesha",
                  "64": {"jre": {"version": "17.0.9", "url": "http://rt.example/jre.lzma", "sha1": "rtsha"}}}
        })";
        mServer.route("/lk/launcher.json", TestHttpServer::Response::text(200, manifest));
    }

    // Runs the check task made on the recording factory, then whatever it queued.
    void runCheck(const std::string& manifestUrl, const std::vector<std::string>& extra = {})
    {
        // Declared first so that the variable is in place both while the settings are made and
        // while the tasks run; it ends with this call, so the next run can name another address.
        const ScopedEnvironmentVariable url("LARKSPIRE_MANIFEST_URL", manifestUrl);
        makeSettings(extra);
        // A new task for each call, kept in the member so that a test can compare it with the
        // entries of mPrevious. After a loop's second call it refers to the second task.
        mCheck = std::make_shared<CheckConfigurationTask>(RunDecisions(), mLog, mRecording);
        mRunner->addTask(mCheck, nullptr);
        mRunner->runTasks(nullptr);
    }

    std::string manifestUrl() const { return mServer.url("/lk/launcher.json"); }

    // Counts whole lines that are equal to the text, not lines that contain it, over the log of
    // the entire test. A test that runs the check more than once has to subtract the count from
    // before.
    size_t logCount(const std::string& line) const
    {
        const std::vector<std::string> lines = logLines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    TestHttpServer mServer;
    RecordingTaskFactory mRecording;
    std::shared_ptr<Task> mCheck;
};

// No runtime is installed here although the manifest names 17.0.9, and still nothing but the start
// is queued, since macOS does not update the runtime by itself. The log is compared as a whole, so
// one extra, missing or reordered line fails the test.
TEST_F(CheckConfigurationTaskTest, EverythingCurrentOnMacQueuesOnlyTheStart)
{
    mDir.write("work/launcher.jar", kJar);
    serveManifest(sha1Of(kExecutable), sha1Of(kJar));
    runCheck(manifestUrl());

    EXPECT_EQ(mRecording.mRan, (std::vector<std::string>{"start"}));
    // The two digests in the "Java launcher is current" line are equal because the served digest
    // was computed from the installed jar's text.
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "LauncherConfiguration from: " + manifestUrl(),
                              "Warning: the manifest address is plain http; nothing protects what it serves",
                              "Manifest is not signed",
                              "Downloaded config",
                              "Native launcher is current",
                              "Java launcher is current: " + sha1Of(kJar) + "(" + sha1Of(kJar) + ")",
                              "Check to see if we can run the launcher",
                              "runJavaLauncher",
                          }));
}

TEST_F(CheckConfigurationTaskTest, EverythingOutdatedOnMacQueuesNativeThenJarThenStart)
{
    // No jar installed yet; the runtime differs, but macOS never updates it alone.
    mDir.write("app/runtime/jre-x64/11.0.2/release", "");
    // Neither word is the digest of a file on disk, so the native launcher and the jar both count
    // as outdated.
    serveManifest("otherapphash", "newjarhash");
    runCheck(manifestUrl());

    const std::string work = mWorkDir;
    // Without --tmpDir the temporary files land in the launcher directory, here the work
    // directory. The final flag of the jar's failure message is true because no jar is installed
    // yet; the native one carries false. The index fields are empty, but the apphash is still
    // handed to keepIndex.
    EXPECT_EQ(mRecording.mRan,
              (std::vector<std::string>{
                  "download(http://app.example/native.zip | " + work + "/tmpLauncher.tmp | Downloading runtime | 3 | "
                  "nativesha | next updateLauncher(" + work + "/tmpLauncher.tmp | fail none) | fail fail(Unable to "
                  "update the Larkspire Native Launcher | false))",
                  "keepIndex( | sha256  | size 0 | otherapphash | )",
                  "download(http://jar.example/launcher.jar.lzma | " + work + "/launchertmp.jar.lzma | Downloading "
                  "launcher | 3 | jarlzmasha | next installLauncher(" + work + "/launchertmp.jar.lzma | next none | "
                  "fail none) | "
                  "fail fail(Unable to update the Larkspire Game Launcher | true))",
                  "start",
              }));
    EXPECT_EQ(logCount("Native update needed"), 1u);
    EXPECT_EQ(logCount("Native launcher outdated!"), 1u);
    EXPECT_EQ(logCount("Hash should be otherapphash"), 1u);
    EXPECT_EQ(logCount("Game launcher outdated!"), 1u);
    EXPECT_EQ(logCount("Hash should be newjarhash"), 1u);
    EXPECT_EQ(logCount("Update Java Version"), 0u);
    // The settings keep the installed version, not the manifest's 17.0.9, because no runtime
    // download was queued to bring the newer one.
    EXPECT_EQ(mSettings->mJavaVersion, "11.0.2");
}

// The index the manifest names is kept after the package's install, with its
// size and SHA-256; one without either is none. The record of the release
// before goes as soon as a native update is queued, and stays otherwise.
TEST_F(CheckConfigurationTaskTest, TheNamedIndexIsKeptAfterTheInstallAndTheOldRecordGoesAtOnce)
{
    // A fragment that is spliced into the "osx" object as its last member, so it carries no
    // trailing comma.
    const std::string full = R"("index": {"url": "http://app.example/index.json", "size": 44, "sha256": "indexsha"})";
    // `named` says whether the fragment is complete enough to be kept, and `nativeOutdated` picks
    // the apphash to serve. The incomplete fragments each break one thing: a missing size, a
    // missing digest, an address that is a number, or text in place of the object.
    const struct {
        const char* name;
        std::string index;
        bool named;
        bool nativeOutdated;
    } cases[] = {
        {"named", full, true, true},
        {"no size", R"("index": {"url": "http://app.example/index.json", "sha256": "indexsha"})", false, true},
        {"no sha256", R"("index": {"url": "http://app.example/index.json", "size": 44})", false, true},
        {"url no text", R"("index": {"url": 1, "size": 44, "sha256": "indexsha"})", false, true},
        {"no object", R"("index": "http://app.example/index.json")", false, true},
        {"native current", full, true, false},
    };
    // With a current jar, the expected queues hold nothing but the native package, its index and
    // the start.
    mDir.write("work/launcher.jar", kJar);
    mPlatform.mAppDataFolder = mDir.file("data");
    for (const auto& c : cases) {
        // The recording adds up over runs, so without this a case would also see the tasks of the
        // cases before it.
        mRecording.mRan.clear();
        const std::string goes = "The index of the installed release goes: the native package is updated";
        // The log cannot be cleared here, so the count before the run is taken off afterwards.
        const size_t before = logCount(goes);
        // Written again for each case, because a case with an outdated native launcher removes it.
        // The last case would otherwise find no record and could not show that it stays.
        const std::string record = mDir.write("data/installedIndex.json", "{}");
        const std::string appHash = c.nativeOutdated ? "otherapphash" : sha1Of(kExecutable);
        // Serves the case's own manifest at the same path as before. It includes "downloadsha256",
        // so the expected download gains "sha256 nativesha256" and keepIndex gets that digest as
        // its last field.
        mServer.route("/lk/launcher.json", TestHttpServer::Response::text(200, R"({
          "java": {"sha1": ")" + sha1Of(kJar) + R"(", "lzma": {"url": "http://jar.example/l.jar.lzma", "sha1": "j"}},
          "osx": {"apphash": ")" + appHash + R"(", "applink": "http://app.example/native.zip", "downloadhash": "nativesha",
                  "downloadsha256": "nativesha256", )" + c.index + R"(}})"));
        runCheck(manifestUrl());
        const std::string work = mWorkDir;
        // An incomplete index is dropped as a whole: the "no size" case has a usable address and
        // digest, yet keepIndex is expected with an empty address, an empty digest and size 0.
        // keepIndex is queued either way, so the apphash and package digest are still passed on.
        const std::vector<std::string> expected =
            c.nativeOutdated
                ? std::vector<std::string>{"download(http://app.example/native.zip | " + work + "/tmpLauncher.tmp | "
                                           "Downloading runtime | 3 | nativesha | sha256 nativesha256 | next "
                                           "updateLauncher(" + work + "/tmpLauncher.tmp | fail none) | fail "
                                           "fail(Unable to update the Larkspire Native Launcher | false))",
                                           c.named ? "keepIndex(http://app.example/index.json | sha256 indexsha | "
                                                     "size 44 | otherapphash | nativesha256)"
                                                   : "keepIndex( | sha256  | size 0 | otherapphash | nativesha256)",
                                           "start"}
                : std::vector<std::string>{"start"};
        EXPECT_EQ(mRecording.mRan, expected) << c.name;
        // The record has to be gone exactly when the native package is outdated: true for
        // nativeOutdated means exist() must be false.
        EXPECT_EQ(File(record).exist(), !c.nativeOutdated) << c.name;
        EXPECT_EQ(logCount(goes) - before, c.nativeOutdated ? 1u : 0u) << c.name;
    }
}

// Each download is told its own size from the manifest: "appsize" for the
// native package, "size" beside the runtime's and the jar's "url".
TEST_F(CheckConfigurationTaskTest, EachDownloadGetsItsSizeFromTheManifest)
{
    // Three different sizes, so that a size read from the wrong place shows up as the wrong
    // number. For example, 333 on the jar would mean that the runtime's size was used.
    const std::string manifest = R"({
      "java": {"sha1": "newjarhash",
               "lzma": {"url": "http://jar.example/launcher.jar.lzma", "sha1": "jarlzmasha", "size": 222}},
      "osx": {"apphash": "otherapphash", "applink": "http://app.example/native.zip", "appsize": 111,
              "downloadhash": "nativesha",
              "64": {"jre": {"version": "17.0.9", "url": "http://rt.example/jre.lzma", "sha1": "rtsha", "size": 333}}}
    })";
    mServer.route("/lk/launcher.json", TestHttpServer::Response::text(200, manifest));
    // The digest in front of each size ties the number to its own download, so two swapped sizes
    // fail even though both numbers are present.
    const struct {
        const char* name;
        bool osx;
        std::vector<std::string> sizes;  // of the queued downloads, in order
    } cases[] = {
        {"macOS: native package and jar", true, {"nativesha | size 111 |", "jarlzmasha | size 222 |"}},
        {"elsewhere, native current: runtime and jar", false, {"rtsha | size 333 |", "jarlzmasha | size 222 |"}},
    };
    for (const auto& c : cases) {
        mRecording.mRan.clear();
        mPlatform.mBranches = c.osx ? RecordingPlatform::Branches::MacOS : RecordingPlatform::Branches::Neither;
        // The two cases use different launcher contents: kExecutable never matches "otherapphash",
        // while "otherapp" matches the digest put into the manifest below.
        mDir.write("app/MacOS/launcher", c.osx ? kExecutable : std::string("otherapp"));
        // The manifest is const, so a copy is changed: the 12 characters of "otherapphash" give
        // way to the digest of the launcher just written. An outdated native launcher would come
        // alone on this branch and hide the other two downloads.
        if (!c.osx) {
            // The native launcher current, so the runtime and the jar are asked for.
            mServer.route("/lk/launcher.json",
                          TestHttpServer::Response::text(200, std::string(manifest).replace(
                                                                  manifest.find("otherapphash"), 12,
                                                                  sha1Of("otherapp"))));
        }
        runCheck(manifestUrl());
        std::vector<std::string> downloads;
        // Keeps the entries that begin with the nine characters "download(", leaving out keepIndex
        // and the start, which carry no download size of this kind.
        std::copy_if(mRecording.mRan.begin(), mRecording.mRan.end(), std::back_inserter(downloads),
                     [](const std::string& name) { return name.compare(0, 9, "download(") == 0; });
        // Fatal on purpose: the loop below indexes c.sizes by the position in downloads, so
        // unequal lengths could read past the end.
        ASSERT_EQ(downloads.size(), c.sizes.size()) << c.name;
        for (size_t i = 0; i < downloads.size(); ++i) {
            EXPECT_NE(downloads[i].find(c.sizes[i]), std::string::npos) << c.name << ": " << downloads[i];
        }
    }
}

// The jar is missing and the runtime too, yet one download is all that is queued: no keepIndex, no
// runtime, no jar and no start.
TEST_F(CheckConfigurationTaskTest, OutdatedNativeLauncherElsewhereComesAlone)
{
    mPlatform.mBranches = RecordingPlatform::Branches::Neither;
    serveManifest("otherapphash", "newjarhash");
    runCheck(manifestUrl());

    ASSERT_EQ(mRecording.mRan.size(), 1u);
    EXPECT_NE(mRecording.mRan[0].find(" | Downloading native launcher | "), std::string::npos) << mRecording.mRan[0];
    // The native decision is asked three times on this branch and each one logs its line. The
    // check for starting is still reached once, but it does not lead to runJavaLauncher.
    EXPECT_EQ(logCount("Native update needed"), 3u);
    EXPECT_EQ(logCount("runJavaLauncher"), 0u);
    EXPECT_EQ(logCount("Check to see if we can run the launcher"), 1u);
}

TEST_F(CheckConfigurationTaskTest, MissingRuntimeElsewhereIsDownloadedIntoTheTemporaryDirectory)
{
    mPlatform.mBranches = RecordingPlatform::Branches::Neither;
    // Elsewhere the launcher directory is the application directory's "game".
    mDir.write("app/game/launcher.jar", kJar);
    serveManifest(sha1Of(kExecutable), sha1Of(kJar));
    const std::string tmp = mDir.file("t");
    runCheck(manifestUrl(), {"--tmpDir", tmp});

    // The paths are compared as text, so the double slash after the temporary directory is part of
    // the expectation. The runtime's failure message ends in true because none is installed; with
    // an older one present the table below expects another text and false.
    EXPECT_EQ(mRecording.mRan,
              (std::vector<std::string>{
                  "download(http://rt.example/jre.lzma | " + tmp + "//_tmpJava.lzma | Downloading runtime | 3 | rtsha | "
                  "next installJava(" + tmp + "//_tmpJava.lzma | ./runtime/jre-x64/17.0.9 | next none | fail "
                  "none) | "
                  "fail fail(Unable to download the Larkspire Runtime Environment | true))",
                  "start",
              }));
    // The settings move on to the manifest's version once the runtime download is queued, unlike
    // on macOS, where 11.0.2 stays.
    EXPECT_EQ(mSettings->mJavaVersion, "17.0.9");
    EXPECT_EQ(logCount("Runtime version should be should be 17.0.9"), 1u);
}

TEST_F(CheckConfigurationTaskTest, UnreachableManifest)
{
    // Nothing listens on the port of a stopped server.
    const std::string unreachable = manifestUrl();
    mServer.stop();
    // The order of the cases matters: the second one installs files that stay on disk, so "nothing
    // installed" has to run first.
    const struct {
        const char* name;
        bool installed;
        std::vector<std::string> ran;
    } cases[] = {
        {"nothing installed", false, {"fail(Unable to download Larkspire. Please try again later. | true)"}},
        {"runtime and jar installed", true, {"start"}},
    };
    for (const auto& c : cases) {
        mRecording.mRan.clear();
        if (c.installed) {
            mDir.write("work/launcher.jar", kJar);
            mDir.write("app/runtime/jre-x64/17.0.9/release", "");
        }
        // Cleared along with mRan, since the check below expects exactly one entry from this run.
        mRecording.mPrevious.clear();
        runCheck(unreachable);
        EXPECT_EQ(mRecording.mRan, c.ran) << c.name;
        // The start is queued behind this task, the failure message with no previous task.
        ASSERT_EQ(mRecording.mPrevious.size(), 1u) << c.name;
        EXPECT_EQ(mRecording.mPrevious[0], c.installed ? mCheck : nullptr) << c.name;
        EXPECT_EQ(logLines().back(), c.installed ? "runJavaLauncher" : "Failed to download manifest") << c.name;
    }
}

// Which parts are outdated, on which platform, and what the check task queues.
struct QueueCase {
    // Also used as the suffix of the generated test's name, so it has to be unique and made of
    // letters, digits and underscores.
    const char* name;
    bool osx;
    bool nativeOutdated;
    std::string installedRuntime; // "" for none; the manifest names 17.0.9
    bool jarInstalled;
    bool jarOutdated;
    // "native", "keepIndex", "runtime", "jar", "start", in the order they must run.
    std::vector<std::string> queue;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// QueueCase. Failures then show the row's name instead of the raw bytes of the struct.
void PrintTo(const QueueCase& c, std::ostream* out)
{
    *out << c.name;
}

const QueueCase kQueueCases[] = {
    {"MacAllCurrent", true, false, "17.0.9", true, false, {"start"}},
    {"MacNativeOnly", true, true, "17.0.9", true, false, {"native", "keepIndex", "start"}},
    {"MacJarUpdate", true, false, "17.0.9", true, true, {"jar", "start"}},
    {"MacRuntimeDiffersButIsNeverUpdated", true, false, "11.0.2", true, false, {"start"}},
    {"MacEverythingOutdated", true, true, "11.0.2", true, true, {"native", "keepIndex", "jar", "start"}},
    {"ElsewhereAllCurrent", false, false, "17.0.9", true, false, {"start"}},
    {"ElsewhereNativeComesAlone", false, true, "11.0.2", false, true, {"native"}},
    {"ElsewhereRuntimeUpdate", false, false, "11.0.2", true, false, {"runtime", "start"}},
    {"ElsewhereFirstRuntime", false, false, "", true, false, {"runtime", "start"}},
    {"ElsewhereFirstJar", false, false, "17.0.9", false, true, {"jar", "start"}},
    {"ElsewhereRuntimeThenJar", false, false, "11.0.2", true, true, {"runtime", "jar", "start"}},
};

// Combines the fixture with a row as parameter; GoogleTest builds a new fixture object for each
// row, so the recordings start empty and need no clearing.
class CheckConfigurationQueueTest : public CheckConfigurationTaskTest,
                                    public ::testing::WithParamInterface<QueueCase> {
protected:
    // What the recording factory names the task behind `token` for this row.
    std::string expectedTask(const std::string& token, const QueueCase& c, const std::string& launcherDir) const
    {
        // The temporary directory defaults to the launcher directory.
        const std::string& tmp = launcherDir;
        // The label is the one part that depends on the platform. The flag of the failure message
        // is false on both.
        if (token == "native") {
            return "download(http://app.example/native.zip | " + tmp + "/tmpLauncher.tmp | " +
                   (c.osx ? "Downloading runtime" : "Downloading native launcher") + " | 3 | nativesha | next "
                   "updateLauncher(" + tmp + "/tmpLauncher.tmp | fail none) | fail fail(Unable to update the "
                   "Larkspire Native Launcher | false))";
        }
        // Empty index fields, because serveManifest names no index; the apphash is the outdated
        // one, as the token appears in rows with nativeOutdated set.
        if (token == "keepIndex") {
            return "keepIndex( | sha256  | size 0 | otherapphash | )";
        }
        // Both the text and the flag of the failure message depend on an installed runtime:
        // "download" with true when there is none, "update" with false when an older one is there.
        if (token == "runtime") {
            return "download(http://rt.example/jre.lzma | " + tmp + "//_tmpJava.lzma | Downloading runtime | 3 | "
                   "rtsha | next installJava(" + tmp + "//_tmpJava.lzma | ./runtime/jre-x64/17.0.9 | next none | fail "
                   "none) | fail " +
                   (c.installedRuntime.empty() ? "fail(Unable to download the Larkspire Runtime Environment | true)"
                                               : "fail(Unable to update the Larkspire Runtime Environment | false)") +
                   ")";
        }
        // The flag is the reverse of jarInstalled: ElsewhereFirstJar expects true, MacJarUpdate
        // false.
        if (token == "jar") {
            return "download(http://jar.example/launcher.jar.lzma | " + launcherDir + "/launchertmp.jar.lzma | "
                   "Downloading launcher | 3 | jarlzmasha | next installLauncher(" + launcherDir +
                   "/launchertmp.jar.lzma | next "
                   "none | fail none) | fail fail(Unable to update the Larkspire Game Launcher | " +
                   (c.jarInstalled ? "false" : "true") + "))";
        }
        // "start" is recorded under its own name. A mistyped token in a row would also come
        // through here and fail the comparison with mRan.
        return token;
    }
};

TEST_P(CheckConfigurationQueueTest, QueuesTheOutdatedPartsInOrder)
{
    const QueueCase& c = GetParam();
    mPlatform.mBranches = c.osx ? RecordingPlatform::Branches::MacOS : RecordingPlatform::Branches::Neither;
    // On macOS the launcher directory is the start directory, elsewhere "game".
    const std::string launcherDir = c.osx ? mWorkDir : mAppDir + "/game";
    // The same directory as launcherDir, but relative to the test directory as mDir.write takes
    // it; the full path is needed for the recorded strings. The two must be changed together.
    const std::string launcherDirName = c.osx ? "work" : "app/game";
    if (c.jarInstalled) {
        mDir.write(launcherDirName + "/launcher.jar", kJar);
    }
    if (!c.installedRuntime.empty()) {
        mDir.write("app/runtime/jre-x64/" + c.installedRuntime + "/release", "");
    }
    serveManifest(c.nativeOutdated ? "otherapphash" : sha1Of(kExecutable), c.jarOutdated ? "newjarhash" : sha1Of(kJar));
    runCheck(manifestUrl());

    // Turns the row's tokens into full task texts: MacNativeOnly with "native", "keepIndex",
    // "start" gives three strings in that order.
    std::vector<std::string> expected;
    for (const std::string& token : c.queue) {
        expected.push_back(expectedTask(token, c, launcherDir));
    }
    EXPECT_EQ(mRecording.mRan, expected);
    // Every task is queued behind the check task, except the jar download.
    ASSERT_EQ(mRecording.mPrevious.size(), c.queue.size());
    for (size_t i = 0; i < c.queue.size(); ++i) {
        EXPECT_EQ(mRecording.mPrevious[i], c.queue[i] == "jar" ? nullptr : mCheck) << c.queue[i];
    }
    // macOS asks the native decision once, elsewhere three times.
    EXPECT_EQ(logCount(c.nativeOutdated ? "Native update needed" : "Native launcher is current"), c.osx ? 1u : 3u);
    const bool started = std::find(c.queue.begin(), c.queue.end(), "start") != c.queue.end();
    EXPECT_EQ(logCount("runJavaLauncher"), started ? 1u : 0u);
    EXPECT_EQ(logCount("Check to see if we can run the launcher"), 1u);
    if (std::find(c.queue.begin(), c.queue.end(), "runtime") != c.queue.end()) {
        EXPECT_EQ(mSettings->mJavaVersion, "17.0.9");
        const std::vector<std::string> lines = logLines();
        const std::vector<std::string> announced = {"Update Java Version", "Runtime outdated!",
                                                    "Runtime version should be should be 17.0.9"};
        // std::search finds the three lines only as an unbroken run, so another line logged
        // between them fails as well as a wrong order.
        const auto at = std::search(lines.begin(), lines.end(), announced.begin(), announced.end());
        EXPECT_NE(at, lines.end()) << "runtime lines missing or out of order";
    }
    if (std::find(c.queue.begin(), c.queue.end(), "jar") != c.queue.end()) {
        // A missing launcher directory is made before its download is queued.
        EXPECT_TRUE(File(launcherDir).isDirectory());
        const std::vector<std::string> lines = logLines();
        const std::vector<std::string> announced = {"Game launcher outdated!", "Hash should be newjarhash"};
        EXPECT_NE(std::search(lines.begin(), lines.end(), announced.begin(), announced.end()), lines.end());
    }
}

// The last argument names each test after its row in place of a number, so a single row can be
// picked with a filter such as *MacNativeOnly.
INSTANTIATE_TEST_SUITE_P(Cases, CheckConfigurationQueueTest, ::testing::ValuesIn(kQueueCases),
                         [](const ::testing::TestParamInfo<QueueCase>& info) { return info.param.name; });

} // namespace
