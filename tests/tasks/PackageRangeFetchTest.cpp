// Changed entries of a package made by Python's zipfile, fetched by their
// byte ranges from a real HTTPS server and written into a staging directory:
// what Python extracts of them, over one connection; and every way a server
// misanswers a range told apart from damaged bytes and a failed transfer.
#include "tasks/PackageRangeFetch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive/BundleIndex.h"
#include "archive/PackageEntryExtractor.h"
#include "archive/PackageRangePlan.h"
#include "support/FixtureTools.h"
#include "support/PackageFixture.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

using Kind = PackageFixtureEntry::Kind;
using Outcome = PackageRangeFetch::Outcome;
using Fault = TestHttpServer::RangeFault;
using Response = TestHttpServer::Response;

// Noise-like data keeps its size when deflated, so the unchanged entries
// between the changed ones leave gaps wider than the plan joins across.
std::vector<PackageFixtureEntry> packageEntries()
{
    // The order and sizes decide the plan. Between the changed launcher and b.dat lie
    // nativeUpdater and unchanged-1, about 350000 bytes; between the changed "empty" and libjvm.so
    // lies unchanged-2, about 200000. b.dat, c.dat and "empty" follow each other directly and can
    // share a range.
    return {
        {Kind::Directory, "Contents", "", true, 0755},
        {Kind::File, "Contents/Info.plist", "<plist>version 2</plist>\n", false, 0644},
        {Kind::Directory, "Contents/MacOS", "", true, 0755},
        {Kind::File, "Contents/MacOS/launcher", FixtureTools::sampleData(150000, 11), true, 0755},
        {Kind::File, "Contents/MacOS/nativeUpdater", FixtureTools::sampleData(150000, 12), true, 0755},
        {Kind::File, "Contents/Resources/unchanged-1", FixtureTools::sampleData(200000, 13), false, 0644},
        {Kind::File, "Contents/Resources/b.dat", FixtureTools::sampleData(40000, 14), true, 0644},
        {Kind::File, "Contents/Resources/c.dat", FixtureTools::sampleData(30000, 15), false, 0644},
        {Kind::File, "Contents/Resources/empty", "", true, 0644},
        {Kind::File, "Contents/Resources/unchanged-2", FixtureTools::sampleData(200000, 16), false, 0644},
        {Kind::Link, "Contents/Frameworks/libgame.dylib", "../MacOS/launcher", false, 0777},
        {Kind::File, "Contents/runtime/lib/libjvm.so", FixtureTools::sampleData(100000, 17), true, 0755},
    };
}

// Five entries in package order: one on its own, three neighbours of which the last holds no
// bytes, and the package's last entry. nativeUpdater is left out on purpose of the gap it makes,
// so it counts as unchanged here.
const std::vector<std::string> kChanged = {
    "Contents/MacOS/launcher", "Contents/Resources/b.dat", "Contents/Resources/c.dat",
    "Contents/Resources/empty", "Contents/runtime/lib/libjvm.so",
};

// Gives each test a package on disk, the index read from it, the plan for kChanged and an HTTPS
// server. The parameter goes to PackageFixture::make and picks how the package's headers are
// written, so each test runs against both layouts.
class PackageRangeFetchTest : public ::testing::TestWithParam<bool> {
protected:
    // Each step needs the one before: the index is read from the package just made, and the plan
    // is laid out from that index. The ASSERTs stop a test here, where going on would run it with
    // an empty plan.
    void SetUp() override
    {
        ASSERT_TRUE(mServer.ok());
        ASSERT_TRUE(PackageFixture::make(mPackage, packageEntries(), GetParam()).ok());
        std::string error;
        ASSERT_TRUE(mIndex.build(mPackage, error)) << error;
        ASSERT_TRUE(mPlan.build(mIndex, kChanged, error)) << error;
        mServer.setKeepAlive(true);
    }

    // The body is the whole package. The ranges flag lets the server answer with parts of it, and
    // the fault chooses how such an answer goes wrong.
    Response served(Fault fault = Fault::None) const
    {
        Response response = Response::text(200, TempDir::read(mPackage));
        response.ranges = true;
        response.rangeFault = fault;
        return response;
    }

    // Two tries keep the request counts below predictable: a transfer that fails each time is
    // asked for twice, an answer that is not tried again once.
    Outcome fetch(const std::string& url, const std::string& staging, std::string& reason) const
    {
        PackageEntryExtractor extractor(staging);
        PackageRangeFetch fetch(url, mIndex, mPlan);
        fetch.setTimeOut(5000);
        fetch.setNumberOfTries(2);
        return fetch.run(extractor, reason);
    }

    // Only the files; the directories they needed come with them.
    static std::map<std::string, std::string> files(const std::string& directory)
    {
        std::map<std::string, std::string> result;
        for (const auto& [path, what] : PackageFixture::listing(directory)) {
            // Listings describe a directory as "directory 755", so the first nine characters are
            // enough to tell one.
            if (what.compare(0, 9, "directory") != 0) {
                result[path] = what;
            }
        }
        return result;
    }

    // The order of these members matters: mPackage needs mDir, and mTrust needs the running
    // server's CA file. They are destroyed in reverse, so the environment variable is put back
    // before the server goes away.
    TempDir mDir;
    const std::string mPackage = mDir.file("package.zip");
    TestHttpServer mServer{TestHttpServer::Scheme::Https};
    const ScopedEnvironmentVariable mTrust{"SSL_CERT_FILE", mServer.caFile()};
    BundleIndex mIndex;
    PackageRangePlan mPlan;
};

TEST_P(PackageRangeFetchTest, TheChangedEntriesAsPythonExtractsThemOverOneConnection)
{
    // Near neighbours share a range, far ones do not.
    ASSERT_GE(mPlan.ranges().size(), 3u);
    // Five entries are changed, so three or four ranges pass. Five would mean that no neighbours
    // were joined, fewer than three that a wide gap was fetched along.
    ASSERT_LT(mPlan.ranges().size(), kChanged.size());
    mServer.route("/package.zip", served());
    const std::string staging = mDir.file("staging");
    PackageEntryExtractor extractor(staging);
    PackageRangeFetch fetch(mServer.url("/package.zip"), mIndex, mPlan);
    uint64_t received = 0;
    uint64_t total = 0;
    // Progress is counted over all ranges together: it may not fall when the next range begins,
    // and it has to end at the plan's total.
    fetch.setOnProgress([&](uint64_t now, uint64_t all) {
        EXPECT_GE(now, received);
        received = now;
        total = all;
    });
    std::string reason;
    ASSERT_EQ(fetch.run(extractor, reason), Outcome::Done) << reason;
    EXPECT_EQ(received, mPlan.bytes());
    EXPECT_EQ(total, mPlan.bytes());

    const std::string python = mDir.file("python");
    ASSERT_TRUE(PackageFixture::extract(mPackage, python).ok());
    const auto all = PackageFixture::listing(python);
    std::map<std::string, std::string> expected;
    // Python extracts the whole package, so its listing is cut down to the changed paths before
    // the two are compared.
    for (const std::string& path : kChanged) {
        expected[path] = all.at(path);
    }
    EXPECT_EQ(files(staging), expected);
    // The package has no entry for this directory, so it must have been made on the way to
    // libjvm.so, with mode 755.
    EXPECT_EQ(PackageFixture::listing(staging).at("Contents/runtime/lib"), "directory 755");

    const auto requests = mServer.requests("/package.zip");
    ASSERT_EQ(requests.size(), mPlan.ranges().size());
    // Requests have to come in plan order, one per range. Both ends of a Range header are
    // inclusive: bytes=0-99 asks for 100 bytes.
    for (size_t i = 0; i < requests.size(); ++i) {
        const PackageRangePlan::Range& range = mPlan.ranges()[i];
        EXPECT_EQ(requests[i].headers.at("range"),
                  "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last));
    }
    // Holds only with the keep-alive turned on in SetUp; otherwise each range could need a
    // connection of its own.
    EXPECT_EQ(mServer.connectionCount(), 1);
    // The unchanged entries' bytes stayed on the server.
    EXPECT_EQ(mServer.bodyBytesSent("/package.zip"), mPlan.bytes());
    // The changed files hold about 320000 of some 870000 bytes, well below half, which leaves room
    // for headers and small gaps.
    EXPECT_LT(mPlan.bytes(), mIndex.packageSize() / 2);
}

TEST_P(PackageRangeFetchTest, EachWayOfMisansweringIsNoRangeAndWritesNothing)
{
    // The 16 extra bytes go at the end, so the ranges asked for still hold the same bytes. Only
    // the total size the server states gives the other package away.
    std::string other = TempDir::read(mPackage);
    other += "a longer package";
    Response otherPackage = Response::text(200, other);
    otherPackage.ranges = true;
    const struct {
        const char* name;
        Response response;
        std::string reason;
    } cases[] = {
        {"the whole package with a 200", served(Fault::Whole), "a 200"},
        {"a server without ranges", Response::text(200, TempDir::read(mPackage)), "a 200"},
        {"416", served(Fault::Unsatisfiable), "a 416"},
        {"501", served(Fault::NotImplemented), "a 501"},
        {"a multipart answer", served(Fault::Multipart), "several ranges"},
        {"another range", served(Fault::Shifted), "holds others"},
        {"a short answer", served(Fault::Short), "of the"},
        {"the ranges of another package", otherPackage, "not of " + std::to_string(mIndex.packageSize())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // c refers into the array, so the difference is its index: /fault0, /fault1 and so on. A
        // path per case keeps the request counts apart.
        const std::string path = "/fault" + std::to_string(&c - cases);
        mServer.route(path, c.response);
        TempDir staging;
        std::string reason;
        EXPECT_EQ(fetch(mServer.url(path), staging.path(), reason), Outcome::NoRange) << reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // One request although two tries are allowed: a misanswer is not asked for again, and the
        // remaining ranges are not tried either.
        EXPECT_EQ(mServer.requestCount(path), 1);
        EXPECT_EQ(files(staging.path()), (std::map<std::string, std::string>{}));
    }
}

TEST_P(PackageRangeFetchTest, DamagedBytesAndFailedTransfersAreToldApart)
{
    // A byte inside the data of the last changed entry: the ranges before it
    // are written, the damaged entry is not.
    const BundleIndex::Entry* damaged = nullptr;
    for (const BundleIndex::Entry& entry : mIndex.entries()) {
        if (entry.path == "Contents/runtime/lib/libjvm.so") {
            damaged = &entry;
        }
    }
    ASSERT_NE(damaged, nullptr);
    std::string bytes = TempDir::read(mPackage);
    // Flips a single bit about halfway into the entry's data. The package keeps its length and
    // offsets, so the answers look right and only the entry's content can show the damage.
    bytes[damaged->dataOffset + damaged->compressedSize / 2] ^= 0x20;
    Response damagedPackage = Response::text(200, bytes);
    damagedPackage.ranges = true;
    mServer.route("/damaged.zip", damagedPackage);
    TempDir staging;
    std::string reason;
    EXPECT_EQ(fetch(mServer.url("/damaged.zip"), staging.path(), reason), Outcome::Damaged) << reason;
    // The reason has to begin with the damaged entry's path, so that a log names the entry.
    EXPECT_EQ(reason.compare(0, damaged->path.size(), damaged->path), 0) << reason;
    const auto written = files(staging.path());
    EXPECT_EQ(written.count(damaged->path), 0u);
    EXPECT_EQ(written.count("Contents/MacOS/launcher"), 1u);
    // Its range is the last one, and is not asked for again: it would bring the same bytes.
    EXPECT_EQ(mServer.requestCount("/damaged.zip"), static_cast<int>(mPlan.ranges().size()));

    // Each answer to this path breaks off after 100 bytes, far short of the launcher's 150000, so
    // the second try fails like the first.
    Response dropped = served();
    dropped.dropAfter = 100;
    mServer.route("/dropped.zip", dropped);
    const struct {
        const char* name;
        std::string url;
    } failures[] = {
        {"a refused connection", "https://127.0.0.1:" + std::to_string(TestHttpServer::closedPort()) + "/p.zip"},
        {"a connection cut in the range", mServer.url("/dropped.zip")},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        TempDir empty;
        EXPECT_EQ(fetch(c.url, empty.path(), reason), Outcome::Failed) << reason;
        EXPECT_NE(reason, "");
        EXPECT_EQ(files(empty.path()), (std::map<std::string, std::string>{}));
    }
    // Both requests are for the first range; after its last try fails, the later ranges are not
    // asked for.
    EXPECT_EQ(mServer.requestCount("/dropped.zip"), 2);
}

// A range cut short is asked for again, and only the new answer's bytes count.
TEST_P(PackageRangeFetchTest, ACutRangeIsFetchedAgainWhole)
{
    Response cut = served();
    cut.dropAfter = 1000;
    // The first request gets the cut answer, the later ones the full package's ranges. Were the
    // 1000 bytes kept and the new answer added behind them, the launcher would not match Python's
    // copy.
    mServer.route("/package.zip", std::vector<Response>{cut, served()});
    const std::string staging = mDir.file("staging");
    std::string reason;
    ASSERT_EQ(fetch(mServer.url("/package.zip"), staging, reason), Outcome::Done) << reason;
    const std::string python = mDir.file("python");
    ASSERT_TRUE(PackageFixture::extract(mPackage, python).ok());
    const auto all = PackageFixture::listing(python);
    for (const std::string& path : kChanged) {
        EXPECT_EQ(files(staging)[path], all.at(path)) << path;
    }
    // One request per range and one more for the cut range: with three ranges, four requests.
    EXPECT_EQ(mServer.requestCount("/package.zip"), static_cast<int>(mPlan.ranges().size()) + 1);
}

TEST_P(PackageRangeFetchTest, AnAbortedFetchStartsNoRequest)
{
    mServer.route("/package.zip", served());
    TempDir staging;
    PackageEntryExtractor extractor(staging.path());
    PackageRangeFetch fetch(mServer.url("/package.zip"), mIndex, mPlan);
    // The abort comes before run(), so run() must not clear it when it starts.
    fetch.abort();
    std::string reason;
    EXPECT_EQ(fetch.run(extractor, reason), Outcome::Failed);
    EXPECT_EQ(reason, "cancelled");
    EXPECT_EQ(mServer.requestCount("/package.zip"), 0);
}

// With false the local header before an entry's data states its sizes; with true they follow the
// data in a descriptor. A reader of ranges has to cope with both.
INSTANTIATE_TEST_SUITE_P(Headers, PackageRangeFetchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithDataDescriptors" : "WithSizesInTheHeader";
                         });

} // namespace
