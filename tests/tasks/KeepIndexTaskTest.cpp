// KeepIndexTask against a real server: the record is written only after an
// install that went in, and only from the manifest's bytes of an index of the
// manifest's package; anything else writes none, and the update goes on. A
// close of the window while the index is fetched ends the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>

#include "TaskFixture.h"
#include "archive/SHA256.h"
#include "file/File.h"
#include "http/HTTPRequest.h"
#include "support/TestHttpServer.h"
#include "support/TempDir.h"
#include "tasks/KeepIndexTask.h"

namespace fs = std::filesystem;

namespace {

const std::string kExecutable = "native launcher 302";
const std::string kPackageSha256(64, 'a');
const std::string kIndex = "{\"format\":1,\"package\":{\"size\":400,\"sha256\":\"" + kPackageSha256 +
                           "\"},\"entries\":[]}\n";

class KeepIndexTaskTest : public TaskFixture {
protected:
    KeepIndexTaskTest()
    {
        mDir.write("app/MacOS/launcher", kExecutable);
        makeSettings();
        mPlatform.mAppDataFolder = mDir.file("data");
        fs::create_directories(mPlatform.mAppDataFolder);
    }

    std::string record() const { return KeepIndexTask::recordPath(mDir.file("data")); }

    // What the data folder holds, by name.
    std::string dataFolder() const
    {
        std::string names;
        for (const fs::directory_entry& entry : fs::directory_iterator(mDir.file("data"))) {
            names += entry.path().filename().string() + " ";
        }
        return names;
    }

    TestHttpServer mServer;
};

// The manifest's index of the installed package is kept; any mismatch, or an
// install that did not go in, keeps none and lets the update go on.
TEST_F(KeepIndexTaskTest, KeepsOnlyTheManifestsIndexOfTheInstalledPackage)
{
    const ExpectedDownload exact{std::string(), SHA256::of(kIndex), kIndex.size()};
    const struct {
        const char* name;
        TestHttpServer::Response served;
        bool named;
        ExpectedDownload expected;
        std::string appHash;
        std::string packageSha256;
        bool kept;
        int requests;
        std::string line;
    } cases[] = {
        {"kept", TestHttpServer::Response::text(200, kIndex), true, exact, sha1Of(kExecutable), kPackageSha256, true,
         1, "Kept the index of the installed release"},
        {"none named", TestHttpServer::Response::text(200, kIndex), false, exact, sha1Of(kExecutable),
         kPackageSha256, false, 0, "The manifest names no index of the native package; none is kept"},
        {"install not in place", TestHttpServer::Response::text(200, kIndex), true, exact, "otherapphash",
         kPackageSha256, false, 0, "The native update is not in place; no index is kept"},
        {"another SHA-256", TestHttpServer::Response::text(200, kIndex), true,
         {std::string(), SHA256::of(kIndex + " "), kIndex.size()}, sha1Of(kExecutable), kPackageSha256, false, 1,
         "The index download does not match the manifest's size and SHA-256"},
        {"shorter than named", TestHttpServer::Response::text(200, kIndex), true,
         {std::string(), exact.sha256, kIndex.size() + 1}, sha1Of(kExecutable), kPackageSha256, false, 1,
         "The index download does not match the manifest's size and SHA-256"},
        {"longer than named", TestHttpServer::Response::text(200, kIndex + " "), true, exact, sha1Of(kExecutable),
         kPackageSha256, false, 3, "Could not download the index of the native package; no index is kept"},
        {"an HTTP error", TestHttpServer::Response::text(404, "gone"), true, exact, sha1Of(kExecutable),
         kPackageSha256, false, 1, "Could not download the index of the native package; no index is kept"},
        {"too large to hold", TestHttpServer::Response::text(200, kIndex), true,
         {std::string(), exact.sha256, HTTPRequest::kMaximumMemoryBody + 1}, sha1Of(kExecutable), kPackageSha256,
         false, 0, "Could not download the index of the native package; no index is kept"},
        {"no index", TestHttpServer::Response::text(200, "{}"), true, {std::string(), SHA256::of("{}"), 2},
         sha1Of(kExecutable), kPackageSha256, false, 1, "No index of the installed release is kept"},
        {"of another package", TestHttpServer::Response::text(200, kIndex), true, exact, sha1Of(kExecutable),
         std::string(64, 'b'), false, 1, "The index is not of the native package the manifest names"},
    };
    for (const auto& c : cases) {
        // A path of its own, so that the requests are this case's.
        const std::string path = "/index" + std::to_string(&c - cases) + ".json";
        mServer.route(path, c.served);
        mLogCursor.skip();
        KeepIndexTask task(c.named ? mServer.url(path) : std::string(), c.expected, c.appHash, c.packageSha256, mLog,
                           mFactory);

        EXPECT_TRUE(task.run(*mRunner, mPlatformPointer, mWindow, *mSettings, nullptr)) << c.name;

        EXPECT_EQ(mServer.requestCount(path), c.requests) << c.name;
        const std::vector<std::string> lines = mLogCursor.freshLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.name << "\n" << mLogCursor.text();
        EXPECT_EQ(dataFolder(), c.kept ? "installedIndex.json " : "") << c.name;
        if (c.kept) {
            EXPECT_EQ(TempDir::read(record()), kIndex) << c.name;
        }
        std::remove(record().c_str());
    }
}

// An index the check task already fetched and checked is kept as it is,
// without a request; an install that did not go in keeps none of it either.
TEST_F(KeepIndexTaskTest, AnIndexAlreadyCheckedIsKeptWithoutAFetch)
{
    mServer.route("/index.json", TestHttpServer::Response::text(200, kIndex));
    const ExpectedDownload exact{std::string(), SHA256::of(kIndex), kIndex.size()};
    for (const bool installed : {true, false}) {
        KeepIndexTask task(mServer.url("/index.json"), exact, installed ? sha1Of(kExecutable) : std::string(40, 'a'),
                           kPackageSha256, mLog, mFactory, kIndex);
        EXPECT_TRUE(task.run(*mRunner, mPlatformPointer, mWindow, *mSettings, nullptr));
        EXPECT_EQ(mServer.requestCount("/index.json"), 0);
        EXPECT_EQ(dataFolder(), installed ? "installedIndex.json " : "") << installed;
        if (installed) {
            EXPECT_EQ(TempDir::read(record()), kIndex);
        }
        std::remove(record().c_str());
    }
}

// A close as the fetch shows ends the run at once: no request goes out and no
// record is written.
TEST_F(KeepIndexTaskTest, ClosingTheWindowDuringTheFetchEndsTheRun)
{
    mServer.route("/index.json", TestHttpServer::Response::stall());
    auto task = std::make_shared<KeepIndexTask>(mServer.url("/index.json"),
                                                ExpectedDownload{std::string(), SHA256::of(kIndex), kIndex.size()},
                                                sha1Of(kExecutable), kPackageSha256, mLog, mFactory);
    bool closed = false;
    mWindow.setOnCall([this, &closed](const std::string& call) {
        if (!closed && call.rfind("setText:", 0) == 0) {
            closed = true;
            mWindow.close();
        }
    });
    auto finished = std::async(std::launch::async, [this, &task] {
        return task->run(*mRunner, mPlatformPointer, mWindow, *mSettings, nullptr);
    });
    const bool ended = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) {
        mServer.stop();
    }
    const bool goesOn = finished.get();
    mWindow.setOnCall(nullptr);
    ASSERT_TRUE(ended) << "the close was lost";
    EXPECT_FALSE(goesOn);
    EXPECT_EQ(mServer.requestCount("/index.json"), 0);
    EXPECT_TRUE(mLogCursor.hasLine("Cancelled; the parts already updated stay")) << mLogCursor.text();
    EXPECT_EQ(dataFolder(), "");
}

} // namespace
