// Whether a start installs the native package: when the launcher's digest is
// not the manifest's, and also when the manifest names an index and the
// installed bundle is not what it lists. The record of the installed index
// answers without any download when it is that index; another record is
// compared with the fetched index entry by entry, and without a record the
// installed files are read once. Each release here is made by
// `larkspire-pack release` from the fixture's bundle changed in one way. An
// update removes what the release before installed and the new one lacks,
// and nothing else; a failed swap puts it back. Every case ends in the game,
// and the next starts, offline and online, too.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "FlowFixture.h"
#include "archive/SHA1.h"
#include "file/File.h"
#include "support/BuildCache.h"
#include "support/ChildProcess.h"
#include "support/FixtureTools.h"
#include "support/TreeSnapshot.h"

namespace fs = std::filesystem;

namespace {

using Snapshot = std::map<std::string, std::string>;

const std::string binaryDir = LARKSPIRE_BINARY_DIR;
const char* const droppedFile = "Contents/Resources/dropped.txt";

// The fixture's bundle changed in one way each, released:
//   runtime  a file under the runtime has other bytes; the launcher is the same
//   plist    Info.plist names another product
//   again    the same bundle packed again: other time stamps, so another package
//   extra    one more file, which the fixture's release then drops
std::string variantsDir()
{
    const InstalledRelease& release = BundleFixture::release();
    const std::string key = "decision-" + sha1(release.nativeFile + File(binaryDir + "/larkspire-pack").getSHA1() +
                                               File(release.jar).getSHA1())
                                              .substr(0, 16);
    return BuildCache::directory(key, [&release](const std::string& staging) {
        const std::string runtimeRelease = "/Contents/runtime/jre-x64/" + release.runtimeVersion + "/release";
        return makeVariantRelease(release, staging + "/runtime",
                           [&](const std::string& bundle) {
                               std::ofstream(bundle + runtimeRelease, std::ios::app) << "IMPLEMENTOR=\"next\"\n";
                               return true;
                           }) &&
               makeVariantRelease(release, staging + "/plist",
                           [](const std::string& bundle) {
                               const ToolResult edited = FixtureTools::python(
                                   "import plistlib, sys\n"
                                   "with open(sys.argv[1], 'rb') as f: p = plistlib.load(f)\n"
                                   "p['CFBundleName'] = 'Larkspire Next'\n"
                                   "with open(sys.argv[1], 'wb') as f: plistlib.dump(p, f)\n",
                                   {bundle + "/Contents/Info.plist"});
                               return edited.ok();
                           }) &&
               makeVariantRelease(release, staging + "/again",
                           [](const std::string& bundle) {
                               const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
                               std::error_code ignored;
                               for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
                                   if (!entry.is_symlink()) {
                                       fs::last_write_time(entry.path(), earlier, ignored);
                                   }
                               }
                               return true;
                           }) &&
               makeVariantRelease(release, staging + "/extra", [](const std::string& bundle) {
                   fs::create_directories(bundle + "/Contents/Resources");
                   std::ofstream(bundle + "/" + droppedFile) << "a file the next release drops\n";
                   return true;
               });
    });
}

class DecisionFixture : public VariantFlowFixture {
protected:
    void SetUp() override
    {
        VariantFlowFixture::SetUp();
        mVariants = variantsDir();
        ASSERT_FALSE(mVariants.empty()) << "the variant releases could not be made";
    }

    std::string indexOf(const std::string& variant) const
    {
        return TempDir::read(releaseOf(variant) + "/" + indexFileIn(releaseOf(variant)));
    }
    std::string runtimeRelease() const { return contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion + "/release"; }

    // The start after: offline it runs what is installed; online it finds
    // the native launcher current and downloads no package.
    void expectNextStarts(const std::function<void()>& serve, const std::string& nativeFile)
    {
        for (const bool online : {false, true}) {
            const char* const what = online ? "online" : "offline";
            if (online) {
                serve();
            } else {
                mServer.reset();
            }
            forgetJavaRun();
            const ChildResult next = runLauncher({});
            ASSERT_FALSE(next.timedOut) << what << "\n" << next.output;
            EXPECT_EQ(next.exitStatus, 0) << what << "\n" << next.output;
            EXPECT_TRUE(javaMainRan()) << what << "\n" << launcherLog();
            if (online) {
                EXPECT_TRUE(contains(launcherLog(), "\nNative launcher is current\n")) << launcherLog();
                EXPECT_EQ(requests(nativeFile), 0) << launcherLog();
            }
        }
    }

};

struct DecisionCase {
    const char* name;
    const char* served; // "" the fixture's release, else a variant's
    enum class Installed { AsReleased, LauncherOutdated, RuntimeFileChanged } installed;
    bool record; // the record of the fixture's release is in the data folder
    enum class Manifest { AsMade, NoIndex, IndexGone } manifest;
    bool updates;
    // What the deciding program logs (the updater's log when it updates);
    // "<version>" stands for the runtime's version directory.
    const char* line;
    // Requests for the index across the launcher and the updater it hands over to.
    int indexRequests;
};

void PrintTo(const DecisionCase& c, std::ostream* out)
{
    *out << c.name;
}

using Installed = DecisionCase::Installed;
using Manifest = DecisionCase::Manifest;

const DecisionCase decisionCases[] = {
    {"LauncherChanged", "", Installed::LauncherOutdated, true, Manifest::AsMade, true, "\nNative update needed\n", 1},
    {"RuntimeOnlyChanged", "runtime", Installed::AsReleased, true, Manifest::AsMade, true,
     "\nThe installed bundle differs from the manifest's index: "
     "Contents/runtime/jre-x64/<version>/release: size\n", 1},
    {"InfoPlistOnlyChanged", "plist", Installed::AsReleased, true, Manifest::AsMade, true,
     "\nThe installed bundle differs from the manifest's index: Contents/Info.plist: size\n", 1},
    {"SameBundleReleasedAgain", "again", Installed::AsReleased, true, Manifest::AsMade, false,
     "\nThe installed bundle is what the manifest's index lists; kept that index\n", 1},
    {"TheRecordIsTheIndex", "", Installed::AsReleased, true, Manifest::AsMade, false,
     "\nThe installed bundle is the one the manifest's index lists\n", 0},
    {"NoIndexInTheManifest", "", Installed::RuntimeFileChanged, false, Manifest::NoIndex, false,
     "\nNative launcher is current\n", 0},
    {"NoRecordAndMatchingFiles", "", Installed::AsReleased, false, Manifest::AsMade, false,
     "\nThe installed bundle is what the manifest's index lists; kept that index\n", 1},
    {"NoRecordAndADifferingFile", "", Installed::RuntimeFileChanged, false, Manifest::AsMade, true,
     "\nThe installed bundle differs from the manifest's index: "
     "Contents/runtime/jre-x64/<version>/release: sha256\n", 1},
    {"TheIndexCannotBeHad", "runtime", Installed::AsReleased, true, Manifest::IndexGone, false,
     "\nWithout the manifest's index, the native launcher's digest decides\n", 1},
};

class NativeDecision : public DecisionFixture, public ::testing::WithParamInterface<DecisionCase> {
protected:
    void serve(const DecisionCase& c)
    {
        const std::string dir = releaseOf(c.served);
        serveReleaseFrom(dir, c.manifest == Manifest::NoIndex ? withoutIndex : nullptr);
        if (c.manifest == Manifest::IndexGone) {
            mServer->route("/lk/" + indexFileIn(dir), TestHttpServer::Response::text(404, "gone"));
        }
    }
};

TEST_P(NativeDecision, UpdatesExactlyWhenTheInstalledBundleIsNotTheRelease)
{
    const DecisionCase& c = GetParam();
    installBundle();
    installJar(mRelease.jar);
    if (c.installed == Installed::LauncherOutdated) {
        makeLauncherOutdated();
    } else if (c.installed == Installed::RuntimeFileChanged) {
        // One byte other, the size the same: only its digest tells.
        std::string text = TempDir::read(runtimeRelease());
        ASSERT_FALSE(text.empty());
        text.back() = text.back() == '\n' ? ' ' : '\n';
        std::ofstream(runtimeRelease(), std::ios::binary | std::ios::trunc) << text;
    }
    if (c.record) {
        recordInstalledIndex();
    }
    const std::string record = c.record ? indexOf("") : std::string();
    const Snapshot before = TreeSnapshot::of(mBundle);
    const std::string nativeFile = releaseFileIn(releaseOf(c.served), "native-");
    serve(c);

    const ChildResult result = runLauncher({});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
    // The package here answers no byte ranges: an update asks for the changed
    // entries' ranges first and then takes the package whole, which comes
    // once exactly when the start updates.
    EXPECT_EQ(wholeRequests(nativeFile), c.updates ? 1 : 0) << launcherLog() << updaterLog();
    EXPECT_EQ(requests(indexFileIn(releaseOf(c.served))), c.indexRequests) << launcherLog() << updaterLog();
    EXPECT_FALSE(fs::exists(fs::symlink_status(appData() + "/handedOverIndex.json"))) << updaterLog();
    const std::string deciding = c.updates ? updaterLog() : launcherLog();
    std::string line = c.line;
    const size_t version = line.find("<version>");
    if (version != std::string::npos) {
        line.replace(version, std::string("<version>").size(), mRelease.runtimeVersion);
    }
    EXPECT_TRUE(contains(deciding, line)) << line << "\n" << deciding;
    if (!c.updates) {
        EXPECT_TRUE(contains(launcherLog(), "\nNative launcher is current\n")) << launcherLog();
    }
    if (c.manifest == Manifest::NoIndex) {
        EXPECT_FALSE(contains(launcherLog(), "manifest's index")) << launcherLog();
    }
    // The record is the served index wherever the bundle is now known to be
    // what it lists; otherwise it is what it was.
    if (c.manifest == Manifest::AsMade) {
        EXPECT_EQ(TempDir::read(recordPath()), indexOf(c.served)) << launcherLog() << updaterLog();
    } else {
        EXPECT_EQ(TempDir::read(recordPath()), record);
    }
    // An update makes the bundle the release's, every file of it.
    EXPECT_TRUE(TreeSnapshot::of(mBundle) == (c.updates ? TreeSnapshot::of(bundleOf(c.served)) : before))
        << updaterLog();
    EXPECT_EQ(leftoversIn(appData()), "");
    EXPECT_EQ(leftoversIn(mBundle), "");

    expectNextStarts([&] { serve(c); }, nativeFile);
    if (c.manifest == Manifest::AsMade) {
        EXPECT_TRUE(contains(launcherLog(), "\nThe installed bundle is the one the manifest's index lists\n"))
            << launcherLog();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NativeDecision, ::testing::ValuesIn(decisionCases),
                         [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

// The installed release ("extra") has a file the served one drops; the player
// put a file of their own beside it.
class DroppedEntries : public DecisionFixture {
protected:
    void prepare()
    {
        startAfresh();
        fs::copy(bundleOf("extra"), mBundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        installJar(mRelease.jar);
        recordInstalledIndex(releaseOf("extra"));
        std::ofstream(contents() + "/Resources/mine.txt") << "the player's own\n";
    }
};

TEST_F(DroppedEntries, GoWithTheUpdateAndWhatTheIndexNeverInstalledStays)
{
    prepare();
    serveRelease();
    Snapshot expected = TreeSnapshot::of(mRelease.bundle);
    expected["Contents/Resources/"] = "";
    expected["Contents/Resources/mine.txt"] = "the player's own\n";

    const ChildResult result = runLauncher({});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
    // Every file the release brings is installed already, so with the record
    // nothing of the package travels: the update is the removal alone.
    EXPECT_EQ(requests(mRelease.nativeFile), 0) << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "fetching 0\n")) << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "\nThe installed bundle differs from the manifest's index: Contents/Resources: "
                                       "dropped directory\n"))
        << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), std::string("\nRemoving ") + droppedFile +
                                           ": the new release does not bring it\n"))
        << updaterLog();
    EXPECT_FALSE(contains(updaterLog(), "Removing Contents/Resources:")) << "it still holds the player's file";
    EXPECT_TRUE(TreeSnapshot::of(mBundle) == expected) << updaterLog();
    EXPECT_EQ(TempDir::read(recordPath()), indexOf(""));
    EXPECT_EQ(leftoversIn(mBundle), "");

    expectNextStarts([&] { serveRelease(); }, mRelease.nativeFile);
}

TEST_F(DroppedEntries, AreBackAfterAFailedSwap)
{
    prepare();
    serveRelease();
    // The rename after the dropped file's own is refused: the swap is under
    // way, with the dropped file aside.
    long refused = 0;
    long droppedAside = 0;
    for (const UpdaterStep& step : traceUpdaterSteps()) {
        if (step.call != "rename") {
            continue;
        }
        if (droppedAside == 0 && step.path.size() >= std::string(droppedFile).size() &&
            step.path.compare(step.path.size() - std::string(droppedFile).size(), std::string::npos, droppedFile) ==
                0) {
            droppedAside = step.number;
        } else if (droppedAside != 0 && refused == 0) {
            refused = step.number;
        }
    }
    ASSERT_NE(droppedAside, 0) << updaterLog();
    ASSERT_NE(refused, 0) << updaterLog();

    prepare();
    const Snapshot before = TreeSnapshot::of(mBundle);
    const ChildResult result = runLauncher({}, faultSwitch("LARKSPIRE_FAIL_AT=" + std::to_string(refused)));

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "\nPut back the installed application\n")) << updaterLog();
    EXPECT_TRUE(TreeSnapshot::of(mBundle) == before) << updaterLog();
    EXPECT_EQ(TempDir::read(mBundle + "/" + droppedFile), "a file the next release drops\n");
    EXPECT_EQ(leftoversIn(mBundle), "");

    // The record went as the update started, so nothing is known to be the
    // installed release's any more: the next start finds every file the new
    // index lists in place, keeps that index and removes nothing.
    expectNextStarts([&] { serveRelease(); }, mRelease.nativeFile);
    EXPECT_EQ(TempDir::read(mBundle + "/" + droppedFile), "a file the next release drops\n");
    EXPECT_EQ(TempDir::read(recordPath()), indexOf(""));
}

} // namespace
