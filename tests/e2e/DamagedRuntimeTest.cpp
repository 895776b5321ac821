// A start that fails: only what a new runtime can mend (a JVM library that
// cannot be opened, a VM that is not created or ends the process before main)
// makes a start hand over to repair the runtime, and each release is repaired
// at most once. A main class that is missing or throws is the jar's fault:
// no runtime is downloaded for it. A library that cannot be opened is known
// before any VM exists, so the first start repairs it, even with an update
// due; a VM that ends the process leaves the repair to the next start.
// Afterwards the installation starts offline and online.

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

enum class Cause {
    LibraryUnopenable, // dlopen fails: no VM is ever created
    VmNotCreated,      // JNI_CreateJavaVM returns a failure
    ProcessEnds,       // the VM ends the process while it is created
    MainClassMissing,
    MainThrows,
};

bool runtimeCause(Cause cause)
{
    return cause == Cause::LibraryUnopenable || cause == Cause::VmNotCreated || cause == Cause::ProcessEnds;
}

struct Damage {
    const char* name;
    void (*apply)(const fs::path& home); // null: the runtime is whole
    Cause cause;
    // What the launcher logs for a jar that fails (a repaired runtime logs
    // its failure in a log that the relaunch replaces), or null.
    const char* logged;
};

void truncateToHalf(const fs::path& file)
{
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(fs::file_size(file) / 2)), 0) << file;
}

void emptyJvmLibrary(const fs::path& home)
{
    ASSERT_EQ(truncate(fs::canonical(home / "lib/jli/libjli.dylib").c_str(), 0), 0);
}

// The JVM library becomes one whose JNI_CreateJavaVM fails and returns.
void vmThatIsNotCreated(const fs::path& home)
{
    const fs::path source = home / "failing-vm.c";
    std::ofstream(source) << "int JNI_CreateJavaVM(void** vm, void** env, void* arguments)\n"
                             "{\n"
                             "    (void)vm; (void)env; (void)arguments;\n"
                             "    return -1;\n"
                             "}\n";
    const fs::path library = home / "lib/jli/libjli.dylib";
    fs::remove(library);
    const ToolResult made = FixtureTools::run({"cc", "-shared", "-fPIC", "-o", library.string(), source.string()});
    ASSERT_TRUE(made.ok()) << made.output;
    fs::remove(source);
}

const Damage damages[] = {
    {"VmCreationFails", vmThatIsNotCreated, Cause::VmNotCreated, nullptr},
    {"LibjimageMissing", [](const fs::path& home) { ASSERT_TRUE(fs::remove(home / "lib/libjimage.so")); },
     Cause::ProcessEnds, nullptr},
    {"LibjavaTruncated", [](const fs::path& home) { truncateToHalf(home / "lib/libjava.so"); }, Cause::ProcessEnds,
     nullptr},
    {"ModulesMissing", [](const fs::path& home) { ASSERT_TRUE(fs::remove(home / "lib/modules")); },
     Cause::ProcessEnds, nullptr},
    {"JvmLibraryEmpty", emptyJvmLibrary, Cause::LibraryUnopenable, nullptr},
    {"LibraryLinkDangling",
     [](const fs::path& home) {
         fs::remove(home / "lib/jli/libjli.dylib");
         fs::create_symlink("../server/gone.so", home / "lib/jli/libjli.dylib");
     },
     Cause::LibraryUnopenable, nullptr},
    {"MainClassMissing", nullptr, Cause::MainClassMissing, "Main class net.larkspire.launcher.Main not found"},
    {"MainThrows", nullptr, Cause::MainThrows,
     "Java main ended with an exception: java.lang.IllegalStateException: thrown by main\n"},
};

const char* const repairLine = "Native launcher is current, but its runtime could not start: installing it again";
const char* const downloadFailed = "Unable to download Larkspire. Please try again later.";

struct DamageCase {
    Damage damage;
    bool updateDue; // the launcher jar is outdated as well

    // The VM that ends the process leaves the repair to the next start; so
    // does a VM that is not created while an update is due, as the update is
    // handed over before the VM is tried and the relaunch never hands over.
    bool repairedByTheFirstStart() const
    {
        return damage.cause == Cause::LibraryUnopenable || (damage.cause == Cause::VmNotCreated && !updateDue);
    }
};

void PrintTo(const DamageCase& c, std::ostream* out)
{
    *out << c.damage.name << (c.updateDue ? " with an update due" : "");
}

std::string replacedEverywhere(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Each installation is one the updater made, so it keeps the record of the
// released index: the damage happened since, and only a failed start shows it
// (without a record the first start would read the installed files against
// the index and find the damage before any VM is tried).
class DamagedRuntime : public FlowFixture, public ::testing::WithParamInterface<DamageCase> {
protected:
    fs::path runtimeHome() const { return contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion; }
    bool recorded() const { return fs::exists(appData() + "/runtimeFailed"); }

    // True when this start reached the recording jar's main.
    bool start(const std::string& what)
    {
        fs::remove(appData() + "/" + JavaFixture::argumentsFile());
        const ChildResult result = runLauncher({}, {}, startTimeoutSeconds);
        EXPECT_FALSE(result.timedOut) << what << "\n" << result.output;
        mLastOutput = result.output;
        mOutput += "--- " + what + "\n" + result.output + launcherLog() + updaterLog();
        const std::vector<std::string> arguments = javaArguments();
        // The repair is the updater's alone: Java never sees its option.
        EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "--repair"), 0) << what;
        return !arguments.empty();
    }

    // The jar the case starts with; a Java cause's is current in the manifest.
    void installJarOf(const DamageCase& c)
    {
        if (c.damage.cause == Cause::MainClassMissing) {
            installJar(JavaFixture::jar(TestJar::NoMainClass));
        } else if (c.damage.cause == Cause::MainThrows) {
            installJar(JavaFixture::jarFromSource("package net.larkspire.launcher;\n"
                                                  "public class Main {\n"
                                                  "    public static void main(String[] arguments) {\n"
                                                  "        throw new IllegalStateException(\"thrown by main\");\n"
                                                  "    }\n"
                                                  "}\n"));
        } else {
            installJar(c.updateDue ? JavaFixture::jar(TestJar::NoMainMethod) : mRelease.jar);
        }
        if (c.damage.apply != nullptr) {
            c.damage.apply(runtimeHome());
        }
    }

    // The package as a server that answers byte ranges serves it: a repair
    // fetches only the entries the installed bundle lacks.
    void servePackageByRanges()
    {
        TestHttpServer::Response package =
            TestHttpServer::Response::text(200, TempDir::read(mRelease.releaseDir + "/" + mRelease.nativeFile));
        package.ranges = true;
        mServer->route("/lk/" + mRelease.nativeFile, package);
    }
    // Each repair fetches the index once: the record answers every other start.
    int repairs() const { return requests(indexFileIn(mRelease.releaseDir)); }

    // The release, naming the installed jar as its own when the case's fault is the jar's.
    void serveFor(const DamageCase& c)
    {
        if (runtimeCause(c.damage.cause)) {
            serveRelease();
            servePackageByRanges();
            return;
        }
        const std::string released = File(mRelease.jar).getSHA1();
        const std::string installed = File(installedJar()).getSHA1();
        serveRelease([&](const std::string& manifest) { return replacedEverywhere(manifest, released, installed); });
    }

    // The released package with libjvm.so emptied: its runtime cannot start
    // either. `stored` or deflated makes two such packages of other bytes.
    std::string brokenPackage(const std::string& name, bool stored)
    {
        const std::string broken = mDir.file(name);
        const ToolResult made = FixtureTools::python(
            "import sys, zipfile\n"
            "kind = zipfile.ZIP_STORED if sys.argv[3] == 'stored' else zipfile.ZIP_DEFLATED\n"
            "with zipfile.ZipFile(sys.argv[1]) as src, zipfile.ZipFile(sys.argv[2], 'w') as out:\n"
            "    for info in src.infolist():\n"
            "        data = b'' if info.filename.endswith('/libjvm.so') else src.read(info)\n"
            "        out.writestr(info, data, compress_type=kind)\n",
            {mRelease.releaseDir + "/" + mRelease.nativeFile, broken, stored ? "stored" : "deflated"});
        EXPECT_TRUE(made.ok()) << made.output;
        return broken;
    }

    std::string mOutput;
    std::string mLastOutput;
};

// Three starts online with the same server: the runtime is repaired once for a
// runtime cause, by the damaged entries' ranges alone, and never for the jar's.
TEST_P(DamagedRuntime, OnlyARuntimeThatCannotStartIsDownloadedAndOnlyOnce)
{
    const DamageCase c = GetParam();
    installBundle();
    recordInstalledIndex();
    installJarOf(c);
    serveFor(c);

    const bool first = start("first start");
    const bool second = start("second start");
    const bool third = start("third start");
    if (c.damage.logged != nullptr) {
        EXPECT_TRUE(contains(mOutput, c.damage.logged)) << mOutput;
    }

    if (runtimeCause(c.damage.cause)) {
        EXPECT_EQ(first, c.repairedByTheFirstStart()) << mOutput;
        EXPECT_TRUE(second && third) << mOutput;
        EXPECT_EQ(repairs(), 1) << mOutput;
        EXPECT_EQ(wholeRequests(mRelease.nativeFile), 0) << mOutput;
        EXPECT_TRUE(contains(updaterLog(), repairLine)) << mOutput;
    } else {
        EXPECT_EQ(requests(mRelease.nativeFile), 0) << mOutput;
        EXPECT_FALSE(contains(launcherLog(), "We need to update!")) << mOutput;
    }
    EXPECT_FALSE(recorded()) << mOutput;

    mServer.reset();
    const bool offline = start("offline");
    EXPECT_FALSE(recorded()) << mOutput;
    serveFor(c);
    const bool online = start("online");
    EXPECT_EQ(offline, runtimeCause(c.damage.cause)) << mOutput;
    EXPECT_EQ(online, runtimeCause(c.damage.cause)) << mOutput;
    EXPECT_EQ(requests(mRelease.nativeFile), 0) << mOutput;
    EXPECT_FALSE(contains(launcherLog(), "We need to update!")) << mOutput;
    EXPECT_FALSE(recorded()) << mOutput;
}

// The release's own runtime cannot start either: it is downloaded once, then
// every start tells the player, offline too, until the manifest names another
// release, which gets one more try.
TEST_F(DamagedRuntime, ARepairThatDoesNotHelpIsTriedOncePerRelease)
{
    installBundle();
    recordInstalledIndex();
    installJar(mRelease.jar);
    emptyJvmLibrary(runtimeHome());
    serveReleaseWithPackage(brokenPackage("native-broken.zip", true));

    for (const char* what : {"first start", "second start", "third start"}) {
        EXPECT_FALSE(start(what)) << mOutput;
        EXPECT_TRUE(contains(mLastOutput, downloadFailed)) << what << "\n" << mOutput;
    }
    EXPECT_EQ(requests(mRelease.nativeFile), 1) << mOutput;
    EXPECT_TRUE(recorded());

    mServer.reset();
    EXPECT_FALSE(start("offline")) << mOutput;
    EXPECT_TRUE(contains(mLastOutput, downloadFailed)) << mOutput;

    serveReleaseWithPackage(brokenPackage("native-broken-again.zip", false));
    EXPECT_FALSE(start("another broken release")) << mOutput;
    EXPECT_FALSE(start("another broken release, again")) << mOutput;
    EXPECT_TRUE(contains(mLastOutput, downloadFailed)) << mOutput;
    EXPECT_EQ(requests(mRelease.nativeFile), 1) << mOutput;

    serveRelease();
    servePackageByRanges();
    EXPECT_TRUE(start("a release that mends it")) << mOutput;
    EXPECT_EQ(repairs(), 1) << mOutput;
    EXPECT_EQ(wholeRequests(mRelease.nativeFile), 0) << mOutput;
    EXPECT_FALSE(recorded()) << mOutput;

    mServer.reset();
    EXPECT_TRUE(start("offline after the mend")) << mOutput;
    serveRelease();
    EXPECT_TRUE(start("online after the mend")) << mOutput;
    EXPECT_EQ(requests(mRelease.nativeFile), 0) << mOutput;
}

// A repair whose download fails has repaired nothing: the next start repairs
// the same release again, and then the game runs.
TEST_F(DamagedRuntime, ARepairWhoseDownloadFailedIsTriedAgain)
{
    installBundle();
    recordInstalledIndex();
    installJar(mRelease.jar);
    emptyJvmLibrary(runtimeHome());
    serveRelease();
    mServer->route("/lk/" + mRelease.nativeFile, TestHttpServer::Response::text(404, "gone"));

    EXPECT_FALSE(start("a repair whose download fails")) << mOutput;
    EXPECT_GT(requests(mRelease.nativeFile), 0) << mOutput;
    EXPECT_TRUE(recorded());

    servePackageByRanges();
    const int wholeBefore = wholeRequests(mRelease.nativeFile);
    EXPECT_TRUE(start("the next start repairs it")) << mOutput;
    EXPECT_TRUE(contains(updaterLog(), repairLine)) << mOutput;
    EXPECT_EQ(wholeRequests(mRelease.nativeFile), wholeBefore) << "by ranges\n" << mOutput;
    EXPECT_FALSE(recorded()) << mOutput;

    mServer.reset();
    EXPECT_TRUE(start("offline after the repair")) << mOutput;
    serveRelease();
    EXPECT_TRUE(start("online after the repair")) << mOutput;
    EXPECT_EQ(requests(mRelease.nativeFile), 0) << mOutput;
}

std::vector<DamageCase> damageCases()
{
    std::vector<DamageCase> cases;
    for (const Damage& damage : damages) {
        cases.push_back({damage, false});
        if (runtimeCause(damage.cause)) {
            cases.push_back({damage, true});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRuntime, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.damage.name) + (info.param.updateDue ? "UpdateDue" : "");
                         });

} // namespace
