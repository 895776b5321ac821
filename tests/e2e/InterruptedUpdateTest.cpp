// The updater killed (SIGKILL) at every step of an installation. After each
// such interruption:
//   1. a start without a network must reach the Java launcher's main with, of
//      each part (launcher program, runtime, jar), either the old one or the new;
//   2. the next start against a healthy server must end with the released
//      installation in place, the Java launcher running, and no staging or
//      set-aside leftovers in the bundle or the data folder.
// Each kill point is run twice: offline then online, and online at once (what
// the offline start repaired must not be what makes the online one work).
// A first install (no runtime, no jar) has nothing to start offline until its
// parts are in: there the offline start must end, and when it reaches the
// Java launcher's main, with the new parts. Its package is staged while it
// downloads and the jar comes beside it, so the steps of its threads
// interleave: a kill point is a number of steps, wherever they fell.
//
// The steps are the updater's own file-system changes, counted by a preloaded
// kill switch (tests/support/preload/KillSwitch.cpp): a first run lists them,
// then each chosen step gets a fresh installation, a run killed right before
// that step, and the two starts. The chosen steps are dealt out to a few
// shards per installation, so that ctest -j runs them side by side.

#include <algorithm>
#include <filesystem>
#include <set>

#include "FlowFixture.h"
#include "file/File.h"

namespace fs = std::filesystem;

namespace {

constexpr int kShards = 4;

struct Interruption {
    std::string name;
    bool outdatedLauncher; // the native package is installed; else only the jar
    bool firstInstall;     // nor is there a runtime or a jar before: both come
    bool offlineFirst;     // the first start after the kill has no network
    int shard;             // of kShards: this case takes every kShards-th chosen step
};

void PrintTo(const Interruption& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<Interruption> interruptions()
{
    std::vector<Interruption> result;
    const struct {
        const char* name;
        bool outdatedLauncher;
        bool firstInstall;
    } installations[] = {{"LauncherJar", false, false}, {"NativeLauncher", true, false}, {"FirstInstall", true, true}};
    for (const auto& installation : installations) {
        for (const auto& order : {std::make_pair("OfflineThenOnline", true), std::make_pair("Online", false)}) {
            for (int shard = 0; shard < kShards; ++shard) {
                result.push_back({std::string(installation.name) + "_" + order.first + "_" +
                                      std::to_string(shard + 1) + "of" + std::to_string(kShards),
                                  installation.outdatedLauncher, installation.firstInstall, order.second, shard});
            }
        }
    }
    return result;
}

// Every entry below `directory`, relative, directories marked with a slash.
std::set<std::string> pathsBelow(const std::string& directory)
{
    std::set<std::string> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(directory).string();
        paths.insert(relative + (it->is_directory(ec) && !it->is_symlink(ec) ? "/" : ""));
    }
    return paths;
}

std::string difference(const std::set<std::string>& actual, const std::set<std::string>& expected)
{
    std::string text;
    for (const std::string& path : actual) {
        if (expected.count(path) == 0) {
            text += "  unexpected " + path + "\n";
        }
    }
    for (const std::string& path : expected) {
        if (actual.count(path) == 0) {
            text += "  missing " + path + "\n";
        }
    }
    return text;
}

class InterruptedUpdate : public FlowFixture, public ::testing::WithParamInterface<Interruption> {
protected:
    void prepare()
    {
        startAfresh();
        installBundle();
        if (GetParam().firstInstall) {
            fs::remove_all(contents() + "/runtime");
            makeLauncherOutdated();
            fs::create_directories(appData());
        } else if (GetParam().outdatedLauncher) {
            makeLauncherOutdated();
            installJar(mRelease.jar);
        } else {
            installJar(TestJar::OlderRecorder);
        }
    }

    // All steps of a short run. Of a long one: every rename, remove and chmod
    // (where an installation changes shape or becomes startable), the first and
    // last of each run of removals in one directory, and of the many writes, new
    // directories and hard links of an extraction (which only fill a staging
    // area or a temporary file) every sixteenth.
    static std::vector<long> chosen(const std::vector<UpdaterStep>& steps)
    {
        std::set<long> points;
        if (steps.size() <= 40) {
            for (const UpdaterStep& s : steps) {
                points.insert(s.number);
            }
            return std::vector<long>(points.begin(), points.end());
        }
        auto key = [&steps](size_t i) {
            return steps[i].call + " " + fs::path(steps[i].path).parent_path().string();
        };
        size_t bulk = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            const std::string& call = steps[i].call;
            // An entry staged from its range goes into its place in staging by a rename.
            const bool staged = call == "rename" && steps[i].path.find("\\partial") != std::string::npos;
            if (call == "open" || call == "mkdir" || call == "link" || staged) {
                if (bulk++ % 16 == 0) {
                    points.insert(steps[i].number);
                }
                continue;
            }
            const bool first = i == 0 || key(i - 1) != key(i);
            const bool last = i + 1 == steps.size() || key(i + 1) != key(i);
            if (first || last || call != "unlink") {
                points.insert(steps[i].number);
            }
        }
        return std::vector<long>(points.begin(), points.end());
    }

    static std::vector<long> shareOf(const std::vector<long>& points, int shard)
    {
        std::vector<long> share;
        for (size_t i = static_cast<size_t>(shard); i < points.size(); i += kShards) {
            share.push_back(points[i]);
        }
        return share;
    }

    std::string describe(const std::vector<UpdaterStep>& steps, long number) const
    {
        for (const UpdaterStep& s : steps) {
            if (s.number == number) {
                return "killed before step " + std::to_string(number) + " (" + s.call + " " + s.path + ")";
            }
        }
        return "killed before step " + std::to_string(number);
    }

    // The server keeps running; only this start is sent to a closed port.
    ChildResult runOffline()
    {
        return runLauncher({}, {"LARKSPIRE_MANIFEST_URL=https://127.0.0.1:1/lk/launcher.json"});
    }

    // A start without a network reaches the Java launcher's main with, of each
    // part, one of the given digests (the old one or the new one).
    void expectOfflineStart(const std::string& what, const std::set<std::string>& launchers,
                            const std::set<std::string>& jars)
    {
        forgetJavaRun();
        const ChildResult offline = runOffline();
        ASSERT_FALSE(offline.timedOut) << what << "\n" << offline.output;
        EXPECT_EQ(offline.exitStatus, 0) << what << " (offline)\n" << offline.output << launcherLog();
        EXPECT_TRUE(javaMainRan()) << what << " (offline)\n" << launcherLog();
        EXPECT_EQ(launchers.count(File(launcher()).getSHA1()), 1u) << what << " (offline): launcher of neither";
        EXPECT_EQ(jars.count(File(installedJar()).getSHA1()), 1u) << what << " (offline): jar of neither";
    }

    // Before a first install's parts are in, nothing can start offline: the
    // start ends with its message. One that reaches main runs the new jar
    // on a launcher of either.
    void expectOfflineStartOfAFirstInstall(const std::string& what, const std::set<std::string>& launchers,
                                           const std::string& releasedJar)
    {
        forgetJavaRun();
        const ChildResult offline = runOffline();
        ASSERT_FALSE(offline.timedOut) << what << "\n" << offline.output;
        if (javaMainRan()) {
            EXPECT_EQ(offline.exitStatus, 0) << what << " (offline)\n" << offline.output << launcherLog();
            EXPECT_EQ(launchers.count(File(launcher()).getSHA1()), 1u) << what << " (offline): launcher of neither";
            EXPECT_EQ(File(installedJar()).getSHA1(), releasedJar) << what << " (offline): not the released jar";
        } else {
            EXPECT_TRUE(contains(offline.output, "Unable to download")) << what << " (offline)\n" << offline.output;
        }
    }
};

TEST_P(InterruptedUpdate, NextStartsRunOfflineAndRepairOnline)
{
    serveRelease();
    prepare();
    const std::string oldLauncher = File(launcher()).getSHA1();
    const std::string oldJar = File(installedJar()).getSHA1();
    const std::vector<UpdaterStep> steps = traceUpdaterSteps();
    ASSERT_FALSE(steps.empty()) << "the updater changed nothing";
    const std::string releasedLauncher = File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1();
    const std::string releasedJar = File(mRelease.jar).getSHA1();
    const std::set<std::string> releasedBundle = pathsBelow(mRelease.bundle);
    if (GetParam().firstInstall) {
        ASSERT_TRUE(oldLauncher != releasedLauncher && oldJar.empty()) << "a launcher to update, no jar";
        ASSERT_TRUE(contains(updaterLog(), "while it downloads")) << "the package was not staged as it came";
    } else {
        ASSERT_NE(oldLauncher == releasedLauncher, oldJar == releasedJar) << "exactly one part is outdated";
    }
    if (GetParam().outdatedLauncher && !GetParam().firstInstall) {
        // The runtime is unchanged: the kills must fall into taking it from the installed bundle too.
        const auto reuseSteps = std::count_if(steps.begin(), steps.end(), [](const UpdaterStep& s) {
            return s.call == "link" && s.path.find(".larkspireUpdate_tmp") != std::string::npos;
        });
        ASSERT_GT(reuseSteps, 0) << "the installation took nothing from the installed bundle";
    }

    for (const long point : shareOf(chosen(steps), GetParam().shard)) {
        const std::string what = describe(steps, point);
        prepare();
        const ChildResult killed = runLauncher({}, faultSwitch("LARKSPIRE_KILL_AT=" + std::to_string(point)));
        ASSERT_FALSE(killed.timedOut) << what << "\n" << killed.output;
        EXPECT_FALSE(contains(updaterLog(), "Starting application: ")) << what << ": the updater ran on";

        if (GetParam().offlineFirst && GetParam().firstInstall) {
            expectOfflineStartOfAFirstInstall(what, {oldLauncher, releasedLauncher}, releasedJar);
        } else if (GetParam().offlineFirst) {
            expectOfflineStart(what, {oldLauncher, releasedLauncher}, {oldJar, releasedJar});
        }

        forgetJavaRun();
        const ChildResult online = runLauncher({});
        ASSERT_FALSE(online.timedOut) << what << "\n" << online.output;
        EXPECT_EQ(online.exitStatus, 0) << what << " (online)\n" << online.output;
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << what << " (online)\n" << launcherLog() << updaterLog();
        EXPECT_TRUE(javaMainRan()) << what << " (online)";
        EXPECT_EQ(File(launcher()).getSHA1(), releasedLauncher) << what;
        EXPECT_EQ(File(installedJar()).getSHA1(), releasedJar) << what;
        EXPECT_EQ(difference(pathsBelow(mBundle), releasedBundle), "") << what << ": the bundle is not the released one";
        EXPECT_EQ(leftoversIn(appData()), "") << what << ": left in the data folder";
        if (HasFailure()) {
            break; // one interruption is enough to show the fault; the rest would repeat it
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Installations, InterruptedUpdate, ::testing::ValuesIn(interruptions()),
                         [](const ::testing::TestParamInfo<Interruption>& info) { return info.param.name; });

} // namespace
