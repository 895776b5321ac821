// The tests' one way of reading a log (tests/support/LogCursor): over a real
// LogFile, as the suites use it.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "file/LogFile.h"
#include "support/LogCursor.h"
#include "support/TempDir.h"

namespace {

using std::chrono::milliseconds;

TEST(LogCursor, ReadsWhatWasAppendedSinceTheLastLookWithoutTheMark)
{
    TempDir dir;
    // The cursor is made before the log exists; until then it reads as empty.
    LogCursor cursor(dir.file("log.txt"));
    EXPECT_EQ(cursor.text(), "") << "no log yet";
    EXPECT_TRUE(cursor.lines().empty());

    LogFile log(dir.file("log.txt"), false, false);
    log << "first" << std::endl;
    EXPECT_EQ(cursor.fresh(), "first\n");
    log << "second" << std::endl << "third" << std::endl;
    EXPECT_EQ(cursor.freshLines(), (std::vector<std::string>{"second", "third"}));
    EXPECT_EQ(cursor.fresh(), "");
    // lines() gives the whole log wherever the cursor stands, while fresh() and freshLines() give
    // only what came since the last look.
    EXPECT_EQ(cursor.lines(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(cursor.lastLine(), "third");
    EXPECT_TRUE(cursor.hasLine("second"));
    EXPECT_FALSE(cursor.hasLine("secon"));
    // The literal is split because the f of "first" would otherwise be read as another digit of
    // the \xBF escape.
    EXPECT_EQ(cursor.bytes(), "\xEF\xBB\xBF" "first\nsecond\nthird\n");

    // A log started afresh is read from its start.
    LogFile again(dir.file("log.txt"), false, false);
    again << "new" << std::endl;
    // Nineteen bytes of text had been read and the new log holds four, so a cursor that kept its
    // old place would find nothing.
    EXPECT_EQ(cursor.fresh(), "new\n");
}

TEST(LogCursor, WaitsForALineAfterTheCursorWithinItsTime)
{
    TempDir dir;
    LogFile log(dir.file("log.txt"), false, false);
    LogCursor cursor(dir.file("log.txt"));
    log << "ready" << std::endl;
    // Even with no time to wait, the log is looked at once.
    EXPECT_TRUE(cursor.waitForLine("ready", milliseconds(0))) << "already there";
    EXPECT_FALSE(cursor.waitForLine("ready", milliseconds(20))) << "only lines after the cursor count";
    EXPECT_FALSE(cursor.waitForLine("rea", milliseconds(20))) << "a whole line, not a part";

    // Written while the cursor waits, by another thread.
    std::thread writer([&log] { log << "later" << std::endl << "done" << std::endl; });
    const bool came = cursor.waitForLine("done", milliseconds(10000));
    // A thread that is still joinable when it is destroyed ends the whole program, and this one
    // uses log by reference.
    writer.join();
    EXPECT_TRUE(came);
    EXPECT_EQ(cursor.fresh(), "") << "the cursor stands after the line it waited for";
}

} // namespace
