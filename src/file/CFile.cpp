/*
 * Opens a file with "e" added to the mode: "rb" becomes "rbe".
 */
#include "file/CFile.h"

CFile openCFile(const std::string& path, const std::string& mode)
{
    return CFile(std::fopen(path.c_str(), (mode + "e").c_str()));
}
