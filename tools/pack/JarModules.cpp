#include "JarModules.h"

#include <cctype>
#include <sstream>

#include "StepProgress.h"
#include "ToolProcess.h"
#include "file/File.h"

bool JarModules::isModuleList(const std::string& list)
{
    if (list.empty() || list.front() == ',' || list.back() == ',' || list.find(",,") != std::string::npos) {
        return false;
    }
    for (const char c : list) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != ',') {
            return false;
        }
    }
    return true;
}

bool JarModules::find(const std::string& jdk, const std::string& jar, std::set<std::string>& modules,
                      std::string& error)
{
    const std::string program = jdk + "/bin/jdeps";
    if (!File(program).isFile()) {
        error = program + " is missing (give --jdk)";
        return false;
    }
    ToolProcess jdeps;
    StepProgress progress("Finding the modules " + jar + " needs");
    if (!jdeps.run({program, "--print-module-deps", "--ignore-missing-deps", "--multi-release", "base", jar})) {
        error = "jdeps failed: " + jdeps.lastLine("no output");
        return false;
    }
    const std::string found = jdeps.lastLine("");
    if (!isModuleList(found)) {
        error = "jdeps printed no module list: " + found;
        return false;
    }
    modules.clear();
    std::istringstream parts(found);
    for (std::string module; std::getline(parts, module, ',');) {
        modules.insert(module);
    }
    return true;
}
