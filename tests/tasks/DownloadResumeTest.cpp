// A download whose connection drops goes on from the bytes it has when the
// server offers ranges and a validator, and starts again whenever what it
// would append to might not belong to the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "TaskFixture.h"
#include "archive/SHA256.h"
#include "support/TestHttpServer.h"
#include "tasks/DownloadFileTask.h"

namespace {

using Response = TestHttpServer::Response;

constexpr uint64_t kSize = 1000000;
const std::string kTag = "\"r1\"";

// Another file of the same size: what the server holds after a new release.
std::string changed(std::string body)
{
    std::reverse(body.begin(), body.end());
    return body;
}

Response answer(const std::string& body, int64_t dropAfter, bool ranges, const std::string& tag)
{
    Response response = Response::text(200, body);
    response.chunkSize = 64 * 1024;
    response.dropAfter = dropAfter;
    response.ranges = ranges;
    if (!tag.empty()) {
        response.headers.emplace_back("ETag", tag);
    }
    return response;
}

std::string rangeOf(uint64_t from)
{
    return "bytes=" + std::to_string(from) + "-";
}

class DownloadResumeTest : public TaskFixture {
protected:
    DownloadResumeTest()
    {
        makeSettings();
        File(mWorkDir).mkDirs();
        mTarget = mWorkDir + "/jre.zip.lzma";
    }

    // One run of the task with `tries`; true when it queued its next task.
    // Both digests must hold over the whole file, the bytes kept included.
    bool runDownload(int tries, const std::string& expected)
    {
        mRan.clear();
        mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
        auto next = std::make_shared<ScriptedTask>("next", mRan, mLog, mFactory);
        auto fail = std::make_shared<ScriptedTask>("fail", mRan, mLog, mFactory);
        auto task = std::make_shared<DownloadFileTask>(mServer.url(mPath), mTarget, "Downloading runtime", tries,
                                                       ExpectedDownload{sha1Of(expected), SHA256::of(expected), kSize},
                                                       next, fail, mLog, mFactory);
        // Every progress call is 101 ms after the one before, so each one
        // reaches the window.
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        task->setClock([now] { return *now += std::chrono::milliseconds(101); });
        mRunner->addTask(task, nullptr);
        mRunner->runTasks(nullptr);
        return mRan == std::vector<std::string>{"next"};
    }

    std::vector<std::string> rangesAsked() const
    {
        std::vector<std::string> ranges;
        for (const auto& request : mServer.requests(mPath)) {
            ranges.push_back(request.headers.count("range") ? request.headers.at("range") : "");
        }
        return ranges;
    }

    bool logged(const std::string& line) const
    {
        const std::vector<std::string> lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::string resumeLine(int attempt, uint64_t from) const
    {
        return "Download attempt " + std::to_string(attempt) + " of 3 for " + mServer.url(mPath) + " resumes after " +
               std::to_string(from) + " bytes";
    }

    TestHttpServer mServer;
    std::string mPath = "/jre";
    std::string mTarget;
    std::vector<std::string> mRan;
};

TEST_F(DownloadResumeTest, DroppedTransfersAndWhatTheNextAttemptAsksFor)
{
    const std::string file = TestHttpServer::generatedBody(kSize);
    const std::string release = changed(file);
    Response lyingRange = Response::text(206, file.substr(0, kSize / 2));
    lyingRange.headers = {{"Content-Range", "bytes 0-499999/1000000"}, {"ETag", kTag}};
    const struct {
        const char* name;
        std::vector<Response> answers;
        std::string expected;            // the file the manifest names
        std::vector<std::string> ranges; // the Range header of each request, "" for none
        uint64_t bytesSent;              // body bytes the server sent in all
        bool startsAgain;                // logs that the server sent the whole file to a range request
        // The client may hang up before the server has sent all of a refused
        // answer: bytesSent is then the most it sends.
        bool atMost = false;
    } cases[] = {
        {"a drop at 10 %", {answer(file, 100000, true, kTag), answer(file, -1, true, kTag)}, file,
         {"", rangeOf(100000)}, kSize, false},
        {"a drop at 90 %", {answer(file, 900000, true, kTag), answer(file, -1, true, kTag)}, file,
         {"", rangeOf(900000)}, kSize, false},
        {"two drops",
         {answer(file, 900000, true, kTag), answer(file, 90000, true, kTag), answer(file, -1, true, kTag)}, file,
         {"", rangeOf(900000), rangeOf(990000)}, kSize, false},
        {"a server without ranges", {answer(file, 900000, false, kTag), answer(file, -1, false, kTag)}, file,
         {"", ""}, kSize + 900000, false},
        {"ranges without a validator", {answer(file, 900000, true, ""), answer(file, -1, true, "")}, file, {"", ""},
         kSize + 900000, false},
        // The server's If-Range check sends the new release whole.
        {"a file changed between attempts", {answer(file, 100000, true, kTag), answer(release, -1, true, "\"r2\"")},
         release, {"", rangeOf(100000)}, kSize + 100000, true},
        // The same tag for other bytes: only the digest can tell, and the
        // attempt after a mismatch starts from empty.
        {"a changed file under the old tag",
         {answer(file, 100000, true, kTag), answer(release, -1, true, kTag), answer(release, -1, true, kTag)},
         release, {"", rangeOf(100000), ""}, kSize + 900000 + 100000, false},
        // A resumed attempt that adds nothing is followed by a fresh one.
        {"another range than asked for", {answer(file, 100000, true, kTag), lyingRange, answer(file, -1, true, kTag)},
         file, {"", rangeOf(100000), ""}, 100000 + kSize / 2 + kSize, false, true},
    };
    ASSERT_TRUE(mServer.ok());
    for (const auto& c : cases) {
        // A path of its own, so the server's counts are the row's.
        mPath = std::string("/") + c.name;
        std::replace(mPath.begin(), mPath.end(), ' ', '-');
        mServer.route(mPath, c.answers);
        const size_t windowCalls = mWindow.calls().size();

        EXPECT_TRUE(runDownload(3, c.expected)) << c.name;
        EXPECT_EQ(TempDir::read(mTarget), c.expected) << c.name;
        EXPECT_EQ(rangesAsked(), c.ranges) << c.name;
        if (c.atMost) {
            EXPECT_LE(mServer.bodyBytesSent(mPath), c.bytesSent) << c.name;
            EXPECT_GE(mServer.bodyBytesSent(mPath), 100000 + kSize) << c.name;
        } else {
            EXPECT_EQ(mServer.bodyBytesSent(mPath), c.bytesSent) << c.name;
        }
        const auto requests = mServer.requests(mPath);
        for (size_t i = 0; i < requests.size(); ++i) {
            const std::string ifRange = requests[i].headers.count("if-range") ? requests[i].headers.at("if-range") : "";
            EXPECT_EQ(ifRange, c.ranges[i].empty() ? "" : kTag) << c.name << ", request " << i;
        }
        const std::string again = "Download of " + mServer.url(mPath) +
                                  " starts again from the beginning: the server sent the whole file";
        EXPECT_EQ(logged(again), c.startsAgain) << c.name;
        for (size_t i = 1; i < c.ranges.size(); ++i) {
            if (!c.ranges[i].empty()) {
                const uint64_t from = std::stoull(c.ranges[i].substr(6));
                EXPECT_TRUE(logged(resumeLine(static_cast<int>(i) + 1, from))) << c.name;
            }
        }

        // The window shows the whole file: the last attempt's bar starts at
        // what was kept (when the server sent only the rest) and ends full.
        const std::vector<std::string> all = mWindow.calls();
        const std::vector<std::string> calls(all.begin() + static_cast<std::ptrdiff_t>(windowCalls), all.end());
        const auto lastText = std::find(calls.rbegin(), calls.rend(), "setText:Downloading runtime");
        ASSERT_NE(lastText, calls.rend()) << c.name;
        std::vector<int> bar;
        std::string lastSubText;
        for (auto it = lastText.base(); it != calls.end(); ++it) {
            if (it->rfind("setProgress:", 0) == 0) {
                bar.push_back(std::stoi(it->substr(12)));
            } else if (it->rfind("setSubText:", 0) == 0) {
                lastSubText = it->substr(11);
            }
        }
        ASSERT_FALSE(bar.empty()) << c.name;
        const bool lastResumed = !c.ranges.back().empty() && !c.startsAgain;
        const int keptPercent = lastResumed ? static_cast<int>(std::stoull(c.ranges.back().substr(6)) * 100 / kSize) : 0;
        EXPECT_GE(bar.front(), keptPercent) << c.name;
        EXPECT_EQ(bar.back(), 100) << c.name;
        EXPECT_EQ(lastSubText, "1.00 / 1.00 MB") << c.name;
    }
}

// Drops on every try use them all up, resumed or not; nothing is left, and
// the next run, online, downloads the whole file afresh.
TEST_F(DownloadResumeTest, DropsOnEveryTryLeaveNothingAndTheNextRunStartsAfresh)
{
    const std::string file = TestHttpServer::generatedBody(kSize);
    mServer.route(mPath, answer(file, 100000, true, kTag));

    EXPECT_FALSE(runDownload(3, file));
    EXPECT_EQ(mRan, std::vector<std::string>{"fail"});
    EXPECT_EQ(rangesAsked(), (std::vector<std::string>{"", rangeOf(100000), rangeOf(200000)}));
    EXPECT_FALSE(File(mTarget).exist());

    mServer.route(mPath, answer(file, -1, true, kTag));
    EXPECT_TRUE(runDownload(3, file));
    EXPECT_EQ(rangesAsked().back(), "");
    EXPECT_EQ(TempDir::read(mTarget), file);
}

// A cancel, by the window's Cancel or by a signal, keeps what came and the
// server's validator beside it; the next run's download asks for the rest with
// If-Range and checks the digests over the whole file. A file that then fails
// its digests is removed with its validator.
TEST_F(DownloadResumeTest, ACancelledDownloadIsKeptAndTheNextRunResumesIt)
{
    const std::string file = TestHttpServer::generatedBody(kSize);
    const struct {
        const char* name;
        bool bySignal;
        std::string expected; // the file the next run's manifest names
        bool completes;
    } cases[] = {
        {"Cancel", false, file, true},
        {"a signal", true, file, true},
        {"Cancel, then another digest", false, changed(file), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        File(mTarget).remove();
        File(mTarget + ".validator").remove();
        Response stalled = answer(file, -1, true, kTag);
        stalled.stallAfter = 300000;
        mServer.route(mPath, stalled);
        bool closed = false;
        mWindow.setOnCall([this, &c, &closed](const std::string& call) {
            if (!closed && call.rfind("setProgress:", 0) == 0 && call != "setProgress:0") {
                closed = true;
                if (c.bySignal) {
                    mWindow.closeBySignal();
                } else {
                    mWindow.close();
                }
            }
        });
        EXPECT_FALSE(runDownload(3, c.expected));
        mWindow.setOnCall(nullptr);
        EXPECT_TRUE(mRan.empty());
        const uint64_t kept = File(mTarget).exist() ? std::filesystem::file_size(mTarget) : 0;
        ASSERT_GT(kept, 0u) << "the cancelled download was not kept";
        EXPECT_EQ(TempDir::read(mTarget), file.substr(0, kept));
        EXPECT_EQ(TempDir::read(mTarget + ".validator"), kTag + "\n");

        mServer.route(mPath, answer(file, -1, true, kTag));
        const size_t asked = mServer.requests(mPath).size();
        EXPECT_EQ(runDownload(3, c.expected), c.completes);
        ASSERT_GT(mServer.requests(mPath).size(), asked);
        const TestHttpServer::RecordedRequest resumed = mServer.requests(mPath)[asked];
        EXPECT_EQ(resumed.headers.count("range") ? resumed.headers.at("range") : "", rangeOf(kept));
        EXPECT_EQ(resumed.headers.count("if-range") ? resumed.headers.at("if-range") : "", kTag);
        EXPECT_TRUE(logged(resumeLine(1, kept)));
        EXPECT_FALSE(File(mTarget + ".validator").exist());
        if (c.completes) {
            EXPECT_EQ(TempDir::read(mTarget), file);
        } else {
            EXPECT_FALSE(File(mTarget).exist());
        }
    }
}

}  // namespace
