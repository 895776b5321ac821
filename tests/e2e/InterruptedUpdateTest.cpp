// The updater killed (SIGKILL) at every step of an installation: after each
// such interruption the next start, against a healthy server, must end with
// the released installation in place and the Java launcher running.
//
// The steps are the updater's own file-system changes, counted by a preloaded
// kill switch (tests/support/preload/KillSwitch.cpp): a first run lists them,
// then each chosen step gets a fresh installation, a run killed right before
// that step, and the next start.

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "FlowFixture.h"
#include "file/File.h"

namespace fs = std::filesystem;

namespace {

struct Step {
    long number;
    std::string call;
    std::string path;
};

struct Interruption {
    const char* name;
    bool outdatedLauncher; // the native package is installed; else only the jar
};

void PrintTo(const Interruption& c, std::ostream* out)
{
    *out << c.name;
}

class InterruptedUpdate : public FlowFixture, public ::testing::WithParamInterface<Interruption> {
protected:
    void prepare()
    {
        std::error_code ignored;
        fs::remove_all(mBundle, ignored);
        fs::remove_all(home(), ignored);
        fs::create_directories(home());
        installBundle();
        if (GetParam().outdatedLauncher) {
            makeLauncherOutdated();
            installJar(mRelease.jar);
        } else {
            installJar(TestJar::NoMainMethod); // an older launcher jar
        }
    }

    std::vector<std::string> killSwitch(const std::string& setting) const
    {
        std::string asan = "ASAN_OPTIONS=handle_segv=0:detect_leaks=0:verify_asan_link_order=0";
        return {std::string("LD_PRELOAD=") + LARKSPIRE_KILL_SWITCH, "LARKSPIRE_KILL_PROGRAM=nativeUpdater", setting,
                asan};
    }

    std::vector<Step> traceSteps()
    {
        const std::string trace = mDir.file("steps.txt");
        const ChildResult result = runLauncher({}, killSwitch("LARKSPIRE_KILL_TRACE=" + trace));
        EXPECT_FALSE(result.timedOut) << result.output;
        std::vector<Step> steps;
        std::istringstream in(TempDir::read(trace));
        Step step;
        std::string outcome;
        while (in >> step.number >> step.call >> outcome && std::getline(in >> std::ws, step.path)) {
            // A call that failed (mkdir of a directory that exists) changed nothing.
            if (outcome == "ok") {
                steps.push_back(step);
            }
        }
        return steps;
    }

    // All steps of a short run. Of a long one: every rename, remove and chmod (where an installation changes shape or
    // becomes startable), the first and last of each run of removals in one
    // directory, and of the many writes and new directories of an extraction
    // (which only fill a staging area or a temporary file) every sixteenth.
    static std::vector<long> chosen(const std::vector<Step>& steps)
    {
        std::set<long> points;
        if (steps.size() <= 40) {
            for (const Step& s : steps) {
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
            if (call == "open" || call == "mkdir") {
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

    std::string describe(const std::vector<Step>& steps, long number) const
    {
        for (const Step& s : steps) {
            if (s.number == number) {
                return "killed before step " + std::to_string(number) + " (" + s.call + " " + s.path + ")";
            }
        }
        return "killed before step " + std::to_string(number);
    }
};

TEST_P(InterruptedUpdate, NextStartEndsWithTheReleasedInstallationRunning)
{
    serveRelease();
    prepare();
    const std::vector<Step> steps = traceSteps();
    ASSERT_FALSE(steps.empty()) << "the updater changed nothing";
    const std::string releasedLauncher = File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1();
    const std::string releasedJar = File(mRelease.jar).getSHA1();
    const std::string runtimeLibrary = contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion + "/lib/jli/libjli.dylib";

    for (const long point : chosen(steps)) {
        const std::string what = describe(steps, point);
        prepare();
        const ChildResult killed = runLauncher({}, killSwitch("LARKSPIRE_KILL_AT=" + std::to_string(point)));
        ASSERT_FALSE(killed.timedOut) << what << "\n" << killed.output;
        EXPECT_FALSE(contains(updaterLog(), "Starting application: ")) << what << ": the updater ran on";

        const ChildResult next = runLauncher({});
        ASSERT_FALSE(next.timedOut) << what << "\n" << next.output;
        EXPECT_EQ(next.exitStatus, 0) << what << "\n" << next.output;
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << what << "\n" << launcherLog() << updaterLog();
        EXPECT_EQ(File(launcher()).getSHA1(), releasedLauncher) << what;
        EXPECT_EQ(File(installedJar()).getSHA1(), releasedJar) << what;
        EXPECT_TRUE(fs::exists(runtimeLibrary)) << what;
        if (HasFailure()) {
            break; // one interruption is enough to show the fault; the rest would repeat it
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Installations, InterruptedUpdate,
                         ::testing::Values(Interruption{"LauncherJar", false}, Interruption{"NativeLauncher", true}),
                         [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

} // namespace
