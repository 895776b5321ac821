// larkspire-pack unzip [--threads N] IN DIR: the updater's own ZIP unpacker,
// on as many threads as it takes by default, or on N (1: the calling thread alone).

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "PackCommand.h"
#include "archive/ZipUnpacker.h"
#include "file/File.h"

namespace {

// "--threads N" before the operands; false when its value is no number from 1 to the unpacker's maximum.
bool takeThreads(std::vector<std::string>& arguments, ZipUnpacker::Options& options)
{
    if (arguments.empty() || arguments[0] != "--threads") {
        return true;
    }
    if (arguments.size() < 2) {
        return false;
    }
    char* end = nullptr;
    const unsigned long threads = std::strtoul(arguments[1].c_str(), &end, 10);
    if (arguments[1].empty() || *end != '\0' || threads < 1 || threads > ZipUnpacker::kMaxThreads) {
        return false;
    }
    options.threads = static_cast<unsigned>(threads);
    arguments.erase(arguments.begin(), arguments.begin() + 2);
    return true;
}

int runUnzip(const std::vector<std::string>& given)
{
    std::vector<std::string> arguments = given;
    ZipUnpacker::Options options;
    if (!takeThreads(arguments, options) || arguments.size() != 2) {
        std::cerr << "larkspire-pack unzip: usage: larkspire-pack unzip [--threads N] IN DIR (N from 1 to "
                  << ZipUnpacker::kMaxThreads << ")\n";
        return kBadCommandLine;
    }
    CapturedLog log;
    const bool unpacked = ZipUnpacker::unpackFile(File(arguments[0]), File(arguments[1]), options, log.log());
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
    {"unzip", "[--threads N] IN DIR", "extract the ZIP archive IN into DIR with the updater's unpacker", &runUnzip});

} // namespace
