/*
 * Records the package index that belongs to the launcher now installed. run() first rules out the
 * cases with nothing to record, then takes the text given to the constructor or has fetch()
 * download it. Either text goes through isIndexOfThePackage() before it replaces the record. An
 * empty string means "no text" throughout, so a cancel travels separately, in a flag, and only
 * that flag makes run() return false.
 */
#include "tasks/KeepIndexTask.h"

#include "archive/BundleIndex.h"
#include "archive/SHA256.h"
#include "config/InstalledBundle.h"
#include "file/File.h"
#include "file/LogFile.h"
#include "http/HTTPRequest.h"
#include "os/ReplacingWrite.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/AttemptCanceller.h"
#include "tasks/Window.h"

namespace {

// Both the request's limit and the "of" number in the failure line, so the log matches what is
// tried.
constexpr int kTries = 3;

} // namespace

KeepIndexTask::KeepIndexTask(const std::string& url, const ExpectedDownload& expected, const std::string& appHash,
                             const std::string& packageSha256, LogFile& log, TaskFactory& factory,
                             const std::string& checkedText)
    : Task(log, factory)
    , mUrl(url)
    , mExpected(expected)
    , mAppHash(appHash)
    , mPackageSha256(packageSha256)
    , mCheckedText(checkedText)
{
}

std::string KeepIndexTask::recordPath(const std::string& dataFolder)
{
    return InstalledBundle::recordPath(dataFolder);
}

bool KeepIndexTask::run(TaskRunner&, Platform* platform, Window& window, Settings& settings, std::shared_ptr<Task>)
{
    // The launcher on disk decides, not what an earlier task reported: an index kept beside
    // another launcher would describe a bundle that is not installed.
    if (settings.mExecutable.getSHA1() != mAppHash) {
        mLog << "The native update is not in place; no index is kept" << std::endl;
        return true;
    }
    if (mUrl.empty()) {
        mLog << "The manifest names no index of the native package; none is kept" << std::endl;
        return true;
    }
    bool cancelled = false;
    const std::string text = mCheckedText.empty() ? fetch(window, cancelled) : mCheckedText;
    // Tested before the empty text, because a cancelled fetch() returns "" too and would otherwise
    // be logged as a failed download, with the run going on.
    if (cancelled) {
        const char* const line = "Cancelled; the parts already updated stay";
        mLog << line << std::endl;
        window.showOutcome(line);
        return false;
    }
    if (text.empty()) {
        mLog << "Could not download the index of the native package; no index is kept" << std::endl;
    } else if (isIndexOfThePackage(text) &&
               ReplacingWrite::replaceWith(recordPath(platform->getAppDataFolder()), text)) {
        mLog << "Kept the index of the installed release" << std::endl;
    } else {
        mLog << "No index of the installed release is kept" << std::endl;
    }
    return true;
}

std::string KeepIndexTask::fetch(Window& window, bool& cancelled) const
{
    // A size equal to the cap still passes; a larger one is refused before any request is made.
    if (mExpected.size > HTTPRequest::kMaximumMemoryBody) {
        mLog << "The index of the native package is larger than " << HTTPRequest::kMaximumMemoryBody << " bytes"
             << std::endl;
        return std::string();
    }
    // A close from here on cancels the fetch, also one while the window changes.
    AttemptCanceller canceller;
    window.setOnClose(canceller.closeAction());
    window.showBusy("Downloading index");
    HTTPRequest request(mUrl);
    request.setNumberOfDownloadTries(kTries);
    // The body stays in memory, bounded by the manifest's size (at most the cap checked above).
    request.setMaximumBodySize(mExpected.size);
    request.setOnAttemptFailed([this](int attempt, const std::string& reason) {
        mLog << "Download attempt " << attempt << " of " << kTries << " for " << mUrl << " failed: " << reason
             << std::endl;
    });
    // The close action was set before the request existed, so a close may already have come;
    // wasClosed() catches that one and the request is never sent.
    canceller.attach(request);
    if (!canceller.wasClosed()) {
        request.send();
    }
    // Detached while the request still exists, so that a late close cannot reach one that is gone.
    canceller.detach();
    window.setOnClose({});
    // Read after the close action is taken away. A close that came as the last bytes arrived still
    // counts, and the complete body is dropped.
    cancelled = canceller.wasClosed();
    const HTTPResponse& response = request.getResponse();
    if (cancelled || response.getStatus() != HTTPResponse::StatusCompleted) {
        return std::string();
    }
    if (response.getResponseCode() != 200) {
        mLog << "Download of " << mUrl << " failed: HTTP " << response.getResponseCode() << std::endl;
        return std::string();
    }
    const std::string& body = response.getBody();
    // The size is compared first, so a body of the wrong length is refused without being hashed.
    if (body.size() != mExpected.size || SHA256::of(body) != mExpected.sha256) {
        mLog << "The index download does not match the manifest's size and SHA-256" << std::endl;
        return std::string();
    }
    return body;
}

bool KeepIndexTask::isIndexOfThePackage(const std::string& text) const
{
    BundleIndex index;
    std::string error;
    if (!index.parse(text, error)) {
        mLog << "The index of the native package does not read: " << error << std::endl;
        return false;
    }
    // With no package hash to compare, an index that parses is enough.
    if (!mPackageSha256.empty() && index.packageSha256() != mPackageSha256) {
        mLog << "The index is not of the native package the manifest names" << std::endl;
        return false;
    }
    return true;
}
