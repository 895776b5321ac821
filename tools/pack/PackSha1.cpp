// larkspire-pack sha1 FILE...: one "<40 hex>  <file>" line per file, like sha1sum.

#include <fstream>
#include <iostream>

#include "PackCommand.h"
#include "archive/SHA1.h"
#include "file/File.h"

namespace {

int runSha1(const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        std::cerr << "larkspire-pack sha1: no file given (usage: larkspire-pack sha1 FILE...)\n";
        return kBadCommandLine;
    }
    int status = 0;
    for (const std::string& name : arguments) {
        // The digest of a file that cannot be read would be the empty input's:
        // a publisher must never get that, so every failure is named.
        if (!File(name).isFile()) {
            std::cerr << "larkspire-pack sha1: " << name << ": no such regular file\n";
            status = 1;
            continue;
        }
        std::ifstream in(name, std::ios::in | std::ios::binary);
        if (!in.is_open()) {
            std::cerr << "larkspire-pack sha1: " << name << ": cannot be opened\n";
            status = 1;
            continue;
        }
        SHA1 digest;
        digest.update(in);
        if (in.bad()) {
            std::cerr << "larkspire-pack sha1: " << name << ": read error\n";
            status = 1;
            continue;
        }
        std::cout << digest.final() << "  " << name << '\n';
    }
    std::cout.flush();
    return status;
}

const bool registered =
    registerPackCommand({"sha1", "FILE...", "print the SHA-1 of each file, like sha1sum", &runSha1});

} // namespace
