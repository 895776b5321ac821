/*
 * Parses and rewrites a one-number text file strictly: the text must be plain digits with nothing
 * but newlines after them. raiseTo is the one caller of write and reads first, so a lower serial
 * never replaces a readable higher one.
 */
#include "config/ManifestSerialRecord.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "file/CFile.h"
#include "os/ReplacingWrite.h"

ManifestSerialRecord::ManifestSerialRecord(std::string path)
    : mPath(std::move(path))
{
}

ManifestSerialRecord ManifestSerialRecord::inFolder(const std::string& dataFolder)
{
    return ManifestSerialRecord(dataFolder + "/manifestSerial");
}

bool ManifestSerialRecord::read(int64_t& serial) const
{
    serial = 0;
    const CFile file = openCFile(mPath, "rb");
    if (!file) {
        return false;
    }
    char text[32] = {};
    const size_t count = std::fread(text, 1, sizeof(text) - 1, file.get());
    size_t length = count;
    while (length > 0 && text[length - 1] == '\n') {
        --length;
    }
    // kHighest has 16 digits.
    if (length == 0 || length > 16) {
        return false;
    }
    int64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    // Sixteen digits make at most 9999999999999999, which int64_t holds, so the loop cannot
    // overflow and the range check can wait until here.
    if (value > kHighest) {
        return false;
    }
    serial = value;
    return true;
}

bool ManifestSerialRecord::raiseTo(int64_t serial) const
{
    if (serial < 0 || serial > kHighest) {
        return false;
    }
    int64_t recorded = 0;
    // An unusable record counts as none, so even serial 0 is then written.
    if (read(recorded) && recorded >= serial) {
        return true;
    }
    return write(serial);
}

bool ManifestSerialRecord::write(int64_t serial) const
{
    return ReplacingWrite::replaceWith(mPath, std::to_string(serial) + "\n");
}
