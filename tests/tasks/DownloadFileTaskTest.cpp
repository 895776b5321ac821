/*
 * Runs downloads against a local HTTP server and checks what each leaves on disk, in the log, in
 * the window and in the task queue. Scripted tasks stand for what follows a download and put their
 * names in mRan, so its content and order show whether the success or the failure path was taken.
 * A test that runs several downloads clears mRan and takes a new runner before each further run.
 * The closing tests run the queue on a second thread and close the window during the run; the last
 * tests start a download ahead of its turn. The canceller and the progress display are also tested
 * without a task.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <future>
#include <thread>

#include "TaskFixture.h"
#include "support/FixtureTools.h"
#include "http/HTTPRequest.h"
#include "support/SmallDisk.h"
#include "support/TestHttpServer.h"
#include "support/Unprivileged.h"
#include "tasks/AttemptCanceller.h"
#include "tasks/DownloadFileTask.h"
#include "tasks/DownloadProgress.h"

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string upperCase(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Only whole lines count: a line that merely contains the text is not a match.
size_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class DownloadFileTaskTest : public TaskFixture {
protected:
    DownloadFileTaskTest()
    {
        makeSettings();
        mTarget = mDir.file("work/download.tmp");
    }

    // The task gets mRan itself to write to, so the names of the tasks that ran stand there in the
    // order they ran.
    std::shared_ptr<ScriptedTask> scripted(const std::string& name)
    {
        return std::make_shared<ScriptedTask>(name, mRan, mLog, mFactory);
    }

    // Queues the download and a task behind it, then runs the queue.
    std::shared_ptr<DownloadFileTask> runDownload(int tries, const std::string& expectedSha1,
                                                  uint64_t expectedSize = 0, const std::string& expectedSha256 = "")
    {
        // Through the real factory, so its argument order is checked too.
        auto task = std::static_pointer_cast<DownloadFileTask>(
            mFactory.createDownloadFileTask(mServer.url("/file"), mTarget, "Downloading runtime", tries,
                                            {expectedSha1, expectedSha256, expectedSize}, mNext, mFail));
        // "later" is queued before the download runs. The download puts mNext or mFail in front of
        // it, so {"next", "later"} shows that the follow-up was not just added at the end of the
        // queue.
        mRunner->addTask(task, nullptr);
        mRunner->addTask(scripted("later"), nullptr);
        mRunner->runTasks(nullptr);
        return task;
    }

    // Every test here that checks these lines allows three tries.
    std::string attemptLine(int attempt, const std::string& reason) const
    {
        // The "of 3" is fixed, so a test with another number of tries cannot use this for its
        // lines.
        return "Download attempt " + std::to_string(attempt) + " of 3 for " + mServer.url("/file") + " failed: " +
               reason;
    }

    TestHttpServer mServer;
    std::string mTarget;
    std::vector<std::string> mRan;
    // These initialisers hand mRan to the tasks, so mRan must stay declared above them: members
    // are constructed in the order of declaration.
    std::shared_ptr<ScriptedTask> mNext = scripted("next");
    std::shared_ptr<ScriptedTask> mFail = scripted("fail");
};

TEST_F(DownloadFileTaskTest, VerifiedDownloadQueuesTheNextTaskDirectlyAfterItself)
{
    const std::string body = TestHttpServer::generatedBody(300000);
    mServer.route("/file", TestHttpServer::Response::text(200, body));
    const auto task = runDownload(3, sha1Of(body));

    EXPECT_EQ(TempDir::read(mTarget), body);
    EXPECT_EQ(mServer.requestCount("/file"), 1);
    EXPECT_EQ(mRan, (std::vector<std::string>{"next", "later"}));
    EXPECT_EQ(task->mMessage, "");
    const std::vector<std::string> calls = mWindow.calls();
    ASSERT_GE(calls.size(), 4u);
    // Only the first four calls have a fixed order and content. The progress calls after them
    // depend on how fast the bytes come, so they are not compared.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"show", "setText:Downloading runtime", "setSubText:",
                                        "setIndeterminate:0"}));
    // The close action belongs to the running download and must be gone from the window once that
    // has ended.
    EXPECT_FALSE(mWindow.hasCloseAction());
}

TEST_F(DownloadFileTaskTest, HttpErrorsAreRetriedThenTheFailureTaskRunsNext)
{
    mServer.route("/file", TestHttpServer::Response::text(404, "not here"));
    // The digest is that of the error page itself, so the status alone has to fail the attempt: a
    // check of the bytes would let the page pass.
    const auto task = runDownload(3, sha1Of("not here"));

    EXPECT_EQ(mServer.requestCount("/file"), 3);
    EXPECT_EQ(task->mMessage, "Failed to download");
    EXPECT_FALSE(File(mTarget).exist());
    EXPECT_EQ(mRan, (std::vector<std::string>{"fail", "later"}));
    // The text is set anew for each attempt, hence three calls for three tries.
    EXPECT_EQ(mWindow.callsStartingWith("setText:").size(), 3u);
}

TEST_F(DownloadFileTaskTest, DigestMismatchesAreLoggedWithSizeAndLeadingText)
{
    // The length 5 is given because the literal holds zero bytes and would otherwise end at the
    // first of them. The whole is 2005 bytes, which the size line reports as 1 kB.
    const std::string binary = std::string("\x5d\x00\x00\x80\x00", 5) + std::string(2000, '\xff');
    const struct {
        const char* name;
        std::string body;
        std::string expectedSha1;
        // Sizes are whole kB of 1024 bytes, rounded down: the proxy page has 12 + 3000 + 14 = 3026
        // bytes and gives 2 kB, 1023 bytes give 0 kB. The data line quotes ten bytes, so the three
        // of "<p>" are followed by seven zero bytes.
        std::string sizeLine;
        std::string dataLine; // empty: no data line
    } cases[] = {
        {"proxy page", "<html><body>" + std::string(3000, 'x') + "</body></html>", "0123", "Size of downloaded file: 2 kB",
         "Data of downloaded file starts width: \"<html><bod\" - Possibly bad proxy :("},
        {"1023 bytes", std::string(1023, 'a'), "0123", "Size of downloaded file: 0 kB",
         "Data of downloaded file starts width: \"aaaaaaaaaa\" - Possibly bad proxy :("},
        {"short text keeps its zero bytes", "<p>", "0123", "Size of downloaded file: 0 kB",
         "Data of downloaded file starts width: \"<p>" + std::string(7, '\0') + "\" - Possibly bad proxy :("},
        {"digest in upper case", binary, upperCase(sha1Of(binary)), "Size of downloaded file: 1 kB", ""},
        {"empty expected digest", binary, "", "Size of downloaded file: 1 kB", ""},
    };
    for (const auto& c : cases) {
        mRan.clear();
        mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
        mServer.route("/file", TestHttpServer::Response::text(200, c.body));
        // The log keeps growing over the cases, so only the lines from this index on belong to the
        // current one.
        const size_t logBefore = logLines().size();
        const auto task = runDownload(2, c.expectedSha1);

        const std::vector<std::string> all = logLines();
        const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(logBefore), all.end());
        EXPECT_EQ(countOf(lines, "Failed to download, hash mismatch"), 2u) << c.name;
        EXPECT_EQ(countOf(lines, c.sizeLine), 2u) << c.name;
        if (c.dataLine.empty()) {
            // Two attempts with a mismatch line and a size line each make four, which leaves no
            // room for a data line. The digest in upper case is among these cases: the comparison
            // heeds case, and an empty expected digest matches nothing.
            EXPECT_EQ(lines.size(), 4u) << c.name;
        } else {
            EXPECT_EQ(countOf(lines, c.dataLine), 2u) << c.name;
        }
        // A mismatch is logged but sets no message, unlike an HTTP error.
        EXPECT_EQ(task->mMessage, "") << c.name;
        EXPECT_FALSE(File(mTarget).exist()) << c.name;
        EXPECT_EQ(mRan, (std::vector<std::string>{"fail", "later"})) << c.name;
    }
}

TEST_F(DownloadFileTaskTest, AMismatchKeepsTheMessageOfAnEarlierFailedAttempt)
{
    // The answers are given in turn: the first request gets the 500, the second a body with the
    // wrong digest.
    mServer.route("/file", {TestHttpServer::Response::text(500, "busy"), TestHttpServer::Response::text(200, "wrong")});
    const auto task = runDownload(2, sha1Of("right"));

    EXPECT_EQ(mServer.requestCount("/file"), 2);
    // This comes from the first attempt; the mismatch of the second neither clears nor replaces
    // it.
    EXPECT_EQ(task->mMessage, "Failed to download");
    EXPECT_EQ(countOf(logLines(), "Failed to download, hash mismatch"), 1u);
    EXPECT_EQ(mRan, (std::vector<std::string>{"fail", "later"}));
}

// More bytes than the manifest's size are never the file it names: the
// attempt ends at the first byte too many, the file goes, and the digest is
// not even looked at. Exactly the size, and fewer (the digest catches those),
// are downloads like any other.
TEST_F(DownloadFileTaskTest, ABodyLargerThanTheSizeFailsAtOnce)
{
    const uint64_t size = 200000;
    const std::string released = TestHttpServer::generatedBody(size);
    // The framing decides whether the client can know the length beforehand: Content-Length
    // announces it, while with chunks or a body that ends with the connection the excess shows
    // only as the bytes are counted.
    auto answer = [](uint64_t bytes, TestHttpServer::Framing framing) {
        TestHttpServer::Response response = TestHttpServer::Response::generatedBody(bytes);
        response.framing = framing;
        response.chunkSize = 32 * 1024;
        return response;
    };
    const struct {
        const char* name;
        TestHttpServer::Response response;
        bool succeeds;
    } cases[] = {
        {"endless", answer(std::numeric_limits<uint64_t>::max(), TestHttpServer::Framing::CloseDelimited), false},
        {"one byte more, unannounced", answer(size + 1, TestHttpServer::Framing::Chunked), false},
        {"far more, announced", answer(64 * size, TestHttpServer::Framing::ContentLength), false},
        {"exactly the size", answer(size, TestHttpServer::Framing::CloseDelimited), true},
    };
    for (const auto& c : cases) {
        mRan.clear();
        mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
        mServer.route("/file", c.response);
        const int requestsBefore = mServer.requestCount("/file");
        const size_t logBefore = logLines().size();
        // The size is the limit under test. With 200000 expected, a body of 200001 bytes fails and
        // one of exactly 200000 goes on to the digest check.
        const auto task = runDownload(3, sha1Of(released), size);

        const std::vector<std::string> all = logLines();
        const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(logBefore), all.end());
        if (c.succeeds) {
            EXPECT_EQ(TempDir::read(mTarget), released) << c.name;
            EXPECT_EQ(mRan, (std::vector<std::string>{"next", "later"})) << c.name;
            // A download that succeeds at the first try logs nothing.
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        const std::string reason = "the answer is longer than " + std::to_string(size) + " bytes";
        // Comparing the full list also shows that no hash mismatch was logged: the attempt ended
        // before the digest mattered.
        EXPECT_EQ(lines, (std::vector<std::string>{attemptLine(1, reason), attemptLine(2, reason),
                                                   attemptLine(3, reason)}))
            << c.name;
        EXPECT_EQ(mServer.requestCount("/file") - requestsBefore, 3) << c.name << ": the tries still hold";
        EXPECT_EQ(task->mMessage, "Failed to download") << c.name;
        EXPECT_FALSE(File(mTarget).exist()) << c.name;
        EXPECT_EQ(mRan, (std::vector<std::string>{"fail", "later"})) << c.name;
    }
}

// A full disk ends each attempt at once with the system's word for it, not
// as a digest mismatch blamed on a proxy; the tries still hold, and nothing
// of the download is left.
TEST_F(DownloadFileTaskTest, AFullDiskEndsEachAttemptAndLeavesNothing)
{
    // The body is 1 MiB and the disk below gets 256 KiB, so the write fails after about a quarter
    // of it, well after the transfer has started.
    const uint64_t size = 1024 * 1024;
    const std::string released = TestHttpServer::generatedBody(size);
    mServer.route("/file", TestHttpServer::Response::generatedBody(size));
    const std::string disk = mDir.file("disk");
    ASSERT_TRUE(File(disk).mkDirs());
    // runDownload() reads mTarget when it creates the task, so the new path must be set before
    // that call.
    mTarget = disk + "/download.tmp";

    std::shared_ptr<DownloadFileTask> task;
    bool leftNothing = false;
    const int error = SmallDisk::run(disk, 256 * 1024, [&] {
        task = runDownload(3, sha1Of(released), size);
        // Looked up inside the callback, while the small disk is still the one in place; the
        // result is checked after the run.
        leftNothing = !File(mTarget).exist();
    });

    // The text is built from the error number that run() returns, so it need not be spelled out
    // here and may differ between systems.
    const std::string reason = std::string("writing the body failed: ") + std::strerror(error);
    EXPECT_EQ(logLines(), (std::vector<std::string>{attemptLine(1, reason), attemptLine(2, reason),
                                                    attemptLine(3, reason)}));
    EXPECT_EQ(mServer.requestCount("/file"), 3);
    // The task is assigned only inside the callback, and a null pointer must stop the test before
    // the next line uses it.
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->mMessage, "Failed to download");
    EXPECT_TRUE(leftNothing);
    EXPECT_EQ(mRan, (std::vector<std::string>{"fail", "later"}));

    // With room on the disk again, the next run downloads and goes on.
    mRan.clear();
    mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
    runDownload(3, sha1Of(released), size);
    EXPECT_EQ(mRan, (std::vector<std::string>{"next", "later"}));
    EXPECT_EQ(TempDir::read(mTarget), released);
}

TEST_F(DownloadFileTaskTest, ZeroTriesMakesNoRequestAndFails)
{
    // An old file at the target must go even when no attempt is made, or it could be taken for the
    // result of this download.
    mDir.write("work/download.tmp", "old");
    mServer.route("/file", TestHttpServer::Response::text(200, "x"));
    const auto task = runDownload(0, sha1Of("x"));

    EXPECT_EQ(mServer.requestCount("/file"), 0);
    EXPECT_FALSE(File(mTarget).exist());
    EXPECT_EQ(mRan, (std::vector<std::string>{"fail", "later"}));
}

TEST_F(DownloadFileTaskTest, MissingTargetDirectoryIsNoSuccessEvenForAnEmptyDigest)
{
    mTarget = mDir.file("missing/download.tmp");
    mServer.route("/file", TestHttpServer::Response::text(200, "x"));
    // The target cannot be opened, as its directory is missing. An expected digest that is empty
    // must not count as a match for a file that was never made.
    runDownload(1, "");
    EXPECT_EQ(mRan, (std::vector<std::string>{"fail", "later"}));
}

TEST_F(DownloadFileTaskTest, AReadOnlyTargetIsNoSuccessEvenWhenItHoldsTheRightBytes)
{
    mServer.route("/file", TestHttpServer::Response::text(200, "payload"));
    // The old copy has the very bytes that are expected, so a digest taken from the path alone
    // would match though nothing was written.
    mDir.write("work/download.tmp", "payload");
    ::chmod(mTarget.c_str(), 0444);
    ::chmod(mDir.path().c_str(), 0755);
    // As another user the file cannot be opened for writing; the stale copy must not pass as the download.
    EXPECT_TRUE(runUnprivileged([this] {
        runDownload(1, sha1Of("payload"));
        return mRan == std::vector<std::string>{"fail", "later"};
    }));
}

// The index of the first call after the n-th one that starts with `after`
// that starts with `prefix`, or -1.
int findAfter(const std::vector<std::string>& calls, const std::string& after, int n, const std::string& prefix)
{
    // With n = 2 and the calls setText, setProgress, setText, setProgress, the first setProgress
    // is skipped because only one setText came before it, and the result is 3.
    int seen = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        // This test comes first, so a call that starts with `after` is only counted and never
        // returned, even if it starts with `prefix` too.
        if (calls[i].compare(0, after.size(), after) == 0) {
            ++seen;
        } else if (seen >= n && calls[i].compare(0, prefix.size(), prefix) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TEST_F(DownloadFileTaskTest, ClosingTheWindowDuringTheSecondAttemptAbortsAtOnce)
{
    TestHttpServer::Response stalled = TestHttpServer::Response::generatedBody(1000000);
    // The second attempt sends a tenth of its body and then nothing, so it is still open when the
    // window is closed.
    stalled.stallAfter = 100000;
    mServer.route("/file", {TestHttpServer::Response::text(500, "busy"), stalled});

    auto task = std::make_shared<DownloadFileTask>(mServer.url("/file"), mTarget, "Downloading launcher", 3,
                                                   ExpectedDownload{"0123", "", 0}, mNext, mFail, mLog, mFactory);
    // Every progress call comes 150 ms after the one before, so each reaches the window.
    auto now = std::make_shared<std::atomic<long long>>(0);
    // Each reading returns the counter's old value and moves it on: 0, 150, 300. The lambda shares
    // ownership of the counter, which therefore lives as long as the clock, and it is atomic
    // because the clock is read on the runner's thread.
    task->setClock([now] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->fetch_add(150)));
    });
    mRunner->addTask(task, nullptr);
    mRunner->addTask(scripted("later"), nullptr);
    // runTasks() blocks until the queue ends, so it needs a thread of its own for this one to be
    // able to close the window.
    auto finished = std::async(std::launch::async, [this] { mRunner->runTasks(nullptr); });

    // Bytes of the second attempt have arrived: the transfer is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The second "setText:" marks the start of the second attempt, and progress after it means
    // that its body is arriving. The deadline keeps a run that never gets there from looping for
    // ever.
    while (findAfter(mWindow.calls(), "setText:", 2, "setProgress:") < 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mWindow.close();
    // Five seconds are far less than the transport's idle time-out of 30 s, so an end within them
    // comes from the close and not from the stall.
    const bool ended = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) {
        // Without an abort the transfer would still hang. Stopping the server breaks it, so that
        // the wait below comes to an end.
        mServer.stop();
    }
    finished.wait();
    // Asserted only after the wait: the thread uses the fixture's members and must be done with
    // them before the test is left.
    ASSERT_TRUE(ended) << "send() was not aborted";

    // The 500 and the stalled answer; the third try is not made.
    EXPECT_EQ(mServer.requestCount("/file"), 2);
    EXPECT_EQ(task->mMessage, "Aborted");
    EXPECT_FALSE(File(mTarget).exist());
    // The run ended with the download: neither the queued failure task nor the rest ran.
    EXPECT_TRUE(mRan.empty());
    EXPECT_FALSE(mWindow.hasCloseAction());
    // A late close reaches nothing.
    mWindow.close();
}

// The user closes the window as soon as the download shows, before its first
// request is made: the download ends at once, and no request is sent.
TEST_F(DownloadFileTaskTest, ClosingTheWindowBeforeTheFirstRequestEndsTheDownload)
{
    // An answer that stalls keeps a request sent by mistake from finishing quickly, so it could
    // not pass for an immediate end.
    mServer.route("/file", TestHttpServer::Response::stall());
    auto task = std::make_shared<DownloadFileTask>(mServer.url("/file"), mTarget, "Downloading launcher", 3,
                                                   ExpectedDownload{"0123", "", 0}, mNext, mFail, mLog, mFactory);
    bool closed = false;
    mWindow.setOnCall([this, &closed](const std::string& call) {
        if (!closed && call.rfind("setText:", 0) == 0) {
            // The flag is set before close(), so a window call made during the close cannot close
            // the window a second time.
            closed = true;
            mWindow.close();
        }
    });
    mRunner->addTask(task, nullptr);
    auto finished = std::async(std::launch::async, [this] { mRunner->runTasks(nullptr); });
    const bool ended = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) {
        mServer.stop();
    }
    finished.wait();
    // The hook holds a reference to the local `closed`, so it is taken off the window before that
    // variable goes out of scope.
    mWindow.setOnCall(nullptr);
    ASSERT_TRUE(ended) << "the close was lost";
    EXPECT_EQ(task->mMessage, "Aborted");
    EXPECT_EQ(mServer.requestCount("/file"), 0);
    EXPECT_FALSE(File(mTarget).exist());
}

// A close is kept even when no request is attached: the next attempt must
// not start. It aborts an attached request.
TEST(AttemptCanceller, ACloseIsKeptAndReachesAnAttachedRequest)
{
    AttemptCanceller canceller;
    std::function<void()> close = canceller.closeAction();
    EXPECT_FALSE(canceller.wasClosed());
    // Nothing is attached yet, so all this close can do is leave its mark for the next attempt to
    // find.
    close();
    EXPECT_TRUE(canceller.wasClosed());
    {
        HTTPRequest request("http://127.0.0.1:9/never-sent");
        canceller.attach(request);
        close();
        EXPECT_TRUE(canceller.wasClosed());
        // The request is destroyed at the end of this block, so it must be detached first, or the
        // close that follows would reach for a dead object.
        canceller.detach();
    }
    // The request is gone; the action still holds the state and does nothing.
    close();
    EXPECT_TRUE(canceller.wasClosed());
}

TEST(DownloadProgress, UpdatesAtMostEveryHundredMilliseconds)
{
    RecordingWindow window;
    // The clock below reads this variable by reference, so the loop sets the time itself and
    // nothing depends on real time.
    long long nowMs = 0;
    DownloadProgress progress(window, [&nowMs] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs));
    });
    // Every 50 ms: 50 and 100 are too early, 150 updates, then every third call.
    for (int call = 1; call <= 9; ++call) {
        nowMs = 50 * call;
        // The interval must be more than 100 ms: after the update at 150, the calls at 200 and 250
        // are dropped and the one at 300 shows. The third call reports 3930000 of 26200000 bytes,
        // which is 15 percent and 3.93 of 26.20 MB.
        progress.onProgress(static_cast<std::uint64_t>(call) * 1310000, 26200000);
    }
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"setProgress:15", "setSubText:3.93 / 26.20 MB",
                                                        "setProgress:30", "setSubText:7.86 / 26.20 MB",
                                                        "setProgress:45", "setSubText:11.79 / 26.20 MB"}));
}

TEST(DownloadProgress, PercentAndSizes)
{
    // Percentages are rounded down: 12340000 of 26200000 is 47.09 and gives 47, 999 of 1000 gives
    // 99, so 100 appears only when all bytes are there. A total of zero gives 0 instead of a
    // division by zero. A MB is 1000000 bytes here, so 999 bytes show as 0.00.
    const struct {
        std::uint64_t downloaded;
        std::uint64_t total;
        int percent;
        const char* sizes;
    } cases[] = {
        {12340000, 26200000, 47, "12.34 / 26.20 MB"},
        {26200000, 26200000, 100, "26.20 / 26.20 MB"},
        {999, 1000, 99, "0.00 / 0.00 MB"},
        {5, 0, 0, "0.00 / 0.00 MB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DownloadProgress::percentOf(c.downloaded, c.total), c.percent) << c.downloaded << "/" << c.total;
        EXPECT_EQ(DownloadProgress::formatSizes(c.downloaded, c.total), c.sizes) << c.downloaded << "/" << c.total;
    }
    // A length the server did not give.
    EXPECT_EQ(DownloadProgress::percentOf(5, UINT64_MAX), 0);
}

} // namespace

// The SHA-256 by sha256sum, an independent reference.
std::string sha256sumOf(const TempDir& dir, const std::string& data)
{
    const ToolResult result = FixtureTools::run({"sha256sum", dir.write("reference.bin", data)});
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns a string.
    EXPECT_TRUE(result.ok()) << result.output;
    // sha256sum prints the digest before the file name, and 32 bytes in hex are 64 characters.
    // Shorter output comes back as it is, which is why the caller checks the size before it uses
    // the result.
    return result.output.substr(0, 64);
}

// Beside the SHA-1, a manifest's SHA-256 must match too: a download whose
// SHA-1 matches but whose SHA-256 does not is a mismatch, retried and removed.
TEST_F(DownloadFileTaskTest, ASha256MismatchIsAMismatch)
{
    const std::string body = TestHttpServer::generatedBody(200000);
    const std::string sha256 = sha256sumOf(mDir, body);
    ASSERT_EQ(sha256.size(), 64u);
    // "One digit off" changes only the last digit: a '0' becomes '1' and anything else becomes
    // '0', so it differs from the real one whatever the digest is.
    const struct {
        const char* name;
        std::string expectedSha256;
        bool succeeds;
    } cases[] = {
        {"matching", sha256, true},
        {"none given: the SHA-1 alone decides", "", true},
        {"one digit off", sha256.substr(0, 63) + (sha256[63] == '0' ? "1" : "0"), false},
        {"upper case", upperCase(sha256), false},
        {"the SHA-1 where the SHA-256 belongs", sha1Of(body), false},
    };
    mServer.route("/file", TestHttpServer::Response::text(200, body));
    for (const auto& c : cases) {
        mRan.clear();
        mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
        const int before = mServer.requestCount("/file");
        const size_t logBefore = logLines().size();
        // The SHA-1 and the size are right in every case, so the SHA-256 alone makes the
        // difference.
        runDownload(2, sha1Of(body), body.size(), c.expectedSha256);
        const std::vector<std::string> all = logLines();
        const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(logBefore), all.end());
        EXPECT_EQ(mRan, (std::vector<std::string>{c.succeeds ? "next" : "fail", "later"})) << c.name;
        EXPECT_EQ(File(mTarget).exist(), c.succeeds) << c.name;
        // A match ends the download after one request, while a mismatch uses up both tries.
        EXPECT_EQ(mServer.requestCount("/file") - before, c.succeeds ? 1 : 2) << c.name;
        EXPECT_EQ(countOf(lines, "SHA-256 of the download does not match the manifest's"), c.succeeds ? 0u : 2u)
            << c.name;
        // The file of a case that succeeded must go, or the next case that has to leave none would
        // find it.
        std::remove(mTarget.c_str());
    }
}

namespace {

// A download that runs ahead of its turn, on its own thread and without the
// window: its turn takes its outcome, and a cancel stops it where it stands.
TEST_F(DownloadFileTaskTest, APrefetchRunsAheadWithoutTheWindowAndItsTurnTakesItsOutcome)
{
    const std::string body = TestHttpServer::generatedBody(300000);
    const struct {
        const char* name;
        TestHttpServer::Response response;
        bool cancel;
        std::vector<std::string> ran;
        std::string line; // in the log after its turn; "" for none
    } cases[] = {
        {"verified", TestHttpServer::Response::text(200, body), false, {"next", "later"}, ""},
        {"a digest mismatch", TestHttpServer::Response::text(200, body + "x"), false, {"fail", "later"}, ""},
        {"cancelled while it stalls",
         [&body] {
             // The answer is the right body, held back after 1000 of its 300000 bytes, so only the
             // cancel can end this case in time.
             TestHttpServer::Response stalled = TestHttpServer::Response::text(200, body);
             stalled.stallAfter = 1000;
             return stalled;
         }(),
         true, {}, "Cancelled, nothing was changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mRan.clear();
        makeSettings(); // a runner of its own
        mServer.route("/file", c.response);
        // The expected size is one byte more than the body. The mismatch case sends exactly that
        // many, 300001, and so passes the size limit and fails on its digest, as intended.
        auto task = std::static_pointer_cast<DownloadFileTask>(
            mFactory.createDownloadFileTask(mServer.url("/file"), mTarget, "Downloading launcher", 3,
                                            {sha1Of(body), "", body.size() + 1}, mNext, mFail));
        task->prefetch();
        // At once: a cancel that comes before the request is sent counts too.
        if (c.cancel) {
            const auto start = std::chrono::steady_clock::now();
            task->cancelPrefetch();
            // A cancel that had no effect would leave the stalled transfer to the idle time-out,
            // far beyond these five seconds.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the cancel did not reach it";
        }
        // The same task is queued now. Its turn takes over what the prefetch came to; after a
        // cancel the whole run ends there, so "later" does not run either.
        mRunner->addTask(task, nullptr);
        mRunner->addTask(scripted("later"), nullptr);
        mRunner->runTasks(nullptr);
        EXPECT_EQ(mRan, c.ran);
        EXPECT_TRUE(mWindow.callsStartingWith("setText:Downloading").empty()) << "the prefetch drew in the window";
        if (!c.line.empty()) {
            EXPECT_EQ(countOf(logLines(), c.line), 1u) << ::testing::PrintToString(logLines());
        }
        // The file may stay only where "next" ran. The size is tested first because the cancelled
        // case has an empty list, in which ran[0] does not exist.
        EXPECT_EQ(File(mTarget).exist(), c.ran.size() == 2 && c.ran[0] == "next");
        File(mTarget).remove();
    }
}

// Two transfers at once show as one: the window counts the bytes and size of
// the download beside this one too.
TEST_F(DownloadFileTaskTest, TheProgressCountsADownloadBesideIt)
{
    // 2000000 and 3000000 bytes, so the joint total must read 5.00 MB, while this download alone
    // would show 3.00.
    const std::string beside = TestHttpServer::generatedBody(2000000);
    const std::string body = TestHttpServer::generatedBody(3000000);
    mServer.route("/beside", TestHttpServer::Response::text(200, beside));
    mServer.route("/file", TestHttpServer::Response::text(200, body));
    auto other = std::make_shared<DownloadFileTask>(mServer.url("/beside"), mDir.file("work/beside.tmp"), "Beside", 3,
                                                    ExpectedDownload{sha1Of(beside), "", beside.size()}, nullptr,
                                                    nullptr, mLog, mFactory);
    // Started before the main download, so that the two overlap.
    other->prefetch();
    auto task = std::make_shared<DownloadFileTask>(mServer.url("/file"), mTarget, "Downloading runtime", 3,
                                                   ExpectedDownload{sha1Of(body), "", body.size()}, nullptr, nullptr,
                                                   mLog, mFactory);
    auto now = std::make_shared<std::atomic<long long>>(0);
    // As each reading is 150 ms after the last, the limit of one update per 100 ms does not hold
    // back the sizes.
    task->setClock([now] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->fetch_add(150)));
    });
    // Only a plain pointer is passed, so `other` must outlive the download. It is declared before
    // `task` and therefore destroyed after it.
    task->showBeside(other.get());
    // Called directly and without the runner, so the outcome can be checked here, and no follow-up
    // tasks are needed: both are null.
    ASSERT_EQ(task->download(mWindow), DownloadFileTask::Outcome::Succeeded);
    const std::vector<std::string> sizes = mWindow.callsStartingWith("setSubText:");
    // back() on an empty vector is undefined, so the test has to stop here if no sizes were shown.
    ASSERT_FALSE(sizes.empty());
    // The total is both sizes, whatever of the one beside has come yet.
    EXPECT_NE(sizes.back().find(" / 5.00 MB"), std::string::npos) << sizes.back();
    // The transfer beside may still be running; it is stopped before the test ends and the server
    // goes away.
    other->cancelPrefetch();
}

} // namespace
