/*
 * Opens a log inside mDirectory, which must therefore be constructed first.
 */
#include "support/ScratchLog.h"

ScratchLog::ScratchLog()
    : mPath(mDirectory.file("test-log.txt"))
    , mLog(mPath, false, false)
{
}
