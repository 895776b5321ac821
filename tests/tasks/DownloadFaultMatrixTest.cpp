#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "TaskFixture.h"
#include "support/OpenSslSha1.h"
#include "support/TestHttpServer.h"
#include "support/TreeSnapshot.h"
#include "tasks/DownloadFileTask.h"

// A runtime-sized download against a server that fails in every way a real
// network does. Each fault must end in the download's failure message, leave
// nothing of the download behind, and a later run against a healthy server
// must install the file.

namespace {

const uint64_t kSize = 4 * 1000 * 1000;

TestHttpServer::Response body() { return TestHttpServer::Response::generatedBody(kSize); }

TestHttpServer::Response dropAfter(int64_t bytes)
{
    TestHttpServer::Response response = body();
    response.dropAfter = bytes;
    return response;
}

TestHttpServer::Response stallAfter(int64_t bytes)
{
    TestHttpServer::Response response = body();
    response.stallAfter = bytes;
    return response;
}

// The whole body, but a Content-Length that does not fit it.
TestHttpServer::Response declaredLength(uint64_t length)
{
    TestHttpServer::Response response = body();
    response.framing = TestHttpServer::Framing::CloseDelimited;
    response.headers = {{"Content-Length", std::to_string(length)}};
    return response;
}

const char kPortal[] = "<html><head><title>Sign in</title></head><body>Accept the terms to go online</body></html>";

const std::string kCurlText = "<libcurl's error text>";

class DownloadFaultMatrixTest : public TaskFixture {
protected:
    DownloadFaultMatrixTest()
    {
        makeSettings();
        File(mWorkDir).mkDirs();
        mArchive = mWorkDir + "/jre.zip.lzma";
    }

    // One update run as the configuration check queues it for a runtime that
    // is not installed yet: the download, then its installation or its failure message.
    void runDownload(int tries)
    {
        mRan.clear();
        mPlatform.mMessageBoxes.clear();
        mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
        auto install = std::make_shared<ScriptedTask>("install", mRan, mLog, mFactory);
        auto failure = mFactory.createFailMessageTask(mSettings->mMsgDownloadRuntimeFailed, true);
        mTask = std::make_shared<DownloadFileTask>(mServer.url("/jre.zip.lzma"), mArchive, "Downloading runtime",
                                                   tries, ExpectedDownload{opensslSha1Hex(mBody), "", 0}, install,
                                                   failure, mLog, mFactory);
        mRunner->addTask(mTask, nullptr);
        mRunner->addTask(std::make_shared<ScriptedTask>("start", mRan, mLog, mFactory), nullptr);
        mRunner->runTasks(nullptr);
    }

    std::vector<std::string> newLogLines() { return mLogCursor.freshLines(); }

    std::string attemptPrefix(int attempt, int tries) const
    {
        return "Download attempt " + std::to_string(attempt) + " of " + std::to_string(tries) + " for " +
               mServer.url("/jre.zip.lzma") + " failed: ";
    }

    // An attempt line whose reason is none of ours gets kCurlText for it.
    std::vector<std::string> withCurlTextReplaced(std::vector<std::string> lines) const
    {
        for (std::string& line : lines) {
            const size_t reason = line.find(" failed: ");
            if (line.compare(0, 17, "Download attempt ") != 0 || reason == std::string::npos) {
                continue;
            }
            const std::string text = line.substr(reason + 9);
            if (text.compare(0, 5, "HTTP ") != 0 && text.compare(0, 9, "nothing r") != 0) {
                line = line.substr(0, reason + 9) + kCurlText;
            }
        }
        return lines;
    }

    TestHttpServer mServer;
    const std::string mBody = TestHttpServer::generatedBody(kSize);
    std::string mArchive;
    std::vector<std::string> mRan;
    std::shared_ptr<DownloadFileTask> mTask;
};

TEST_F(DownloadFaultMatrixTest, EveryFaultFailsCleanlyAndTheNextRunRecovers)
{
    const std::string mismatch = "Failed to download, hash mismatch";
    const std::string proxyLine =
        std::string("Data of downloaded file starts width: \"") + std::string(kPortal, 10) + "\" - Possibly bad proxy :(";
    std::string firstTenBytes;
    for (int i = 0; i < 10; ++i) {
        firstTenBytes += TestHttpServer::generatedByte(static_cast<uint64_t>(i));
    }
    const std::string leadingBytesLine =
        "Data of downloaded file starts width: \"" + firstTenBytes + "\" - Possibly bad proxy :(";
    const std::string shortBy1Size = "Size of downloaded file: " + std::to_string((kSize - 1) / 1024) + " kB";

    const struct {
        const char* name;
        TestHttpServer::Response response;
        int tries;
        // What the task leaves: its message, and the lines it logs per attempt.
        // The failed attempt's own line comes first; libcurl's words for a
        // broken transfer are its own, so kCurlText stands for any of them.
        const char* message;
        std::vector<std::string> linesPerAttempt;
    } cases[] = {
        {"dropped after the head", dropAfter(0), 3, "Failed to download", {kCurlText}},
        {"dropped after 1 byte", dropAfter(1), 3, "Failed to download", {kCurlText}},
        {"dropped after 13 bytes", dropAfter(13), 3, "Failed to download", {kCurlText}},
        {"dropped half-way", dropAfter(kSize / 2), 3, "Failed to download", {kCurlText}},
        {"dropped one byte before the end", dropAfter(kSize - 1), 3, "Failed to download", {kCurlText}},
        {"server error", TestHttpServer::Response::text(500, "Internal Server Error"), 3, "Failed to download",
         {"HTTP 500"}},
        // A captive proxy answers 200 with its own page: only the digest can tell.
        {"captive portal page", TestHttpServer::Response::text(200, kPortal), 3, "",
         {mismatch, "Size of downloaded file: 0 kB", proxyLine}},
        {"length one byte too long", declaredLength(kSize + 1), 3, "Failed to download", {kCurlText}},
        {"length one byte too short", declaredLength(kSize - 1), 3, "", {mismatch, shortBy1Size, leadingBytesLine}},
        // The transport's idle time-out (30 s, which the task gives no way to
        // shorten) ends the attempt; one try keeps the row to one time-out.
        {"stalled half-way", stallAfter(kSize / 2), 1, "Failed to download", {"nothing received for 30000 ms"}},
    };
    ASSERT_TRUE(mServer.ok());
    for (const auto& c : cases) {
        const auto before = TreeSnapshot::of(mWorkDir);
        mServer.route("/jre.zip.lzma", c.response);
        const int requestsBefore = mServer.requestCount("/jre.zip.lzma");
        newLogLines();
        runDownload(c.tries);

        EXPECT_EQ(mServer.requestCount("/jre.zip.lzma") - requestsBefore, c.tries) << c.name;
        EXPECT_EQ(mTask->mMessage, c.message) << c.name;
        std::vector<std::string> expectedLines;
        for (int i = 1; i <= c.tries; ++i) {
            for (const std::string& line : c.linesPerAttempt) {
                const bool attemptLine = line == kCurlText || line.compare(0, 5, "HTTP ") == 0 ||
                                         line.compare(0, 9, "nothing r") == 0;
                expectedLines.push_back(attemptLine ? attemptPrefix(i, c.tries) + line : line);
            }
        }
        EXPECT_EQ(withCurlTextReplaced(newLogLines()), expectedLines) << c.name;
        // The failure message ends the run: no installation, no start.
        EXPECT_EQ(mRan, std::vector<std::string>{}) << c.name;
        ASSERT_EQ(mPlatform.mMessageBoxes.size(), 1u) << c.name;
        EXPECT_EQ(mPlatform.mMessageBoxes[0].mText, mSettings->mMsgDownloadRuntimeFailed) << c.name;
        EXPECT_FALSE(File(mArchive).exist()) << c.name;
        EXPECT_EQ(TreeSnapshot::of(mWorkDir), before) << c.name << ": nothing of the download is left";

        mServer.route("/jre.zip.lzma", body());
        runDownload(3);
        EXPECT_EQ(mRan, (std::vector<std::string>{"install", "start"})) << c.name << ": the next run recovers";
        EXPECT_TRUE(mPlatform.mMessageBoxes.empty()) << c.name;
        EXPECT_EQ(TempDir::read(mArchive), mBody) << c.name;
        File(mArchive).remove();
    }
}

} // namespace
