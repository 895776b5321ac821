#pragma once

// Reads a log (a LogFile's, or any text file that grows) while it is written:
// the whole of it, what was appended since the last look, a line searched for,
// and a wait for a line, bounded in time. The byte-order mark a LogFile starts
// with never shows but in bytes(); a log that is not there reads as empty, and
// one started afresh (shorter than what was seen) is read from its start again.
// Lines are split at "\n"; the last line end adds no empty line.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class LogCursor {
public:
    explicit LogCursor(std::string path);

    const std::string& path() const { return mPath; }

    // The file as written, byte-order mark included.
    std::string bytes() const;
    // Everything logged; the cursor stays where it is.
    std::string text() const;
    std::vector<std::string> lines() const;
    // The last line; "" when there is none.
    std::string lastLine() const;
    // Whether a whole line of the log equals `line`.
    bool hasLine(const std::string& line) const;

    // What was appended since the last look (everything at the first), and
    // the cursor moves past it.
    std::string fresh();
    std::vector<std::string> freshLines();
    // The cursor moves past what is there now.
    void skip();

    // Waits until a line equal to `line` stands after the cursor, at most
    // `timeout` (woken by the file system, never by a timer tick). True when
    // it came; the cursor then stands after that line, else where it stood.
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout);

private:
    std::string mPath;
    std::size_t mSeen = 0; // bytes of the file looked at, the mark included
};

// `text` split into lines, as LogCursor splits a log.
std::vector<std::string> splitLines(const std::string& text);
