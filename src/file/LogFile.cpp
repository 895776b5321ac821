/*
 * Opens the log and starts it with a UTF-8 byte-order mark; a disabled log never opens its file.
 */
#include "file/LogFile.h"

LogFile::LogFile(const std::string& path, bool append, bool disabled)
    : mFile(path)
    , mEnabled(!disabled)
{
    if (disabled) {
        return;
    }
    std::ios::openmode mode = std::ios::out | std::ios::binary;
    if (append) {
        mode |= std::ios::app;
    }
    mFile.openFile(mode);
    // The closing zero ends the mark, which is streamed as a C string.
    const unsigned char byteOrderMark[4] = {0xEF, 0xBB, 0xBF, 0x00};
    mFile << reinterpret_cast<const char*>(byteOrderMark);
    mFile.flush();
}

void LogFile::writeLine(const std::string& line)
{
    *this << line;
}
