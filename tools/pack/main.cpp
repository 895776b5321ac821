#include "PackCommand.h"

#include <algorithm>
#include <iostream>

namespace {

std::vector<PackCommand>& commands()
{
    static std::vector<PackCommand> all;
    return all;
}

void printHelp(std::ostream& out)
{
    out << "usage: larkspire-pack COMMAND [ARGUMENTS]\n\ncommands:\n";
    std::vector<PackCommand> sorted = commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const PackCommand& a, const PackCommand& b) { return a.name < b.name; });
    for (const PackCommand& command : sorted) {
        out << "  " << command.name << " " << command.usage << "\n      " << command.summary << "\n";
    }
}

} // namespace

bool registerPackCommand(const PackCommand& command)
{
    commands().push_back(command);
    return true;
}

const PackCommand* findPackCommand(const std::string& name)
{
    for (const PackCommand& command : commands()) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        printHelp(std::cerr);
        return 2;
    }
    if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
        printHelp(std::cout);
        return 0;
    }
    if (const PackCommand* command = findPackCommand(arguments[0])) {
        return command->run(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
    std::cerr << "larkspire-pack: unknown command '" << arguments[0] << "' (see larkspire-pack --help)\n";
    return 2;
}
