// The updater keeps the index of the release it installed in the data folder;
// a release without one, an index that cannot be had, or an install that did
// not go in leaves none (the record of the release before goes as the update
// starts), and the update goes on as without an index.

#include <filesystem>
#include <fstream>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/FixtureTools.h"

namespace fs = std::filesystem;

namespace {

struct IndexCase {
    const char* name;
    enum Served {
        Index,
        NoIndex,
        IndexMissing,
        // The served bytes are not the manifest's: one byte changed, or one more.
        IndexAltered,
        IndexPadded,
        IndexOfAnotherPackage,
        PackageNotInstallable
    } served;
    bool kept;
    const char* line;
};

void PrintTo(const IndexCase& c, std::ostream* out)
{
    *out << c.name;
}

class InstalledIndex : public FlowFixture, public ::testing::WithParamInterface<IndexCase> {
protected:
    std::string indexFile() const
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(mRelease.releaseDir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("index-", 0) == 0) {
                return name;
            }
        }
        return std::string();
    }
    std::string record() const { return appData() + "/installedIndex.json"; }

    void serve(IndexCase::Served served)
    {
        if (served == IndexCase::NoIndex) {
            serveRelease(withoutIndex);
            return;
        }
        serveRelease();
        if (served == IndexCase::IndexMissing) {
            mServer->route("/lk/" + indexFile(), TestHttpServer::Response::text(404, "gone"));
        }
        std::string body = TempDir::read(mRelease.releaseDir + "/" + indexFile());
        if (served == IndexCase::IndexAltered) {
            body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 1);
            mServer->route("/lk/" + indexFile(), TestHttpServer::Response::text(200, body));
        } else if (served == IndexCase::IndexPadded) {
            // Still a readable index: only the manifest's size refuses it.
            mServer->route("/lk/" + indexFile(), TestHttpServer::Response::text(200, body + "\n"));
        }
    }
};

TEST_P(InstalledIndex, IsKeptAfterTheNativeInstallAndTheNextStartsRun)
{
    const IndexCase& c = GetParam();
    const std::string served = TempDir::read(mRelease.releaseDir + "/" + indexFile());
    ASSERT_FALSE(served.empty());
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    // What an earlier release left: it must not outlive the release it describes.
    fs::create_directories(appData());
    std::ofstream(record()) << "{\"format\": 1}";
    if (c.served == IndexCase::PackageNotInstallable) {
        serveReleaseWithPackage(mDir.write("damaged.zip", "no archive"));
    } else if (c.served == IndexCase::IndexOfAnotherPackage) {
        // The released package with a ZIP comment: the same bundle, but not
        // the package the served index was made of.
        const std::string other = mDir.file("other.zip");
        fs::copy_file(mRelease.releaseDir + "/" + mRelease.nativeFile, other);
        const ToolResult commented = FixtureTools::python(
            "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'a') as z: z.comment = b'another package'\n",
            {other});
        ASSERT_TRUE(commented.ok()) << commented.output;
        serveReleaseWithPackage(other);
    } else {
        serve(c.served);
    }
    const std::vector<std::string> original = {"--tmpDir", mDir.file("scratch")};

    const ChildResult result = runLauncher(original);

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const bool installs = c.served != IndexCase::PackageNotInstallable;
    EXPECT_EQ(File(launcher()).getSHA1() == File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1(), installs)
        << updaterLog();
    // This server answers no byte ranges: an update by the index asks for the
    // launcher's range first, then takes the whole package once.
    EXPECT_EQ(wholeRequests(mRelease.nativeFile), 1);
    EXPECT_TRUE(contains(updaterLog(), std::string(c.line) + "\n")) << updaterLog();
    if (c.kept) {
        EXPECT_EQ(TempDir::read(record()), served);
    } else {
        EXPECT_FALSE(fs::exists(record())) << updaterLog();
    }
    EXPECT_EQ(leftoversIn(appData()), "");

    // The record changes nothing for the next starts, offline and online.
    for (const bool online : {false, true}) {
        if (online && c.served == IndexCase::PackageNotInstallable) {
            serveReleaseWithPackage(mDir.file("damaged.zip"));
        } else if (online) {
            serve(c.served == IndexCase::IndexOfAnotherPackage ? IndexCase::Index : c.served);
        } else {
            mServer.reset();
        }
        forgetJavaRun();
        const ChildResult next = runLauncher({});
        ASSERT_FALSE(next.timedOut) << next.output;
        EXPECT_TRUE(javaMainRan()) << (online ? "online" : "offline") << "\n" << launcherLog();
        EXPECT_TRUE(contains(launcherLog(), "Native launcher is current\n") || !online || !installs) << launcherLog();
    }
    // An update that went in is not made again; one that did not is tried again, and fails again.
    EXPECT_EQ(wholeRequests(mRelease.nativeFile), installs ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledIndex,
    ::testing::Values(
        IndexCase{"Named", IndexCase::Index, true, "Kept the index of the installed release"},
        IndexCase{"NoneNamed", IndexCase::NoIndex, false,
                  "The manifest names no index of the native package; none is kept"},
        IndexCase{"DownloadFails", IndexCase::IndexMissing, false,
                  "Could not download the index of the native package; no index is kept"},
        IndexCase{"Altered", IndexCase::IndexAltered, false,
                  "The index download does not match the manifest's size and SHA-256"},
        IndexCase{"Padded", IndexCase::IndexPadded, false,
                  "Could not download the index of the native package; no index is kept"},
        IndexCase{"OfAnotherPackage", IndexCase::IndexOfAnotherPackage, false,
                  "The index is not of the native package the manifest names"},
        IndexCase{"PackageNotInstallable", IndexCase::PackageNotInstallable, false,
                  "The native update is not in place; no index is kept"}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

// The record cannot be written: the update is in all the same, no part of a
// record is left, and the next starts run.
class InstalledIndexRecord : public FlowFixture {};

TEST_F(InstalledIndexRecord, ARefusedRenameLeavesNoneAndTheUpdateStands)
{
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    serveRelease();
    long recordRename = 0;
    for (const UpdaterStep& step : traceUpdaterSteps()) {
        if (step.call == "rename" && step.path.find("/installedIndex.json.") != std::string::npos) {
            recordRename = step.number;
        }
    }
    ASSERT_NE(recordRename, 0) << updaterLog();

    startAfresh();
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    const ChildResult refused = runLauncher({}, faultSwitch("LARKSPIRE_FAIL_AT=" + std::to_string(recordRename)));

    ASSERT_FALSE(refused.timedOut) << refused.output;
    EXPECT_EQ(File(launcher()).getSHA1(), File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1())
        << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "No index of the installed release is kept\n")) << updaterLog();
    EXPECT_TRUE(javaMainRan()) << launcherLog();
    // The relaunched launcher, finding no record, reads the installed files
    // once and, as they are what the index lists, keeps that index whole:
    // the only record there may be is the served index itself.
    EXPECT_TRUE(contains(launcherLog(), "The installed bundle is what the manifest's index lists; kept that index\n"))
        << launcherLog();
    EXPECT_EQ(TempDir::read(recordPath()), TempDir::read(mRelease.releaseDir + "/" + indexFileIn(mRelease.releaseDir)));
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(appData())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("installedIndex", 0) == 0 && name != "installedIndex.json") {
            left.push_back(name);
        }
    }
    EXPECT_TRUE(left.empty()) << left.front();
    for (const bool online : {false, true}) {
        if (online) {
            serveRelease();
        } else {
            mServer.reset();
        }
        forgetJavaRun();
        const ChildResult next = runLauncher({});
        ASSERT_FALSE(next.timedOut) << next.output;
        EXPECT_TRUE(javaMainRan()) << (online ? "online" : "offline") << "\n" << launcherLog();
    }
}

} // namespace
