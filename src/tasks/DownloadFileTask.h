#pragma once

// Downloads one URL into a file, with progress in the window, cancellation by
// closing the window, a SHA-1 check (and a SHA-256 check when one is expected)
// and a fixed number of attempts. On success
// the next task is queued to run next; otherwise the file is removed and the
// failure task is queued. A cancelled download whose server offered byte
// ranges with a validator is kept instead (see KeptDownload), and the next
// run's download of the same file resumes it. run returns false only after a
// cancellation, with mMessage "Aborted"; failed transfers leave "Failed to
// download". A download never grows past the expected size (0: unknown, then
// 4 GiB): the attempt fails at the first byte too many. Each failed attempt logs why.
// An attempt after a dropped transfer asks only for the rest, keeping the
// bytes it has, when the server offered byte ranges with a validator; an
// answer with the whole file starts it again. The digest and the size cap are
// over the whole file.
// A download may also run ahead of its turn, on a thread of its own and
// without the window (prefetch), beside another transfer; its turn then waits
// for it and goes on with its outcome.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "file/File.h"
#include "tasks/AttemptCanceller.h"
#include "tasks/DownloadProgress.h"
#include "tasks/ExpectedDownload.h"
#include "tasks/Task.h"

class DigestingStream;
class HTTPResponse;

class DownloadFileTask : public Task {
public:
    enum class Outcome { Failed, Succeeded, Aborted };

    DownloadFileTask(const std::string& url, const std::string& targetPath, const std::string& windowText,
                     int numberOfTries, const ExpectedDownload& expected, std::shared_ptr<Task> nextTask,
                     std::shared_ptr<Task> failTask, LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

    // The clock of the progress throttle; the steady clock unless a test sets another.
    void setClock(DownloadProgress::Clock clock);

    // The attempts alone, for a task that installs while the bytes come: no
    // follow-up is queued and no outcome line is logged. A failed download is
    // removed; a cancelled one is kept where it can be resumed.
    Outcome download(Window& window);
    // Called with the bytes in the target file each time more were written
    // (and flushed), or fewer once an attempt starts over; from the transfer's thread.
    void setOnWritten(std::function<void(std::uint64_t)> callback);
    // Also run when the window closes during the download.
    void setAlsoOnClose(std::function<void()> callback);
    // The window's progress counts `other`'s bytes and size too (a prefetch
    // beside this download); null: this download's alone.
    void showBeside(const DownloadFileTask* other);

    // Starts the download on a thread of its own, without the window.
    void prefetch();
    // Cancels a prefetch under way, as the window's Cancel would; from any thread.
    void abortPrefetch();
    // abortPrefetch, then waits for it to end.
    void cancelPrefetch();
    ~DownloadFileTask() override;

private:
    Outcome download(Window& window, AttemptCanceller& canceller);
    Outcome attempt(int attemptNumber, Window& window, AttemptCanceller& canceller);
    bool matchesDigests(DigestingStream& body);
    Outcome judge(int attemptNumber, const HTTPResponse& response, bool writable, bool aborted,
                  DigestingStream& body);
    bool startBodyAt(uint64_t askedOffset, uint64_t offset, const std::string& validator);
    uint64_t targetSize() const;
    void showFailedFileSize();
    void showDataOfFailedFile();

    std::string mDownloadUrl;
    File mTargetFile;
    const ExpectedDownload mExpected;
    std::string mWindowText;
    int mNumberOfTries;
    std::shared_ptr<Task> mNextTask;
    std::shared_ptr<Task> mFailTask;
    DownloadProgress::Clock mClock;
    // What the next attempt may resume with: the last answer's validator, and
    // whether the last attempt was a dropped transfer that left new bytes.
    std::string mResumeValidator;
    bool mResumable;
    std::function<void(std::uint64_t)> mOnWritten;
    std::function<void()> mAlsoOnClose;
    std::unique_ptr<Window> mQuietWindow;
    AttemptCanceller mPrefetchCanceller;
    std::thread mPrefetch;
    Outcome mPrefetched = Outcome::Failed;
    // The bytes the attempt under way received; read by a download beside it.
    std::atomic<std::uint64_t> mReceived{0};
    const DownloadFileTask* mBeside = nullptr;
};
