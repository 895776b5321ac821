/*
 * Follows a growing text file by reading it whole on each look and remembering only a byte count,
 * mSeen. The plain readers ignore that count, while fresh, and through it freshLines and skip,
 * moves it to the end of the file, and waitForLine moves it just past the line found. Waiting
 * alternates between reading the file and sleeping on an inotify watch until a deadline.
 */
#include "support/LogCursor.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "os/FileDescriptor.h"
#include "support/TempDir.h"

namespace {

const std::string kByteOrderMark = "\xEF\xBB\xBF";

std::string withoutMark(std::string text)
{
    // A text shorter than the mark simply compares unequal, so an empty log passes through
    // unchanged.
    if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
        text.erase(0, kByteOrderMark.size());
    }
    return text;
}

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "a.log" gives ".", "/a.log" gives "/" and "/tmp/a.log" gives "/tmp".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A watch on `directory`, not on the file: the log may not exist yet, or be
// created afresh under the same name. Not open when it cannot be set.
FileDescriptor watchDirectory(const std::string& directory)
{
    // Non-blocking, so that the loop in awaitChange that empties the queue ends instead of hanging
    // once no event is left.
    FileDescriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    const uint32_t changes = IN_MODIFY | IN_CREATE | IN_MOVED_TO;
    if (watch.isOpen() && ::inotify_add_watch(watch.get(), directory.c_str(), changes) < 0) {
        return FileDescriptor();
    }
    return watch;
}

// Until something changes where `watch` looks or `timeout` is over; false
// when nothing did in that time.
bool awaitChange(const FileDescriptor& watch, std::chrono::milliseconds timeout)
{
    pollfd entry{watch.get(), POLLIN, 0};
    int ready;
    // A signal that interrupts the poll is not a timeout, so the poll is started again.
    while ((ready = ::poll(&entry, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    if (ready <= 0) {
        return false;
    }
    char events[4096];
    // The events are thrown away unread, since the caller looks at the file anyway. They must be
    // drained, or the next poll would return at once for old changes.
    while (::read(watch.get(), events, sizeof events) > 0) {
    }
    return true;
}

} // namespace

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb" gives "a", "" and "b": empty lines are kept, and so is a last line without its line
    // end.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

LogCursor::LogCursor(std::string path)
    : mPath(std::move(path))
{
}

std::string LogCursor::bytes() const
{
    return TempDir::read(mPath);
}

std::string LogCursor::text() const
{
    return withoutMark(bytes());
}

std::vector<std::string> LogCursor::lines() const
{
    return splitLines(text());
}

std::string LogCursor::lastLine() const
{
    const std::vector<std::string> all = lines();
    return all.empty() ? "" : all.back();
}

bool LogCursor::hasLine(const std::string& line) const
{
    for (const std::string& logged : lines()) {
        if (logged == line) {
            return true;
        }
    }
    return false;
}

std::string LogCursor::fresh()
{
    const std::string all = bytes();
    // With 500 bytes seen and only 120 there now, reading restarts at 0. Without this, substr
    // would throw for a position past the end.
    if (all.size() < mSeen) {
        mSeen = 0;
    }
    const std::string appended = all.substr(mSeen);
    // Must be noted before mSeen is overwritten. The mark is stripped only at the start of the
    // file; the same bytes further on are content.
    const bool fromTheStart = mSeen == 0;
    mSeen = all.size();
    return fromTheStart ? withoutMark(appended) : appended;
}

std::vector<std::string> LogCursor::freshLines()
{
    return splitLines(fresh());
}

void LogCursor::skip()
{
    fresh();
}

bool LogCursor::waitForLine(const std::string& line, std::chrono::milliseconds timeout)
{
    const FileDescriptor watch = watchDirectory(directoryOf(mPath));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at after the watch is set, so that no line slips between.
        const std::string all = bytes();
        // A local start leaves mSeen untouched until a match, so a wait that times out does not
        // move the cursor.
        const size_t start = all.size() < mSeen ? 0 : mSeen;
        // The line end is part of the comparison, so a half-written line never matches; it is
        // looked at again after the next change.
        const std::string wanted = line + "\n";
        size_t at = start;
        for (size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string candidate = all.substr(at, end - at + 1);
            if (at == 0) {
                candidate = withoutMark(candidate);
            }
            if (candidate == wanted) {
                mSeen = end + 1;
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The file has been searched once by now, even with a zero timeout. Without a watch that
        // one look is all there is, as nothing could wake the wait.
        if (!watch.isOpen() || left.count() <= 0 || !awaitChange(watch, left)) {
            return false;
        }
    }
}
