// A native update with the new release's index moves only the entries the
// installed bundle lacks: the others are taken from it (with the record of
// the installed index wherever they lie, without one at their own paths, a
// repair too), and the missing ones come as byte ranges of the package. The
// index travels once per update: the updater takes the one the launcher
// fetched and checked, and only when it is byte for byte the manifest's. A server that does not answer the ranges, or
// bytes that disagree with the index, make the update download the whole
// package instead, once. Each release here is made by `larkspire-pack
// release` from the fixture's bundle changed in one way; every case ends in
// the game with the bundle the release's, and the next starts, offline and
// online, run the game too.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "FlowFixture.h"
#include "archive/BundleIndex.h"
#include "archive/SHA1.h"
#include "file/File.h"
#include "support/BuildCache.h"
#include "support/ChildProcess.h"
#include "support/TreeSnapshot.h"

namespace fs = std::filesystem;

namespace {

const std::string binaryDir = LARKSPIRE_BINARY_DIR;

// The fixture's bundle changed in one way each, released:
//   runtime  two files under the runtime have other bytes; the launcher is the same
//   renamed  a directory of the runtime has another name, its files the same
std::string variantsDir()
{
    const InstalledRelease& release = BundleFixture::release();
    const std::string key = "ranges-" + sha1(release.nativeFile + File(binaryDir + "/larkspire-pack").getSHA1() +
                                             File(release.jar).getSHA1())
                                            .substr(0, 16);
    return BuildCache::directory(key, [&release](const std::string& staging) {
        const std::string runtime = "/Contents/runtime/jre-x64/" + release.runtimeVersion;
        return makeVariantRelease(release, staging + "/runtime",
                           [&](const std::string& bundle) {
                               std::ofstream(bundle + runtime + "/release", std::ios::app) << "IMPLEMENTOR=\"next\"\n";
                               std::ofstream(bundle + runtime + "/conf/next.properties") << "next=1\n";
                               return true;
                           }) &&
               makeVariantRelease(release, staging + "/renamed", [&](const std::string& bundle) {
                   std::error_code error;
                   fs::rename(bundle + runtime + "/legal/java.base", bundle + runtime + "/legal/java.base.next",
                              error);
                   return !error;
               });
    });
}

class RangeUpdate : public VariantFlowFixture {
protected:
    void SetUp() override
    {
        VariantFlowFixture::SetUp();
        mVariants = variantsDir();
        ASSERT_FALSE(mVariants.empty()) << "the variant releases could not be made";
    }

    std::string packageOf(const std::string& variant) const
    {
        return TempDir::read(releaseOf(variant) + "/" + releaseFileIn(releaseOf(variant), "native-"));
    }
    std::string nativePath(const std::string& variant) const
    {
        return "/lk/" + releaseFileIn(releaseOf(variant), "native-");
    }

    // The fixture's bundle as released, with its record unless told, and
    // its launcher older when the served release is the fixture's own.
    void installWithRecord(bool launcherOutdated, bool record = true)
    {
        installBundle();
        installJar(mRelease.jar);
        if (launcherOutdated) {
            makeLauncherOutdated();
        }
        if (record) {
            recordInstalledIndex();
        }
    }
    std::string handedOverPath() const { return appData() + "/handedOverIndex.json"; }
    void expectTheWholePackageWithoutTheRuntime(bool record, const std::string& line);
    int indexRequests(const std::string& variant) const { return requests(indexFileIn(releaseOf(variant))); }

    // Serves `variant` with its package answering ranges (`answers`, the
    // n-th request the n-th, the last one again after that).
    void serve(const std::string& variant, std::vector<TestHttpServer::Response> answers = {})
    {
        serveReleaseFrom(releaseOf(variant));
        if (answers.empty()) {
            answers.push_back(TestHttpServer::Response::text(200, packageOf(variant)));
        }
        for (TestHttpServer::Response& answer : answers) {
            answer.ranges = true;
        }
        mServer->route(nativePath(variant), answers);
    }

    // Requests for the package with and without a Range header.
    std::pair<int, int> rangeAndWholeRequests(const std::string& variant) const
    {
        std::pair<int, int> counts{0, 0};
        for (const TestHttpServer::RecordedRequest& request : mServer->requests(nativePath(variant))) {
            ++(request.headers.count("range") != 0 ? counts.first : counts.second);
        }
        return counts;
    }

    void expectInstalled(const std::string& variant)
    {
        EXPECT_TRUE(TreeSnapshot::of(mBundle) == TreeSnapshot::of(bundleOf(variant))) << updaterLog();
        const std::string release = releaseOf(variant);
        EXPECT_EQ(TempDir::read(recordPath()), TempDir::read(release + "/" + indexFileIn(release)))
            << updaterLog();
        EXPECT_EQ(leftoversIn(mBundle), "");
        EXPECT_EQ(leftoversIn(appData()), "");
    }

};

struct RangeCase {
    const char* name;
    const char* served;
    bool launcherOutdated;
    bool record;
    const char* fetched; // the log's count of the entries fetched
    // The launcher's decision fetched the index (the launcher's digest did
    // not decide alone), so the updater takes it over.
    bool handedOver;
};

const RangeCase rangeCases[] = {
    {"LauncherOnly", "", true, true, "fetching 1\n", false},
    {"RuntimeFiles", "runtime", false, true, "fetching 2\n", true},
    {"RenamedDirectory", "renamed", false, true, "fetching 0\n", true},
    {"LauncherOnlyWithoutRecord", "", true, false, "fetching 1\n", false},
    {"RuntimeFilesWithoutRecord", "runtime", false, false, "fetching 2\n", true},
};

class RangeUpdateCases : public RangeUpdate, public ::testing::WithParamInterface<RangeCase> {
};

TEST_P(RangeUpdateCases, FetchesOnlyTheChangedEntries)
{
    const RangeCase& c = GetParam();
    installWithRecord(c.launcherOutdated, c.record);
    serve(c.served);

    const ChildResult result = runLauncher({});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), c.fetched)) << updaterLog();
    EXPECT_EQ(indexRequests(c.served), 1) << "one index for the launcher and the updater\n"
                                          << launcherLog() << updaterLog();
    EXPECT_EQ(contains(updaterLog(), "\nTook the manifest's index that the launcher fetched and checked\n"),
              c.handedOver)
        << updaterLog();
    EXPECT_FALSE(fs::exists(fs::symlink_status(handedOverPath()))) << "the hand-over is used up";
    const std::pair<int, int> counts = rangeAndWholeRequests(c.served);
    EXPECT_EQ(counts.second, 0) << "no whole package\n" << updaterLog();
    EXPECT_EQ(counts.first == 0, std::string(c.fetched) == "fetching 0\n") << updaterLog();
    EXPECT_LT(mServer->bodyBytesSent(nativePath(c.served)), packageOf(c.served).size() / 4) << updaterLog();
    EXPECT_FALSE(contains(updaterLog(), "downloading the whole package")) << updaterLog();
    expectInstalled(c.served);

    expectOfflineAndOnlineStartsRunTheGame(c.name);
    EXPECT_EQ(rangeAndWholeRequests(c.served), counts) << "the next start fetches nothing\n" << launcherLog();
    EXPECT_EQ(indexRequests(c.served), 1) << "the record answers the next start\n" << launcherLog();
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeUpdateCases, ::testing::ValuesIn(rangeCases),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    TestHttpServer::RangeFault fault;
    const char* line;
};

const FaultCase faultCases[] = {
    {"WholeFor200", TestHttpServer::RangeFault::Whole, "The server did not answer the package's ranges ("},
    {"Unsatisfiable", TestHttpServer::RangeFault::Unsatisfiable, "The server did not answer the package's ranges ("},
    {"NotImplemented", TestHttpServer::RangeFault::NotImplemented, "The server did not answer the package's ranges ("},
    {"Multipart", TestHttpServer::RangeFault::Multipart, "The server did not answer the package's ranges ("},
    {"AnotherRange", TestHttpServer::RangeFault::Shifted, "The server did not answer the package's ranges ("},
};

class RangeFaults : public RangeUpdate, public ::testing::WithParamInterface<FaultCase> {
};

TEST_P(RangeFaults, FallBackToTheWholePackageOnce)
{
    const FaultCase& c = GetParam();
    installWithRecord(false);
    TestHttpServer::Response answer = TestHttpServer::Response::text(200, packageOf("runtime"));
    answer.rangeFault = c.fault;
    serve("runtime", {answer});

    const ChildResult result = runLauncher({});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), c.line)) << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "); downloading the whole package\n")) << updaterLog();
    EXPECT_EQ(rangeAndWholeRequests("runtime").second, 1) << updaterLog();
    expectInstalled("runtime");

    expectOfflineAndOnlineStartsRunTheGame(c.name);
    EXPECT_EQ(rangeAndWholeRequests("runtime").second, 1) << launcherLog();
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeFaults, ::testing::ValuesIn(faultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The range's bytes of the changed launcher have one byte other: the entry
// fails the index's SHA-256 and the whole package, served right, is installed.
TEST_F(RangeUpdate, AnEntryThatFailsTheIndexFallsBack)
{
    installWithRecord(true);
    std::string damaged = packageOf("");
    BundleIndex index;
    std::string error;
    ASSERT_TRUE(index.readFile(releaseOf("") + "/" + indexFileIn(releaseOf("")), error)) << error;
    bool flipped = false;
    for (const BundleIndex::Entry& entry : index.entries()) {
        if (entry.path == "Contents/MacOS/launcher" && entry.compressedSize > 0) {
            damaged[entry.dataOffset + entry.compressedSize / 2] ^= 0x01;
            flipped = true;
        }
    }
    ASSERT_TRUE(flipped);
    serve("", {TestHttpServer::Response::text(200, damaged), TestHttpServer::Response::text(200, packageOf(""))});

    const ChildResult result = runLauncher({});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "The package's ranges did not agree with its index (")) << updaterLog();
    EXPECT_EQ(rangeAndWholeRequests("").second, 1) << updaterLog();
    expectInstalled("");

    expectOfflineAndOnlineStartsRunTheGame("after damaged range bytes");
}

// An installation without its runtime takes the whole package, in one
// request: with no record it is a first install, staged as the package
// comes (`line`); with one, the ranges would bring most of the package.
void RangeUpdate::expectTheWholePackageWithoutTheRuntime(bool record, const std::string& line)
{
    installWithRecord(true, record);
    fs::remove_all(contents() + "/runtime");
    serve("");

    const ChildResult result = runLauncher({});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), line)) << updaterLog();
    EXPECT_EQ(rangeAndWholeRequests(""), std::make_pair(0, 1)) << updaterLog();
    expectInstalled("");

    expectOfflineAndOnlineStartsRunTheGame("after the whole package");
}

TEST_F(RangeUpdate, AFirstInstallIsStagedAsItsWholePackageComes)
{
    expectTheWholePackageWithoutTheRuntime(false, "\nInstalling the native package while it downloads, by the entries its index lists");
}

TEST_F(RangeUpdate, AMissingRuntimeWithARecordTakesTheWholePackage)
{
    expectTheWholePackageWithoutTheRuntime(true, "\nMost of the package is to be fetched (");
}

// A runtime file damaged since the install (the JVM library emptied) makes
// the start hand over a repair, which fetches that entry's range alone: every
// other installed file has the index's SHA-256 and is taken as it is.
TEST_F(RangeUpdate, ARepairFetchesOnlyTheDamagedFiles)
{
    installWithRecord(false);
    const std::string library = contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion + "/lib/jli/libjli.dylib";
    const fs::path damaged = fs::canonical(library);
    ASSERT_EQ(::truncate(damaged.c_str(), 0), 0);
    BundleIndex index;
    std::string error;
    ASSERT_TRUE(index.readFile(releaseOf("") + "/" + indexFileIn(releaseOf("")), error)) << error;
    uint64_t entryBytes = 0;
    for (const BundleIndex::Entry& entry : index.entries()) {
        if (entry.path == fs::relative(damaged, fs::canonical(bundle())).string()) {
            entryBytes = entry.compressedSize;
        }
    }
    ASSERT_GT(entryBytes, 0u) << damaged;
    serve("");

    const ChildResult result = runLauncher({});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "\nNative launcher is current, but its runtime could not start: installing it "
                                       "again\n"))
        << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "fetching 1\n")) << updaterLog();
    const std::pair<int, int> counts = rangeAndWholeRequests("");
    EXPECT_GT(counts.first, 0) << updaterLog();
    EXPECT_EQ(counts.second, 0) << "no whole package\n" << updaterLog();
    // That entry's bytes and its local header, nothing else worth counting.
    EXPECT_LT(mServer->bodyBytesSent(nativePath("")), entryBytes + 4096) << updaterLog();
    expectInstalled("");
    EXPECT_FALSE(fs::exists(appData() + "/runtimeFailed")) << launcherLog();

    expectOfflineAndOnlineStartsRunTheGame("after a repair by ranges");
    EXPECT_EQ(rangeAndWholeRequests(""), counts) << "the next start fetches nothing\n" << launcherLog();
}

// What lies at the hand-over's name is only a candidate: one that is not byte
// for byte the updater's manifest's index, or is no regular file, is not
// used, and goes; the updater fetches the index and the update is right.
struct HandOverCase {
    const char* name;
    enum class Kind { OneByteOther, AnotherReleasesIndex, LinkToTheIndex } kind;
};

class HandedOverIndexes : public RangeUpdate, public ::testing::WithParamInterface<HandOverCase> {
};

TEST_P(HandedOverIndexes, OnlyTheManifestsOwnIsTaken)
{
    const HandOverCase& c = GetParam();
    installWithRecord(false);
    serve("runtime");
    const std::string index = TempDir::read(releaseOf("runtime") + "/" + indexFileIn(releaseOf("runtime")));
    ASSERT_FALSE(index.empty());
    const std::string elsewhere = mDir.write("elsewhere/index.json", index);
    fs::create_directories(appData());
    if (c.kind == HandOverCase::Kind::OneByteOther) {
        std::string damaged = index;
        damaged[damaged.size() / 2] ^= 0x01;
        std::ofstream(handedOverPath(), std::ios::binary) << damaged;
    } else if (c.kind == HandOverCase::Kind::AnotherReleasesIndex) {
        fs::copy_file(releaseOf("renamed") + "/" + indexFileIn(releaseOf("renamed")), handedOverPath());
    } else {
        fs::create_symlink(elsewhere, handedOverPath());
    }

    const ChildResult result = runUpdater(
        {"--nativePath", bundle(), "--nativeStartupPath", contents(), "--nativeExecutable", launcher()});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
    EXPECT_FALSE(contains(updaterLog(), "Took the manifest's index")) << updaterLog();
    EXPECT_EQ(contains(updaterLog(), "\nThe index handed over is not the manifest's; fetching it\n"),
              c.kind != HandOverCase::Kind::LinkToTheIndex)
        << updaterLog();
    EXPECT_EQ(indexRequests("runtime"), 1) << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "fetching 2\n")) << updaterLog();
    EXPECT_FALSE(fs::exists(fs::symlink_status(handedOverPath()))) << updaterLog();
    EXPECT_EQ(TempDir::read(elsewhere), index) << "nothing is written through the link";
    expectInstalled("runtime");

    expectOfflineAndOnlineStartsRunTheGame(c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandedOverIndexes,
                         ::testing::Values(HandOverCase{"OneByteOther", HandOverCase::Kind::OneByteOther},
                                           HandOverCase{"AnotherReleasesIndex",
                                                        HandOverCase::Kind::AnotherReleasesIndex},
                                           HandOverCase{"LinkToTheIndex", HandOverCase::Kind::LinkToTheIndex}),
                         [](const ::testing::TestParamInfo<HandOverCase>& info) {
                             return std::string(info.param.name);
                         });

// The kill points are shared out among shards, so that ctest -j runs them
// side by side and each stays within the suite's time-out under the sanitizers.
constexpr int kKillShards = 6;

class RangeUpdateKill : public RangeUpdate, public ::testing::WithParamInterface<int> {};

// A kill before each file-system step of an update by ranges (of the many
// links and directories that fill staging, every eighth) leaves a bundle
// that starts offline, and the next online start makes it the release's.
TEST_P(RangeUpdateKill, AKillAtAnyStepLeavesABundleThatStartsOfflineAndUpdatesOnline)
{
    const auto prepare = [this] {
        startAfresh();
        installWithRecord(true);
    };
    prepare();
    serve("");
    const std::vector<UpdaterStep> steps = traceUpdaterSteps();
    ASSERT_TRUE(contains(updaterLog(), "fetching 1\n")) << updaterLog();
    std::vector<long> points;
    size_t bulk = 0;
    for (const UpdaterStep& step : steps) {
        const bool filling = step.call == "open" || step.call == "mkdir" || step.call == "link";
        if (!filling || bulk++ % 8 == 0) {
            points.push_back(step.number);
        }
    }
    ASSERT_FALSE(points.empty()) << "the updater changed nothing";

    for (size_t i = static_cast<size_t>(GetParam()); i < points.size(); i += kKillShards) {
        const long point = points[i];
        const std::string what = "killed before step " + std::to_string(point);
        prepare();
        const ChildResult killed = runLauncher({}, faultSwitch("LARKSPIRE_KILL_AT=" + std::to_string(point)));
        ASSERT_FALSE(killed.timedOut) << what << "\n" << killed.output;

        forgetJavaRun();
        const ChildResult offline =
            runLauncher({}, {"LARKSPIRE_MANIFEST_URL=https://127.0.0.1:1/lk/launcher.json"});
        EXPECT_EQ(offline.exitStatus, 0) << what << " (offline)\n" << offline.output << launcherLog();
        EXPECT_TRUE(javaMainRan()) << what << " (offline)\n" << launcherLog();

        forgetJavaRun();
        const ChildResult online = runLauncher({});
        ASSERT_FALSE(online.timedOut) << what << "\n" << online.output;
        EXPECT_EQ(online.exitStatus, 0) << what << " (online)\n" << online.output;
        EXPECT_TRUE(javaMainRan()) << what << " (online)\n" << launcherLog() << updaterLog();
        EXPECT_TRUE(TreeSnapshot::of(mBundle) == TreeSnapshot::of(bundleOf(""))) << what << "\n" << updaterLog();
        EXPECT_EQ(leftoversIn(mBundle), "") << what;
        EXPECT_EQ(leftoversIn(appData()), "") << what;
        if (HasFailure()) {
            break; // one interruption is enough to show the fault; the rest would repeat it
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, RangeUpdateKill, ::testing::Range(0, kKillShards),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param + 1) + "of" + std::to_string(kKillShards);
                         });

} // namespace
