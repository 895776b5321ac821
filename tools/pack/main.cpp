/*
 * Routes the command line to one of the commands that other files register from their static
 * initialisers. Registration fills one shared list, which the help text, the lookup by name and
 * main() then read. main() answers the general options first, then looks the command up, and
 * passes it the arguments after its name unless they ask for help.
 */
#include "InterruptCleanup.h"
#include "PackCommand.h"

#include <algorithm>
#include <iostream>

namespace {

std::vector<PackCommand>& commands()
{
    // Built on the first call, so a registration works whatever order the files' static objects
    // are initialised in.
    static std::vector<PackCommand> all;
    return all;
}

void printHelp(std::ostream& out)
{
    out << "usage: larkspire-pack COMMAND [ARGUMENTS]\n"
           "       larkspire-pack COMMAND --help\n"
           "       larkspire-pack --version\n\ncommands:\n";
    // Sorts a copy: the list's own order follows static initialisation, and reordering it would
    // change what pointers from findPackCommand() refer to.
    std::vector<PackCommand> sorted = commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const PackCommand& a, const PackCommand& b) { return a.name < b.name; });
    for (const PackCommand& command : sorted) {
        out << "  " << command.name << " " << command.usage << "\n      " << command.summary << "\n";
    }
    out << "\nExit status: 0 done, 1 a step failed, 2 a bad command line.\n";
}

void printCommandHelp(const PackCommand& command)
{
    std::cout << "usage: larkspire-pack " << command.name << " " << command.usage << "\n\n"
              << command.summary << "\n";
    if (!command.details.empty()) {
        std::cout << "\n" << command.details;
    }
}

// A help flag counts at any position, so "zip --help OUT" prints the help and runs nothing.
bool asksForHelp(const std::vector<std::string>& arguments)
{
    return std::find_if(arguments.begin(), arguments.end(), [](const std::string& argument) {
               return argument == "--help" || argument == "-h";
           }) != arguments.end();
}

} // namespace

// The result is always true; it lets a namespace-scope constant make the call in its initialiser.
bool registerPackCommand(const PackCommand& command)
{
    commands().push_back(command);
    return true;
}

// The pointer refers into the list, so a later registration may invalidate it. If a name is
// registered twice, the first one wins.
const PackCommand* findPackCommand(const std::string& name)
{
    for (const PackCommand& command : commands()) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

// An unknown name gives kFailedStep with no message, unlike main(), which reports it as a bad
// command line.
int runPackCommand(const std::string& name, const std::vector<std::string>& arguments)
{
    const PackCommand* command = findPackCommand(name);
    return command == nullptr ? kFailedStep : command->run(arguments);
}

int main(int argc, char** argv)
{
    // Before any thread starts, so that the signals reach its watcher only.
    const InterruptCleanup interrupts;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        // Help that was not asked for goes to stderr, keeping stdout for requested output.
        printHelp(std::cerr);
        return kBadCommandLine;
    }
    if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
        printHelp(std::cout);
        return 0;
    }
    if (arguments[0] == "--version") {
        std::cout << "larkspire-pack " << LARKSPIRE_PACK_VERSION << "\n";
        return 0;
    }
    if (const PackCommand* command = findPackCommand(arguments[0])) {
        const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        if (asksForHelp(rest)) {
            printCommandHelp(*command);
            return 0;
        }
        return command->run(rest);
    }
    std::cerr << "larkspire-pack: unknown command '" << arguments[0] << "' (see larkspire-pack --help)\n";
    return kBadCommandLine;
}
