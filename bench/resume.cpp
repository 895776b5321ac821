// A 100 MB download whose connection drops at 90 % of each of its first two
// answers, through the whole download task (file, tries, digest): what the
// server sent in all, as a multiple of the file's size (received_x). With
// ranges and a validator the task resumes and receives about 1x (the aim: at
// most 1.3x); from a server without ranges it starts again each time, 2.8x.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file/File.h"
#include "file/LogFile.h"
#include "settings/Settings.h"
#include "support/OpenSslSha1.h"
#include "support/RecordingPlatform.h"
#include "support/RecordingWindow.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "tasks/DefualtTaskFactory.h"
#include "tasks/DownloadFileTask.h"
#include "tasks/TaskRunner.h"

namespace {

constexpr uint64_t kSize = 100 * 1000 * 1000;

TestHttpServer::Response answer(int64_t dropAfter, bool ranges)
{
    TestHttpServer::Response response = TestHttpServer::Response::generatedBody(kSize);
    response.dropAfter = dropAfter;
    response.ranges = ranges;
    response.headers.emplace_back("ETag", "\"bench\"");
    return response;
}

void droppedTwiceAt90Percent(benchmark::State& state)
{
    const bool ranges = state.range(0) != 0;
    const std::string sha1 = opensslSha1Hex(TestHttpServer::generatedBody(kSize));
    TestHttpServer server;
    TempDir dir;
    LogFile log(dir.file("log.txt"), false, false);
    RecordingPlatform platform(log);
    platform.mApplicationDir = dir.file("app");
    platform.mAppDataFolder = dir.file("appdata");
    platform.mExecutableName = dir.file("app/MacOS/launcher");
    File(platform.mApplicationDir).mkDirs();
    RecordingWindow window(&platform);
    DefualtTaskFactory factory(log);
    std::vector<std::string> arguments = {dir.file("app/nativeUpdater"), "--workDir", dir.file("work")};
    Settings settings(&platform, arguments);
    File(dir.file("work")).mkDirs();
    const std::string target = dir.file("work/big.bin");
    double received = 0;
    int run = 0;
    for (auto _ : state) {
        const std::string path = "/big" + std::to_string(run++);
        // 90 % of the first answer's body, then 90 % of the second's, then all of the third.
        const uint64_t second = ranges ? kSize / 10 / 10 * 9 : kSize / 10 * 9;
        server.route(path, {answer(static_cast<int64_t>(kSize / 10 * 9), ranges),
                            answer(static_cast<int64_t>(second), ranges), answer(-1, ranges)});
        auto task = std::make_shared<DownloadFileTask>(server.url(path), target, "Downloading runtime", 3,
                                                       ExpectedDownload{sha1, "", kSize}, nullptr, nullptr, log,
                                                       factory);
        TaskRunner runner(&platform, window, settings);
        runner.addTask(task, nullptr);
        runner.runTasks(nullptr);
        received = static_cast<double>(server.bodyBytesSent(path)) / static_cast<double>(kSize);
        std::error_code error;
        if (server.requestCount(path) != 3 || std::filesystem::file_size(target, error) != kSize) {
            state.SkipWithError("the download did not complete on its third request");
            return;
        }
        std::filesystem::remove(target, error);
        if (ranges && received > 1.3) {
            state.SkipWithError("a resumed download received more than 1.3 times its size");
            return;
        }
    }
    state.counters["received_x"] = received;
}
BENCHMARK(droppedTwiceAt90Percent)->ArgName("ranges")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
