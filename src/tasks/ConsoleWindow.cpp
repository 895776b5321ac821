/*
 * Draws progress as one line rewritten in place, while a watcher thread turns signals into the
 * close action and keeps the spinner moving. The setters change the fields under mMutex and redraw
 * at once; the watcher takes the same mutex for its spinner frames. It waits without a time limit
 * unless a spinner is visible, so setters that can make one visible wake it after releasing the
 * lock.
 */
#include "tasks/ConsoleWindow.h"

#include <algorithm>
#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

#include "os/Signals.h"

namespace {

constexpr int kBarWidth = 20;
constexpr int kTickMilliseconds = 100;
constexpr char kSpinner[] = {'|', '/', '-', '\\'};

// Needs 0 to 100, which setProgress ensures; a negative value would become a huge length. The
// inside stays 20 wide: 50 gives ten '=', the '>' and nine spaces, 99 gives nineteen '=' and the
// '>', and 100 gives twenty '=' without a head.
std::string progressBar(int percent)
{
    const int filled = percent * kBarWidth / 100;
    std::string bar(static_cast<size_t>(filled), '=');
    if (filled < kBarWidth) {
        bar += '>';
        bar.append(static_cast<size_t>(kBarWidth - filled - 1), ' ');
    }
    return "[" + bar + "]";
}

// Columns of the terminal, or 0 when unknown. A line as wide as the terminal
// would wrap, and "\r" could no longer return to its start.
size_t terminalColumns(int fd)
{
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

} // namespace

ConsoleWindow::ConsoleWindow(Platform* platform, int outputFd)
    : Window(platform)
    , mOutputFd(outputFd)
    , mTerminal(::isatty(outputFd) == 1)
{
    // Without working signals no watcher starts. Drawing still works, and the joinable checks skip
    // the wake-ups.
    if (!mSignals.ok()) {
        return;
    }
    mWatcher = std::thread(&ConsoleWindow::watchSignals, this);
}

ConsoleWindow::~ConsoleWindow()
{
    // Set before the wake-up, so the watcher finds it at its next loop test instead of going back
    // to sleep.
    mStopping = true;
    if (mWatcher.joinable()) {
        wakeWatcher();
        mWatcher.join();
    }
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (mLineDrawn) {
            writeAll("\n");
        }
    }
    // A signal that came after the watcher stopped takes its default effect
    // when mSignals restores the mask, as one with no close action would have.
}

void ConsoleWindow::wakeWatcher() const
{
    mSignals.wake();
}

void ConsoleWindow::watchSignals()
{
    while (!mStopping) {
        bool spinning = false;
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            // Read under the lock, but the wait happens outside it, or the setters would block
            // while the watcher sleeps.
            spinning = mTerminal && mIndeterminate && mLineDrawn;
        }
        int signal = 0;
        const CloseSignals::Event event = mSignals.wait(spinning ? kTickMilliseconds : -1, signal);
        if (event == CloseSignals::Event::Failed) {
            return;
        }
        if (event == CloseSignals::Event::Signal) {
            if (!hasOnClose(true)) {
                terminateBy(signal);
            }
            notifyClose(true);
            continue;
        }
        if (event == CloseSignals::Event::TimedOut) {
            const std::lock_guard<std::mutex> lock(mMutex);
            // Checked again, because a setter may have ended the spinner or the line during the
            // wait.
            if (mTerminal && mIndeterminate && mLineDrawn) {
                ++mSpinnerFrame;
                redraw();
            }
        }
    }
}

void ConsoleWindow::terminateBy(int signal)
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (mLineDrawn) {
            writeAll("\n");
        }
    }
    Signals::endProcessBy(signal);
}

void ConsoleWindow::showOutcome(const std::string& line)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    endLineLocked();
    writeAll(line + "\n");
}

void ConsoleWindow::endLine()
{
    const std::lock_guard<std::mutex> lock(mMutex);
    endLineLocked();
}

void ConsoleWindow::endLineLocked()
{
    // Clearing the flag keeps a second call from writing an empty line, and rests the spinner
    // until the next redraw.
    if (mLineDrawn) {
        writeAll("\n");
        mLineDrawn = false;
    }
}

void ConsoleWindow::setProgress(int percent)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mProgress = std::clamp(percent, 0, 100);
    redraw();
}

void ConsoleWindow::setText(std::string text)
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // Compared before mText is replaced, so setting the same text twice writes one line to a
        // file or pipe.
        if (!mTerminal && text != mText && !text.empty()) {
            writeAll(text + "\n");
        }
        mText = std::move(text);
        redraw();
    }
    // The first line drawn may start a spinner.
    if (mWatcher.joinable()) {
        wakeWatcher();
    }
}

void ConsoleWindow::setSubText(std::string text)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mSubText = std::move(text);
    redraw();
}

void ConsoleWindow::show()
{
    const std::lock_guard<std::mutex> lock(mMutex);
    redraw();
}

void ConsoleWindow::setIndeterminate(bool indeterminate)
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mIndeterminate = indeterminate;
        redraw();
    }
    // The spinner turns only while the watcher knows it is shown.
    if (mWatcher.joinable()) {
        wakeWatcher();
    }
}

void ConsoleWindow::redraw()
{
    if (!mTerminal || mText.empty()) {
        return;
    }
    std::string line = renderLine();
    const size_t columns = terminalColumns(mOutputFd);
    // With 80 columns, a line of 80 bytes or more is cut to 79. An unknown width, reported as 0,
    // cuts nothing.
    if (columns > 1 && line.size() >= columns) {
        line.resize(columns - 1);
    }
    // Carriage return, the line, then erase whatever an older, longer line left.
    writeAll("\r" + line + "\x1b[K");
    mLineDrawn = true;
}

std::string ConsoleWindow::renderLine() const
{
    std::string line = mText + "  ";
    if (mIndeterminate) {
        // The array has no terminating zero, so sizeof is 4 and frame 5 shows '/'.
        line += kSpinner[mSpinnerFrame % sizeof(kSpinner)];
    } else {
        line += progressBar(mProgress) + " " + std::to_string(mProgress) + "%";
    }
    if (!mSubText.empty()) {
        line += "  " + mSubText;
    }
    return line;
}

void ConsoleWindow::writeAll(const std::string& bytes) const
{
    size_t written = 0;
    while (written < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from there. An interrupted
        // write is repeated; another error drops the rest.
        const ssize_t result = ::write(mOutputFd, bytes.data() + written, bytes.size() - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            return;
        }
        written += static_cast<size_t>(result);
    }
}
