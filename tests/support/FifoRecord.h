#pragma once

// A FIFO that a started program writes its record into, read by the test to
// the end: waiting for a program that the code under test starts and reaps by
// itself is then a wait on a descriptor, bounded, with no polling. The program
// writes to path() as to a file; its open waits until the test reads.
// Failures: an empty record and ok() false.

#include <string>

class FifoRecord {
public:
    // Makes the FIFO at `path`, which must not exist.
    explicit FifoRecord(std::string path);

    bool ok() const { return mMade; }
    const std::string& path() const { return mPath; }
    // What was written until the last writer closed it; what came so far when
    // `seconds` pass without a writer's end.
    std::string read(int seconds) const;

private:
    std::string mPath;
    bool mMade;
};
