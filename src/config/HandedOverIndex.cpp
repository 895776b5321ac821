/*
 * Passes one index document through a fixed file name: write replaces it whole, and take reads it
 * through InstalledBundle's bounded reader, then unlinks the name even when that read gave
 * nothing.
 */
#include "config/HandedOverIndex.h"

#include <unistd.h>

#include "config/InstalledBundle.h"
#include "os/ReplacingWrite.h"

std::string HandedOverIndex::path(const std::string& dataFolder)
{
    return dataFolder + "/handedOverIndex.json";
}

bool HandedOverIndex::write(const std::string& dataFolder, const std::string& text)
{
    return ReplacingWrite::replaceWith(path(dataFolder), text);
}

std::string HandedOverIndex::take(const std::string& dataFolder)
{
    const std::string file = path(dataFolder);
    std::string text = InstalledBundle::readIndexFile(file);
    // unlink removes a link itself, never what it points at.
    ::unlink(file.c_str());
    return text;
}
