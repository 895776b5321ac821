// The updater keeps the index of the release it installed in the data folder;
// a release without one, or an index that cannot be had, leaves none, and the
// update goes on as without an index.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <json/json.h>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/FixtureTools.h"

namespace fs = std::filesystem;

namespace {

std::string withoutIndex(const std::string& manifest)
{
    Json::Value value;
    std::istringstream in(manifest);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr));
    value["osx"].removeMember("index");
    return Json::writeString(Json::StreamWriterBuilder(), value);
}

struct IndexCase {
    const char* name;
    enum Served { Index, NoIndex, IndexMissing, IndexOfAnotherPackage, PackageNotInstallable } served;
    enum Record { Kept, Earlier, None } record;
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
    EXPECT_EQ(requests(mRelease.nativeFile), 1);
    EXPECT_TRUE(contains(updaterLog(), std::string(c.line) + "\n")) << updaterLog();
    if (c.record == IndexCase::Kept) {
        EXPECT_EQ(TempDir::read(record()), served);
    } else if (c.record == IndexCase::Earlier) {
        EXPECT_EQ(TempDir::read(record()), "{\"format\": 1}");
    } else {
        EXPECT_FALSE(fs::exists(record())) << updaterLog();
    }
    EXPECT_FALSE(fs::exists(mDir.file("scratch/tmpIndex.json")));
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
    EXPECT_EQ(requests(mRelease.nativeFile), installs ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledIndex,
    ::testing::Values(
        IndexCase{"Named", IndexCase::Index, IndexCase::Kept, "Kept the index of the installed release"},
        IndexCase{"NoneNamed", IndexCase::NoIndex, IndexCase::None,
                  "The manifest names no index of the native package; none is kept"},
        IndexCase{"DownloadFails", IndexCase::IndexMissing, IndexCase::None,
                  "Could not download the index of the native package; the update goes on without it"},
        IndexCase{"OfAnotherPackage", IndexCase::IndexOfAnotherPackage, IndexCase::None,
                  "The index is not of the native package the manifest names"},
        IndexCase{"PackageNotInstallable", IndexCase::PackageNotInstallable, IndexCase::Earlier,
                  "The native update is not in place; the index of the installed release stays as it was"}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

} // namespace
