// A runtime damaged outside any update: the player reaches the Java launcher
// within two starts, whether or not an update is also due. A JVM library that
// cannot be opened is known before any VM exists, so with nothing else to
// update that very start hands over and repairs; a VM that ends the process
// leaves the repair to the next start. Afterwards the installation starts
// offline and online.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/FixtureTools.h"

namespace fs = std::filesystem;

namespace {

// Each start, with the updater it hands over to and the launcher that starts
// again, must be over within this.
const int startTimeoutSeconds = 30;

struct Damage {
    const char* name;
    void (*apply)(const fs::path& home);
    bool libraryUnopenable; // dlopen fails: no VM is ever created
};

void truncateToHalf(const fs::path& file)
{
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(fs::file_size(file) / 2)), 0) << file;
}

const Damage damages[] = {
    {"LibjimageMissing", [](const fs::path& home) { ASSERT_TRUE(fs::remove(home / "lib/libjimage.so")); }, false},
    {"LibjavaTruncated", [](const fs::path& home) { truncateToHalf(home / "lib/libjava.so"); }, false},
    {"ModulesMissing", [](const fs::path& home) { ASSERT_TRUE(fs::remove(home / "lib/modules")); }, false},
    {"JvmLibraryEmpty",
     [](const fs::path& home) { ASSERT_EQ(truncate(fs::canonical(home / "lib/jli/libjli.dylib").c_str(), 0), 0); },
     true},
    {"LibraryLinkDangling",
     [](const fs::path& home) {
         fs::remove(home / "lib/jli/libjli.dylib");
         fs::create_symlink("../server/gone.so", home / "lib/jli/libjli.dylib");
     },
     true},
};

const char* const repairLine = "Native launcher is current, but its runtime could not start: installing it again";

struct DamageCase {
    Damage damage;
    bool updateDue; // the launcher jar is outdated as well

    // An update that is due is handed over before the library is tried, and
    // the relaunch after it never hands over again: the repair waits for the
    // next start then.
    bool repairedByTheFirstStart() const { return damage.libraryUnopenable && !updateDue; }
};

void PrintTo(const DamageCase& c, std::ostream* out)
{
    *out << c.damage.name << (c.updateDue ? " with an update due" : "");
}

class DamagedRuntime : public FlowFixture, public ::testing::WithParamInterface<DamageCase> {
protected:
    fs::path runtimeHome() const { return contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion; }

    // True when this start reached the Java launcher's main.
    bool start(const std::string& what)
    {
        fs::remove(appData() + "/" + JavaFixture::argumentsFile());
        const ChildResult result = runLauncher({}, {}, startTimeoutSeconds);
        EXPECT_FALSE(result.timedOut) << what << "\n" << result.output;
        mOutput += "--- " + what + "\n" + result.output + launcherLog() + updaterLog();
        const std::vector<std::string> arguments = javaArguments();
        // The repair is the updater's alone: Java never sees its option.
        EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "--repair"), 0) << what;
        return !arguments.empty();
    }

    std::string mOutput;
};

TEST_P(DamagedRuntime, IsRepairedByTheFirstStartThatCanKnowIt)
{
    installBundle();
    installJar(GetParam().updateDue ? JavaFixture::jar(TestJar::NoMainMethod) : mRelease.jar);
    GetParam().damage.apply(runtimeHome());
    serveRelease();

    const bool first = start("first start");
    if (GetParam().repairedByTheFirstStart()) {
        ASSERT_TRUE(first) << "the first start hands over and repairs\n" << mOutput;
    } else {
        ASSERT_TRUE(first || start("second start")) << mOutput;
    }
    // One repair, by the updater the last start handed over to.
    EXPECT_EQ(requests(mRelease.nativeFile), 1) << mOutput;
    EXPECT_TRUE(contains(updaterLog(), repairLine)) << mOutput;
    EXPECT_FALSE(fs::exists(appData() + "/runtimeFailed")) << mOutput;

    mServer.reset();
    EXPECT_TRUE(start("offline")) << mOutput;
    serveRelease();
    EXPECT_TRUE(start("online")) << mOutput;
    EXPECT_EQ(requests(mRelease.nativeFile), 0) << mOutput;
    EXPECT_FALSE(contains(launcherLog(), "We need to update!")) << mOutput;
}

// The release's own runtime cannot start either: the repair is tried once,
// then the player is told, and nothing hands over again and again.
TEST_F(DamagedRuntime, ThatTheReleaseCannotRepairEndsWithTheDownloadFailureMessage)
{
    installBundle();
    installJar(mRelease.jar);
    damages[3].apply(runtimeHome()); // the JVM library of zero bytes
    const std::string broken = mDir.file("native-broken.zip");
    const ToolResult made = FixtureTools::python(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as src, zipfile.ZipFile(sys.argv[2], 'w') as out:\n"
        "    for info in src.infolist():\n"
        "        data = b'' if info.filename.endswith('/libjvm.so') else src.read(info)\n"
        "        out.writestr(info, data, compress_type=zipfile.ZIP_STORED)\n",
        {mRelease.releaseDir + "/" + mRelease.nativeFile, broken});
    ASSERT_TRUE(made.ok()) << made.output;
    serveReleaseWithPackage(broken);

    const ChildResult result = runLauncher({}, {}, startTimeoutSeconds);

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(requests(mRelease.nativeFile), 1) << result.output;
    EXPECT_TRUE(javaArguments().empty());
    EXPECT_TRUE(contains(result.output, "Unable to download Larkspire. Please try again later.")) << result.output;
    EXPECT_TRUE(fs::exists(appData() + "/runtimeFailed"));
}

std::vector<DamageCase> damageCases()
{
    std::vector<DamageCase> cases;
    for (const Damage& damage : damages) {
        cases.push_back({damage, false});
        cases.push_back({damage, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRuntime, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.damage.name) + (info.param.updateDue ? "UpdateDue" : "");
                         });

} // namespace
