/*
 * Runs the JDK's jdeps over a set of jars and turns the last line it prints into a set of module
 * names. find() takes that line only if isModuleList() accepts it, so that an error message is not
 * split up as if it were a list.
 */
#include "JarModules.h"

#include <cctype>
#include <filesystem>
#include <sstream>

#include "StepProgress.h"
#include "ToolProcess.h"
#include "ReleaseInputs.h"
#include "file/File.h"

bool JarModules::isModuleList(const std::string& list)
{
    // Refuses "", ",a", "a," and "a,,b", so that splitting an accepted list at its commas gives no
    // empty name.
    if (list.empty() || list.front() == ',' || list.back() == ',' || list.find(",,") != std::string::npos) {
        return false;
    }
    for (const char c : list) {
        // The cast matters: isalnum() is undefined for a negative char. A space or a colon fails
        // the list, as in a line of prose.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != ',') {
            return false;
        }
    }
    return true;
}

namespace {

// "17" of a JDK whose release file says JAVA_VERSION="17.0.9"; "base" (the
// unversioned classes) when it names no feature release.
std::string featureRelease(const std::string& jdk)
{
    const std::string version = ReleaseInputs::runtimeVersion(jdk);
    const std::size_t digits = version.find_first_not_of("0123456789");
    // "17.0.9" has its first non-digit at 2 and gives "17". For "21" the search finds none, and
    // substr() takes the whole text.
    const std::string feature = version.substr(0, digits);
    return feature.empty() || feature.size() > 3 ? std::string("base") : feature;
}

// The jars' file names: a bundle's jars sit in a staging directory.
std::string listed(const std::vector<std::string>& jars)
{
    std::string text;
    for (const std::string& jar : jars) {
        text += (text.empty() ? "" : " ") + std::filesystem::path(jar).filename().string();
    }
    return text;
}

} // namespace

bool JarModules::find(const std::string& jdk, const std::vector<std::string>& jars, std::set<std::string>& modules,
                      std::string& error)
{
    if (jars.empty()) {
        error = "no jar to look into";
        return false;
    }
    const std::string program = jdk + "/bin/jdeps";
    if (!File(program).isFile()) {
        error = program + " is missing (give --jdk)";
        return false;
    }
    ToolProcess jdeps;
    StepProgress progress("Finding the modules " + listed(jars) + " need" + (jars.size() == 1 ? "s" : ""));
    // The feature release is the value of --multi-release and must stay right behind it.
    // --ignore-missing-deps lets jdeps print its list although some classes refer to others found
    // in none of the jars.
    std::vector<std::string> command = {program, "--print-module-deps", "--ignore-missing-deps", "--multi-release",
                                        featureRelease(jdk)};
    command.insert(command.end(), jars.begin(), jars.end());
    if (!jdeps.run(command)) {
        error = "jdeps failed: " + jdeps.lastLine("no output");
        return false;
    }
    const std::string found = jdeps.lastLine("");
    if (!isModuleList(found)) {
        error = "jdeps printed no module list: " + found;
        return false;
    }
    // Cleared only now, so a failure above leaves the caller's set as it was.
    modules.clear();
    std::istringstream parts(found);
    for (std::string module; std::getline(parts, module, ',');) {
        modules.insert(module);
    }
    return true;
}
