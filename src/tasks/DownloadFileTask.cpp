#include "tasks/DownloadFileTask.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "archive/SHA256.h"
#include "file/LogFile.h"
#include "http/HTTPRequest.h"
#include "os/DescriptorStream.h"
#include "tasks/AttemptCanceller.h"
#include "tasks/DigestingStream.h"
#include "tasks/KeptDownload.h"
#include "tasks/LogHeartbeat.h"
#include "tasks/QuietWindow.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"

DownloadFileTask::DownloadFileTask(const std::string& url, const std::string& targetPath,
                                   const std::string& windowText, int numberOfTries,
                                   const ExpectedDownload& expected, std::shared_ptr<Task> nextTask,
                                   std::shared_ptr<Task> failTask, LogFile& log, TaskFactory& factory)
    : Task(log, factory)
    , mDownloadUrl(url)
    , mTargetFile(targetPath)
    , mExpected(expected)
    , mWindowText(windowText)
    , mNumberOfTries(numberOfTries)
    , mNextTask(std::move(nextTask))
    , mFailTask(std::move(failTask))
    , mClock([] { return std::chrono::steady_clock::now(); })
    , mResumable(false)
{
}

void DownloadFileTask::setClock(DownloadProgress::Clock clock)
{
    mClock = std::move(clock);
}

DownloadFileTask::~DownloadFileTask()
{
    cancelPrefetch();
}

void DownloadFileTask::setOnWritten(std::function<void(std::uint64_t)> callback)
{
    mOnWritten = std::move(callback);
}

void DownloadFileTask::setAlsoOnClose(std::function<void()> callback)
{
    mAlsoOnClose = std::move(callback);
}

void DownloadFileTask::showBeside(const DownloadFileTask* other)
{
    mBeside = other;
}

void DownloadFileTask::prefetch()
{
    if (mPrefetch.joinable() || mQuietWindow) {
        return;
    }
    mQuietWindow = std::make_unique<QuietWindow>();
    try {
        mPrefetch = std::thread([this] { mPrefetched = download(*mQuietWindow, mPrefetchCanceller); });
    } catch (const std::system_error&) {
        mQuietWindow.reset(); // no thread to be had: the download waits for its turn
    }
}

void DownloadFileTask::abortPrefetch()
{
    // Kept by the canceller when no request is under way yet: none is sent after it.
    mPrefetchCanceller.closeAction()();
}

void DownloadFileTask::cancelPrefetch()
{
    if (mPrefetch.joinable()) {
        abortPrefetch();
        mPrefetch.join();
    }
}

bool DownloadFileTask::run(TaskRunner& runner, Platform*, Window& window, Settings&, std::shared_ptr<Task>)
{
    Outcome outcome = Outcome::Failed;
    if (mQuietWindow) {
        // It ran ahead: its outcome is this turn's. A Cancel now reaches nothing
        // more than a finished download.
        if (mPrefetch.joinable()) {
            mPrefetch.join();
        }
        outcome = mPrefetched;
    } else {
        outcome = download(window);
    }
    if (outcome == Outcome::Succeeded) {
        if (mNextTask) {
            runner.addTaskNext(mNextTask, shared_from_this());
        }
        return true;
    }
    if (outcome == Outcome::Aborted) {
        const char* const line =
            window.changed() ? "Cancelled; the parts already updated stay" : "Cancelled, nothing was changed";
        mLog << line << std::endl;
        window.showOutcome(line);
    }
    if (mFailTask) {
        runner.addTaskNext(mFailTask, shared_from_this());
    }
    return outcome == Outcome::Failed;
}

DownloadFileTask::Outcome DownloadFileTask::download(Window& window)
{
    AttemptCanceller canceller;
    return download(window, canceller);
}

DownloadFileTask::Outcome DownloadFileTask::download(Window& window, AttemptCanceller& canceller)
{
    window.show();
    // A download an earlier run's cancel cut short goes on where it stopped.
    const KeptDownload kept(mTargetFile.getPath());
    mResumeValidator = kept.validator();
    mResumable = !mResumeValidator.empty();
    kept.forget();
    std::function<void()> close = canceller.closeAction();
    if (mAlsoOnClose) {
        close = [close, also = mAlsoOnClose] {
            close();
            also();
        };
    }
    window.setOnClose(close);
    Outcome outcome = Outcome::Failed;
    for (int attemptNumber = 0; attemptNumber < mNumberOfTries && outcome == Outcome::Failed; ++attemptNumber) {
        outcome = attempt(attemptNumber + 1, window, canceller);
    }
    // The action already reaches nothing once the last request was detached.
    window.setOnClose({});
    // A cancelled download stays for the next run when it can go on from
    // there; a failed one is gone.
    if (outcome != Outcome::Succeeded &&
        (outcome != Outcome::Aborted || targetSize() == 0 || !kept.keep(mResumeValidator))) {
        mTargetFile.remove();
    }
    return outcome;
}

DownloadFileTask::Outcome DownloadFileTask::attempt(int attemptNumber, Window& window, AttemptCanceller& canceller)
{
    window.setText(mWindowText);
    window.setSubText("");
    window.setIndeterminate(false);

    DownloadProgress progress(window, mClock);
    HTTPRequest request(mDownloadUrl);
    const uint64_t resumeAt = mResumable ? targetSize() : 0;
    // A retry starts from an empty file unless it resumes. A target that
    // cannot be opened for writing (a read-only file, a missing directory)
    // keeps whatever it held.
    const bool writable = mTargetFile.openFile(std::ios::out | std::ios::binary |
                                               (resumeAt > 0 ? std::ios::app : std::ios::trunc)) &&
                          mTargetFile.stream().is_open();
    // A fresh start emptied the file: what a reader saw before is gone.
    if (mOnWritten) {
        mOnWritten(targetSize());
    }
    if (resumeAt > 0) {
        request.setResumeFrom(resumeAt, mResumeValidator);
        mLog << "Download attempt " << attemptNumber << " of " << mNumberOfTries << " for " << mDownloadUrl
             << " resumes after " << resumeAt << " bytes" << std::endl;
    }
    // The digests come with the bytes; a target that cannot be written gets
    // none, as before (the check then fails the attempt).
    DigestingStream body(mTargetFile.stream().rdbuf(), !mExpected.sha256.empty());
    if (!mTargetFile.stream().good()) {
        body.setstate(std::ios::badbit);
    }
    if (mOnWritten) {
        body.setOnWrite([this] { mOnWritten(targetSize()); });
    }
    request.setOutputStream(body);
    LogHeartbeat heartbeat(mLog.getPath(), mClock);
    request.setOnProgress([this, &progress, &heartbeat](std::uint64_t downloaded, std::uint64_t total) {
        mReceived = downloaded;
        // A total that is not known stays unknown; a download beside this one counts in both.
        const bool beside = mBeside != nullptr && total != 0 && total != UINT64_MAX;
        progress.onProgress(downloaded + (beside ? mBeside->mReceived.load() : 0),
                            total + (beside ? mBeside->mExpected.size : 0));
        heartbeat.onProgress(downloaded);
    });
    request.setOnBodyStart([this, &request, &body, resumeAt](std::uint64_t offset) {
        const bool started = startBodyAt(resumeAt, offset, request.getResponse().getRangeValidator());
        // Digests that cannot start over are not used: the file is read instead.
        body.restart(mTargetFile.getPath(), offset);
        return started;
    });
    // More than the manifest's size is never the file it names: an endless
    // or padded answer ends at the first byte too many.
    request.setMaximumBodySize(mExpected.size);
    request.setOnAttemptFailed([this, attemptNumber](int, const std::string& reason) {
        mLog << "Download attempt " << attemptNumber << " of " << mNumberOfTries << " for " << mDownloadUrl
             << " failed: " << reason << std::endl;
    });

    canceller.attach(request);
    // A close before this point would not reach the request: it is not sent.
    if (!canceller.wasClosed()) {
        request.send();
    }
    canceller.detach();
    mTargetFile.close();

    const HTTPResponse& response = request.getResponse();
    // Only a dropped transfer is resumed, and only while each resumed attempt
    // brings more: a server that keeps failing the rest gets a fresh start.
    mResumable = response.getStatus() == HTTPResponse::StatusFailed && writable && !mResumeValidator.empty() &&
                 targetSize() > resumeAt;
    // A close that came just before the transfer began counts as well.
    return judge(attemptNumber, response, writable && body.good(), canceller.wasClosed(), body);
}

DownloadFileTask::Outcome DownloadFileTask::judge(int attemptNumber, const HTTPResponse& response, bool writable,
                                                  bool aborted, DigestingStream& body)
{
    if (response.getStatus() == HTTPResponse::StatusAborted || aborted) {
        mMessage = "Aborted";
        return Outcome::Aborted;
    }
    if (response.getStatus() == HTTPResponse::StatusCompleted && response.getResponseCode() < 400) {
        // A target that could not be written is no success, whatever it holds.
        if (writable && mTargetFile.isFile() && matchesDigests(body)) {
            return Outcome::Succeeded;
        }
        showFailedFileSize();
        showDataOfFailedFile();
        return Outcome::Failed;
    }
    if (response.getStatus() == HTTPResponse::StatusCompleted) {
        mLog << "Download attempt " << attemptNumber << " of " << mNumberOfTries << " for " << mDownloadUrl
             << " failed: HTTP " << response.getResponseCode() << std::endl;
    }
    mMessage = "Failed to download";
    return Outcome::Failed;
}

// Both digests the manifest gives; a SHA-256 mismatch is a mismatch even when
// the SHA-1 matches (a collision made for SHA-1 does not carry over). They
// are those of the bytes as they were written, unless those did not make the
// whole file (no body came): then the file is read.
bool DownloadFileTask::matchesDigests(DigestingStream& body)
{
    const bool streamed = body.covers(targetSize());
    if ((streamed ? body.sha1() : mTargetFile.getSHA1()) != mExpected.sha1) {
        return false;
    }
    if (mExpected.sha256.empty() ||
        (streamed ? body.sha256() : SHA256::fromFile(mTargetFile.getPath())) == mExpected.sha256) {
        return true;
    }
    mLog << "SHA-256 of the download does not match the manifest's" << std::endl;
    return false;
}

// Cuts the file back to where the answer's body belongs: the end of the
// bytes kept for a 206, the start for a whole file.
bool DownloadFileTask::startBodyAt(uint64_t askedOffset, uint64_t offset, const std::string& validator)
{
    mResumeValidator = validator;
    if (askedOffset > 0 && offset == 0) {
        mLog << "Download of " << mDownloadUrl << " starts again from the beginning: the server sent the whole file"
             << std::endl;
    }
    // An unwritable target loses the bytes, and the digest check fails it.
    if (!mTargetFile.stream().is_open() || targetSize() == offset) {
        return true;
    }
    mTargetFile.stream().flush();
    std::error_code error;
    std::filesystem::resize_file(mTargetFile.getPath(), offset, error);
    if (mOnWritten) {
        mOnWritten(targetSize());
    }
    return !error;
}

uint64_t DownloadFileTask::targetSize() const
{
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(mTargetFile.getPath(), error);
    return error ? 0 : static_cast<uint64_t>(size);
}

void DownloadFileTask::showFailedFileSize()
{
    mLog << "Failed to download, hash mismatch" << std::endl;
    DescriptorStream file;
    file.open(mTargetFile.getPath(), std::ios::in | std::ios::binary | std::ios::ate);
    const long long size = file.is_open() ? static_cast<long long>(file.tellg()) : -1;
    mLog << "Size of downloaded file: " << size / 1024 << " kB" << std::endl;
}

void DownloadFileTask::showDataOfFailedFile()
{
    DescriptorStream file;
    file.openRegularFileForReading(mTargetFile.getPath());
    if (!file.is_open()) {
        return;
    }
    char start[10] = {};
    file.read(start, sizeof(start));
    for (const char byte : start) {
        if (static_cast<unsigned char>(byte) > 127) {
            return;
        }
    }
    // Text where an archive was expected is most often a proxy's page.
    mLog << "Data of downloaded file starts width: \"" << std::string(start, sizeof(start))
         << "\" - Possibly bad proxy :(" << std::endl;
}
