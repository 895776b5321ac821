// larkspire-pack unlzma IN OUT: the updater's own LZMA-alone unpacker.

#include <iostream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "PackCommand.h"
#include "archive/LzmaUnpacker.h"
#include "file/File.h"

namespace {

int runUnlzma(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2) {
        std::cerr << "larkspire-pack unlzma: usage: larkspire-pack unlzma IN OUT\n";
        return kBadCommandLine;
    }
    CapturedLog log;
    if (!LzmaUnpacker::unpackFile(File(arguments[0]), File(arguments[1]), log.log())) {
        // The unpacker's last line names the cause ("Data error", "Unable to open: ...").
        std::cerr << "larkspire-pack unlzma: " << log.lastLine("unpacking failed") << "\n";
        return 1;
    }
    return 0;
}

const bool registered = registerPackCommand(
    {"unlzma", "IN OUT", "decompress the LZMA-alone file IN to OUT with the updater's unpacker", &runUnlzma});

} // namespace
