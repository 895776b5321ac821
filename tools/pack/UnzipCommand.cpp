// larkspire-pack unzip IN DIR: the updater's own ZIP unpacker.

#include <iostream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "PackCommand.h"
#include "archive/ZipUnpacker.h"
#include "file/File.h"

namespace {

int runUnzip(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2) {
        std::cerr << "larkspire-pack unzip: usage: larkspire-pack unzip IN DIR\n";
        return kBadCommandLine;
    }
    CapturedLog log;
    const bool unpacked = ZipUnpacker::unpackFile(File(arguments[0]), File(arguments[1]), nullptr, log.log());
    // Each entry the unpacker refused gets a warning of its own; the unpack then fails.
    for (const std::string& line : log.lines()) {
        if (line.compare(0, 9, "Skipping ") == 0) {
            std::cerr << "larkspire-pack unzip: warning: " << line << "\n";
        }
    }
    if (!unpacked) {
        // The unpacker names every cause but one: an entry it could not move to.
        const std::string last = log.lastLine("");
        const bool named = !last.empty() && last != "Unpack " + File(arguments[0]).getPath() &&
                           last.compare(0, 9, "Skipping ") != 0;
        std::cerr << "larkspire-pack unzip: " << (named ? last : "damaged archive, stopped at an entry") << "\n";
        return 1;
    }
    return 0;
}

const bool registered = registerPackCommand(
    {"unzip", "IN DIR", "extract the ZIP archive IN into DIR with the updater's unpacker", &runUnzip});

} // namespace
