// A first install (no runtime, no jar, an outdated launcher) against a release
// with an index: the updater stages the native package's entries while it
// downloads, fetches the jar beside it, and must leave exactly what the install
// one step after another leaves (the same release served without its index).
// A damaged byte in the package fails before anything moves. Each is followed
// by the next starts, offline and online.

#include <filesystem>
#include <map>
#include <string>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/PackageFixture.h"

namespace fs = std::filesystem;

namespace {

const char* const kOverlapped = "Installing the native package while it downloads, by the entries its index lists\n";

class OverlappedInstall : public FlowFixture {
protected:
    // What a player has before the first start: the bundle as shipped, without
    // its runtime, with a launcher older than the release's, and no jar.
    void prepareFirstInstall()
    {
        startAfresh();
        installBundle();
        fs::remove_all(contents() + "/runtime");
        makeLauncherOutdated();
        fs::create_directories(appData());
    }

    // The bundle and the jar after one first install against what is served.
    std::map<std::string, std::string> firstInstall(const std::string& what)
    {
        prepareFirstInstall();
        const ChildResult run = runLauncher({});
        EXPECT_FALSE(run.timedOut) << what << "\n" << run.output;
        EXPECT_EQ(run.exitStatus, 0) << what << "\n" << run.output << updaterLog();
        EXPECT_TRUE(javaMainRan()) << what << "\n" << launcherLog() << updaterLog();
        EXPECT_EQ(leftoversIn(bundle()), "") << what;
        EXPECT_EQ(leftoversIn(appData()), "") << what;
        std::map<std::string, std::string> tree = PackageFixture::listing(bundle());
        tree["(jar)"] = File(installedJar()).getSHA1();
        return tree;
    }
};

TEST_F(OverlappedInstall, InstallsExactlyWhatTheInstallOneStepAfterAnotherDoes)
{
    serveRelease();
    const std::map<std::string, std::string> overlapped = firstInstall("overlapped");
    const std::string log = updaterLog();
    EXPECT_TRUE(contains(log, kOverlapped)) << log;
    EXPECT_TRUE(contains(log, "files of them while it downloaded\n")) << log;
    EXPECT_FALSE(contains(log, "Unpack successful\nJava bin dir")) << "the package was unpacked after all\n" << log;
    // The jar came on its own connection, once.
    EXPECT_EQ(requests(mRelease.jarFile), 1);
    EXPECT_EQ(requests(mRelease.nativeFile), 1);
    EXPECT_EQ(overlapped.at("(jar)"), File(mRelease.jar).getSHA1());
    EXPECT_TRUE(fs::exists(recordPath())) << "the index was not kept";
    expectOfflineAndOnlineStartsRunTheGame("after the overlapped install");

    serveRelease(withoutIndex);
    const std::map<std::string, std::string> sequential = firstInstall("one step after another");
    EXPECT_FALSE(contains(updaterLog(), kOverlapped)) << updaterLog();
    EXPECT_TRUE(overlapped == sequential) << "the two installs differ";
    for (const auto& [path, what] : sequential) {
        const auto found = overlapped.find(path);
        EXPECT_TRUE(found != overlapped.end() && found->second == what) << path << " differs";
    }
}

TEST_F(OverlappedInstall, ADamagedByteInThePackageFailsBeforeAnythingMoves)
{
    serveRelease();
    std::string damaged = TempDir::read(mRelease.releaseDir + "/" + mRelease.nativeFile);
    // In the data of an entry near the start, which is staged while the rest comes.
    damaged[damaged.size() / 8] ^= 0x20;
    mServer->route("/lk/" + mRelease.nativeFile, TestHttpServer::Response::text(200, damaged));
    prepareFirstInstall();
    const std::map<std::string, std::string> before = PackageFixture::listing(bundle());

    const ChildResult run = runLauncher({});
    ASSERT_FALSE(run.timedOut) << run.output;
    const std::string log = updaterLog();
    EXPECT_TRUE(contains(log, kOverlapped)) << log;
    EXPECT_TRUE(contains(log, "Failed to download, hash mismatch\n")) << log;
    EXPECT_FALSE(contains(log, "files of them while it downloaded")) << log;
    EXPECT_TRUE(PackageFixture::listing(bundle()) == before) << "the bundle changed\n" << log;
    EXPECT_EQ(leftoversIn(bundle()), "") << "staging was left";
    EXPECT_FALSE(fs::exists(appData() + "/tmpLauncher.tmp")) << "the damaged package was left";
    EXPECT_FALSE(javaMainRan()) << "nothing installed can start";

    // Offline, nothing that could start is installed: the start ends with its message.
    forgetJavaRun();
    mServer.reset();
    const ChildResult offline = runLauncher({});
    ASSERT_FALSE(offline.timedOut) << offline.output;
    EXPECT_FALSE(javaMainRan()) << launcherLog();
    EXPECT_TRUE(PackageFixture::listing(bundle()) == before) << "the offline start changed the bundle";

    // Online against the honest release, the install goes in.
    serveRelease();
    const ChildResult online = runLauncher({});
    ASSERT_FALSE(online.timedOut) << online.output;
    EXPECT_EQ(online.exitStatus, 0) << online.output << updaterLog();
    EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
    EXPECT_EQ(File(launcher()).getSHA1(), File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1());
    expectOfflineAndOnlineStartsRunTheGame("after the damaged package");
}

} // namespace
