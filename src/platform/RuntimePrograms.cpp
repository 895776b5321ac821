#include "platform/RuntimePrograms.h"

#include <vector>

#include "file/File.h"
#include "file/FindFilesPatterns.h"
#include "file/LogFile.h"

void RuntimePrograms::makeExecutable(const File& runtimeDir, LogFile& log)
{
    makeExecutable(runtimeDir, log, "Java bin dir: " + File(runtimeDir, "bin").getPath());
}

void RuntimePrograms::makeExecutable(const File& runtimeDir, LogFile& log, const std::string& logLine)
{
    File binDir(runtimeDir, "bin");
    std::vector<File> programs;
    binDir.findFiles(File::Files, FindFilesPatterns::mAllFiles, false, programs);
    log << logLine << std::endl;
    for (File& program : programs) {
        program.setExecutableFlag();
    }
    File spawnHelper(runtimeDir, "lib/jspawnhelper");
    if (spawnHelper.exist()) {
        spawnHelper.setExecutableFlag();
    }
}
