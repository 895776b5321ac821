// A runtime damaged outside any update: the player reaches the Java launcher
// within two starts, the second repairing what the first found, whether or not
// an update is also due. Afterwards the installation starts offline and online.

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
};

void truncateToHalf(const fs::path& file)
{
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(fs::file_size(file) / 2)), 0) << file;
}

const Damage damages[] = {
    {"LibjimageMissing", [](const fs::path& home) { ASSERT_TRUE(fs::remove(home / "lib/libjimage.so")); }},
    {"LibjavaTruncated", [](const fs::path& home) { truncateToHalf(home / "lib/libjava.so"); }},
    {"ModulesMissing", [](const fs::path& home) { ASSERT_TRUE(fs::remove(home / "lib/modules")); }},
    {"JvmLibraryEmpty",
     [](const fs::path& home) { ASSERT_EQ(truncate(fs::canonical(home / "lib/jli/libjli.dylib").c_str(), 0), 0); }},
    {"LibraryLinkDangling",
     [](const fs::path& home) {
         fs::remove(home / "lib/jli/libjli.dylib");
         fs::create_symlink("../server/gone.so", home / "lib/jli/libjli.dylib");
     }},
};

struct DamageCase {
    Damage damage;
    bool updateDue; // the launcher jar is outdated as well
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

TEST_P(DamagedRuntime, IsRepairedByTheNextStartAtTheLatest)
{
    installBundle();
    installJar(GetParam().updateDue ? JavaFixture::jar(TestJar::NoMainMethod) : mRelease.jar);
    GetParam().damage.apply(runtimeHome());
    serveRelease();

    const bool first = start("first start");
    ASSERT_TRUE(first || start("second start")) << mOutput;
    EXPECT_GE(requests(mRelease.nativeFile), 1) << mOutput;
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
