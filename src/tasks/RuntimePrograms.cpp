/*
 * Sets the executable flag on the files found in a runtime's bin directory and on one helper under
 * lib.
 */
#include "tasks/RuntimePrograms.h"

#include <vector>

#include "file/File.h"
#include "file/FindFilesPatterns.h"
#include "file/LogFile.h"

void RuntimePrograms::makeExecutable(const File& runtimeDir, LogFile& log)
{
    File binDir(runtimeDir, "bin");
    std::vector<File> programs;
    binDir.findFiles(File::Files, FindFilesPatterns::mAllFiles, false, programs);
    log << "Java bin dir: " << binDir.getPath() << std::endl;
    for (File& program : programs) {
        program.setExecutableFlag();
    }
    // Java on Unix can start child processes through this helper; the loop over bin misses it.
    File spawnHelper(runtimeDir, "lib/jspawnhelper");
    if (spawnHelper.exist()) {
        spawnHelper.setExecutableFlag();
    }
}
