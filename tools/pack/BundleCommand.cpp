// larkspire-pack bundle: a branded application bundle from the built
// executables, the layout `cmake --install` makes (it runs this command):
//   DIR/Contents/Info.plist                        CFBundleName, LKManifestURL, LKMainClass, LKPublicKey,
//                                                  LKDataFolder
//   DIR/Contents/MacOS/launcher
//   DIR/Contents/Larkspire Updater.app/Contents/Info.plist
//   DIR/Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater
//   DIR/Contents/runtime/jre-x64/<version>/        a jlink runtime with a CDS archive
//   DIR/Contents/Java/                             with --input: the game's own files
// With --input the outer Info.plist also names the game's class path
// (LKClassPath), its JVM options (LKJavaOptions), its start directory
// (LKWorkingDirectory) and whether main gets the player's arguments alone
// (LKStripLauncherArguments).
// The runtime's lib/jli/libjli.dylib, the library the launcher opens, is a
// link to its lib/server/libjvm.so: the VM then sees the same home and files
// as when the runtime's own java starts it. The bundle is made beside DIR and
// renamed into place; a bundle already at DIR is replaced whole.

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "GameInput.h"
#include "JarModules.h"
#include "PlistFile.h"
#include "PackCommand.h"
#include "PackOptions.h"
#include "ReleaseInputs.h"
#include "StagingDirectory.h"
#include "StepProgress.h"
#include "ToolProcess.h"
#include "file/File.h"
#include "platform/Facilities.h"
#include "settings/BundleInfo.h"

namespace fs = std::filesystem;

namespace {

const char* const usage = "--name NAME --manifest-url URL --out DIR [options]";
const char* const details =
    "  --name NAME            the product name (CFBundleName), shown in every message\n"
    "  --manifest-url URL     where the launcher fetches launcher.json (LKManifestURL)\n"
    "  --main-class NAME      the Java launcher's main class (LKMainClass;\n"
    "                         default net.larkspire.launcher.Main)\n"
    "  --public-key KEY       the publisher's Ed25519 public key, base64 (LKPublicKey)\n"
    "  --data-folder NAME     the data folder's name in Application Support (LKDataFolder;\n"
    "                         default: the product name in lower case, blanks as '-',\n"
    "                         only letters, digits, '-', '_' and '.' kept)\n"
    "  --add-modules M,...    the runtime's modules (default: those a desktop launcher needs,\n"
    "                         or with --jar what jdeps finds in it and in the class-path\n"
    "                         jars, plus jdk.crypto.ec)\n"
    "  --jar FILE             the launcher jar whose module needs make the runtime\n"
    "  --input DIR            the game's own files (jars, data): DIR's contents are copied into\n"
    "                         Contents/Java; files, directories and relative links to files\n"
    "                         inside DIR only\n"
    "  --class-path ENTRY     a file of DIR put on the class path after the launcher jar\n"
    "                         (LKClassPath), e.g. lib/game.jar; give it again for each further\n"
    "                         entry, in order (default: every *.jar under DIR, in sorted path\n"
    "                         order)\n"
    "  --java-option OPT      one JVM option, passed as given after the launcher's own\n"
    "                         (LKJavaOptions); give it again for each further option. Refused:\n"
    "                         -Djava.class.path=, -cp, -classpath, --class-path,\n"
    "                         -XX:SharedArchiveFile, -XX:ArchiveClassesAtExit, -Xshare\n"
    "  --working-dir PATH     the game's start directory, relative to the bundle, e.g.\n"
    "                         Contents/Java (LKWorkingDirectory; --workDir on the player's\n"
    "                         command line still wins)\n"
    "  --strip-launcher-args  main gets the player's arguments alone, without the launcher's\n"
    "                         --native... options (LKStripLauncherArguments)\n"
    "  --runtime DIR          copy this runtime home instead of making one with jlink\n"
    "  --no-runtime           leave the runtime out (the updater brings one)\n"
    "  --jdk DIR              the JDK whose jlink and jdeps are used (default: the build's)\n"
    "  --launcher FILE        the launcher executable (default: beside larkspire-pack)\n"
    "  --updater FILE         the updater executable (default: beside larkspire-pack)\n"
    "  --out DIR              the bundle directory, e.g. MyGame.app\n";
// Options that take a value; flagOptions holds those that stand alone. A new option needs an entry
// in one of the two lists, a line in the help text and a read in checkRequest() or
// checkGameOptions().
const std::vector<std::string> valueOptions = {"--name",        "--manifest-url", "--main-class", "--public-key",
                                               "--data-folder", "--add-modules",  "--jar",        "--runtime",
                                               "--jdk",         "--launcher",     "--updater",    "--out",
                                               "--input",       "--class-path",   "--java-option", "--working-dir"};
const std::vector<std::string> flagOptions = {"--no-runtime", "--strip-launcher-args"};
// A desktop Java launcher: Swing, logging, HTTP with TLS (EC keys), JNDI, JDBC,
// XML, and sun.misc.Unsafe for the libraries that still use it.
const char* const defaultModules = "java.base,java.desktop,java.logging,java.net.http,java.naming,java.sql,"
                                   "java.xml,jdk.crypto.ec,jdk.unsupported";
// Providers that jdeps cannot see in a jar: TLS with EC certificates.
const char* const serviceModules = "jdk.crypto.ec";
const char* const updaterBundle = "Larkspire Updater.app";

// For what goes wrong with files and tools after the options were accepted as written. Mistakes in
// the options themselves go through badCommandLine().
int fail(const std::string& message)
{
    return packFailure("bundle", message, kFailedStep);
}

int badCommandLine(const std::string& message)
{
    return packBadCommandLine("bundle", message);
}

// Looks at the alphabet and refuses an empty text; the length and the place of '=' are not
// examined here. The cast is needed because isalnum is undefined for a negative char.
bool isBase64(const std::string& text)
{
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') {
            return false;
        }
    }
    return !text.empty();
}

// A name that goes into messages and the plist: printable, one line.
bool isProductName(const std::string& name)
{
    for (const char c : name) {
        if (std::iscntrl(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return !name.empty();
}

// The data folder's name for a product: "Heroes Online" keeps its data in
// "heroes-online". Leading dots go too: a player should find the folder.
std::string dataFolderOf(const std::string& productName)
{
    // ".My Game!" gives "my-game": the leading dot and the '!' are dropped and the blank becomes
    // '-'. A name without a usable character gives an empty string, and checkRequest() then asks
    // for --data-folder.
    std::string folder;
    for (const char c : productName) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == ' ') {
            // The test for bytes below 0x80 keeps the parts of multi-byte characters out, whatever
            // isalnum says about them in the current locale.
            folder += '-';
        } else if (byte < 0x80 && (std::isalnum(byte) || c == '-' || c == '_' || (c == '.' && !folder.empty()))) {
            folder += static_cast<char>(std::tolower(byte));
        }
    }
    return folder;
}

// An empty result means the program's own path could not be found. It is not reported here:
// runBundle() checks that both executables are files before anything is made.
std::string besideThisProgram(const std::string& name)
{
    std::string self;
    if (!Facilities::executablePath(self, 4096)) {
        return std::string();
    }
    return fs::path(self).parent_path().append(name).string();
}

// Filled by checkRequest() and checkGameOptions(), completed by checkInput(), and constant from
// makeBundle() on. In publicKey, modules, jar, runtime, input and workingDir an empty string means
// that the option was not given.
struct BundleRequest {
    std::string name;
    std::string manifestUrl;
    std::string mainClass;
    std::string publicKey;
    std::string dataFolder;
    std::string modules;
    std::string jar;
    std::string runtime;
    // Takes precedence over runtime and modules: when it is false, makeBundle() reads neither of
    // them.
    bool withRuntime = true;
    std::string jdk;
    std::string launcher;
    std::string updater;
    std::string out;
    std::string input;
    // Relative to the input with --class-path; filled in from the input otherwise.
    std::vector<std::string> classPath;
    std::vector<std::string> javaOptions;
    std::string workingDir;
    bool stripLauncherArgs = false;
};

bool copyExecutable(const std::string& from, const std::string& to, std::string& error)
{
    std::error_code ec;
    // Its error is not looked at by itself. If the directory is missing, copy_file fails and its
    // error is the one reported.
    fs::create_directories(fs::path(to).parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        // Sets mode 755 outright, so the bundle's executables run for everybody whatever mode the
        // source file had.
        fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec, ec);
    }
    if (ec) {
        error = "cannot copy " + from + " to " + to + ": " + ec.message();
        return false;
    }
    return true;
}

// The keys that both bundles carry, so launcher and updater agree on manifest, main class, data
// folder and key. The executable name must match the file that makeBundle() puts into that
// bundle's MacOS directory.
PlistFile::Entries identityOf(const std::string& executable, const std::string& name, const BundleRequest& request)
{
    PlistFile::Entries entries = {{"CFBundleExecutable", executable},
                                  {"CFBundleName", name},
                                  {"CFBundlePackageType", "APPL"},
                                  {"LKManifestURL", request.manifestUrl},
                                  {"LKMainClass", request.mainClass},
                                  {"LKDataFolder", request.dataFolder}};
    // Without a key the entry is left out instead of written empty.
    if (!request.publicKey.empty()) {
        entries.emplace_back("LKPublicKey", request.publicKey);
    }
    return entries;
}

// Puts the game folder in front of each entry and keeps the order, which is the class-path order.
// The plist and the module search both use this result, so they speak of the same files.
std::vector<std::string> inBundle(const std::vector<std::string>& classPath)
{
    std::vector<std::string> entries;
    for (const std::string& entry : classPath) {
        entries.push_back(std::string(GameInput::folder()) + "/" + entry);
    }
    return entries;
}

// The game's keys go in the outer bundle's Info.plist alone: the updater
// reads that one too.
bool writeGameInfo(const std::string& contents, const BundleRequest& request)
{
    // The optional keys below are written when they have a value, so a plain bundle carries none
    // of them.
    PlistFile::Entries entries = identityOf("launcher", request.name, request);
    if (!request.workingDir.empty()) {
        entries.emplace_back("LKWorkingDirectory", request.workingDir);
    }
    PlistFile::Arrays arrays;
    if (!request.classPath.empty()) {
        arrays.emplace_back("LKClassPath", inBundle(request.classPath));
    }
    if (!request.javaOptions.empty()) {
        arrays.emplace_back("LKJavaOptions", request.javaOptions);
    }
    PlistFile::Booleans booleans;
    if (request.stripLauncherArgs) {
        booleans.emplace_back("LKStripLauncherArguments", true);
    }
    return PlistFile::write(contents + "/Info.plist", entries, arrays, booleans);
}

bool writeUpdaterInfo(const std::string& contents, const BundleRequest& request)
{
    // For "Heroes Online" the inner bundle is called "Heroes Online Updater"; its other identity
    // keys equal the outer bundle's.
    return PlistFile::write(contents + "/Info.plist", identityOf("nativeUpdater", request.name + " Updater", request));
}

// jdeps' view of the launcher jar and the class-path jars together, plus the
// providers it cannot see. Without a launcher jar its needs are unknown: the
// desktop modules stay.
bool modulesOfJars(const BundleRequest& request, const std::vector<std::string>& jars, std::string& modules,
                   std::string& error)
{
    // A set drops the modules that several sources name and sorts the rest, so the same needs give
    // the same list whatever order the jars have.
    std::set<std::string> unique;
    if (!JarModules::find(request.jdk, jars, unique, error)) {
        return false;
    }
    unique.insert(serviceModules);
    if (request.jar.empty()) {
        std::istringstream defaults(defaultModules);
        for (std::string module; std::getline(defaults, module, ',');) {
            unique.insert(module);
        }
    }
    modules.clear();
    for (const std::string& module : unique) {
        // The comma goes before each module but the first: "java.base", then
        // "java.base,java.desktop".
        modules += (modules.empty() ? "" : ",") + module;
    }
    return true;
}

bool linkJvmLibrary(const std::string& home, std::string& error)
{
    const std::string link = home + "/lib/jli/libjli.dylib";
    std::error_code ec;
    // A plain copy of the JVM (a runtime laid out before the link) gives way
    // to the link; any other library there is the publisher's and stays.
    if (ReleaseInputs::isCopyOfTheJvm(link)) {
        fs::remove(link, ec);
    } else if (fs::exists(fs::symlink_status(link, ec))) {
        return true;
    }
    fs::create_directories(home + "/lib/jli", ec);
    fs::create_symlink(ReleaseInputs::jvmLinkText(), link, ec);
    // Each call sets ec anew, so this is the result of create_symlink alone. A missing lib/jli
    // directory shows up here too, because the link cannot be made without it.
    if (ec) {
        error = "cannot link " + link + ": " + ec.message();
        return false;
    }
    return true;
}

// `jars`: the launcher jar and the class-path jars, as the bundle holds them.
bool makeRuntimeWithJlink(const BundleRequest& request, const std::vector<std::string>& jars,
                          const std::string& runtimes, std::string& error)
{
    const std::string version = ReleaseInputs::runtimeVersion(request.jdk);
    // The version becomes one directory name under jre-x64, as 17.0.9 does. A slash, "." or ".."
    // would put the runtime in another place.
    if (version.empty() || version.find('/') != std::string::npos || version == "." || version == "..") {
        error = request.jdk + "/release names no usable JAVA_VERSION";
        return false;
    }
    std::string modules = request.modules;
    // The choice in order: the modules given, else what the jars need, else the desktop list. The
    // middle step is skipped when there are no jars, and its failure ends the command instead of
    // falling back to the default.
    if (modules.empty() && !jars.empty() && !modulesOfJars(request, jars, modules, error)) {
        return false;
    }
    if (modules.empty()) {
        modules = defaultModules;
    }
    const std::string home = runtimes + "/" + version;
    std::error_code ec;
    // Makes the parent alone: jlink creates its output directory itself and refuses one that
    // exists.
    fs::create_directories(runtimes, ec);
    ToolProcess jlink;
    StepProgress progress("Making the runtime (" + modules + ")");
    if (!jlink.run({request.jdk + "/bin/jlink", "--add-modules", modules, "--output", home, "--strip-debug",
                    "--no-header-files", "--no-man-pages", "--generate-cds-archive"})) {
        error = "jlink failed: " + jlink.lastLine("no output");
        return false;
    }
    progress.finish();
    // The link comes first, so checkRuntime() judges the home in the form the bundle will ship.
    return linkJvmLibrary(home, error) && ReleaseInputs::checkRuntime(home, error);
}

bool copyRuntime(const BundleRequest& request, const std::string& runtimes, std::string& error)
{
    const std::string version = ReleaseInputs::runtimeVersion(request.runtime);
    // The same rule as for a runtime made with jlink, since this version also names the directory.
    if (version.empty() || version.find('/') != std::string::npos || version == "." || version == "..") {
        error = request.runtime + "/release names no usable JAVA_VERSION";
        return false;
    }
    const std::string home = runtimes + "/" + version;
    std::error_code ec;
    fs::create_directories(runtimes, ec);
    StepProgress progress("Copying the runtime " + request.runtime);
    // Links inside the runtime are copied as links; following them would put a second copy of the
    // target into the bundle.
    fs::copy(request.runtime, home, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    progress.finish();
    if (ec) {
        error = "cannot copy " + request.runtime + ": " + ec.message();
        return false;
    }
    return linkJvmLibrary(home, error) && ReleaseInputs::checkRuntime(home, error);
}

// Puts the staged bundle at `out`; what was there, if it was a bundle, is
// renamed aside first and removed after.
bool moveIntoPlace(StagingDirectory& staging, const std::string& out, std::string& error)
{
    std::error_code ec;
    std::string aside;
    // Looks at the entry itself, so a dangling link at `out` is found as well and not silently
    // replaced.
    if (fs::exists(fs::symlink_status(out, ec))) {
        // A directory counts as a bundle when it holds the launcher executable. An empty directory
        // may be replaced too; anything else is refused, so a mistyped --out does not cost the
        // user a directory of other files.
        const bool bundle = File(out + "/Contents/MacOS/launcher").isFile();
        const bool empty = fs::is_directory(out, ec) && fs::is_empty(out, ec);
        if (!bundle && !empty) {
            error = out + " exists and is no bundle; it is left alone";
            return false;
        }
        // Named after the staging directory, which lies beside `out`. Both renames therefore stay
        // within one parent directory and copy no data.
        aside = staging.path() + ".old";
        fs::rename(out, aside, ec);
        if (ec) {
            error = "cannot move " + out + " aside: " + ec.message();
            return false;
        }
    }
    fs::rename(staging.path(), out, ec);
    if (ec) {
        error = "cannot move the bundle to " + out + ": " + ec.message();
        if (!aside.empty()) {
            // Puts the previous bundle back, so a failed move does not leave the user without one.
            // The message already holds the first error, which this call overwrites in ec.
            fs::rename(aside, out, ec);
        }
        return false;
    }
    // The staged directory has become `out`, so the staging object must let go of it.
    staging.release();
    if (!aside.empty()) {
        // The new bundle is in place by now, so a failure to delete the old one does not fail the
        // command.
        fs::remove_all(aside, ec);
    }
    return true;
}

// Everything is built in the staging directory, and `out` itself is first touched by
// moveIntoPlace() at the end. A failed copy, jlink run or check therefore leaves an existing
// bundle as it was.
int makeBundle(const BundleRequest& request)
{
    std::error_code ec;
    // For a bare MyGame.app the parent path is empty and this call has nothing to make. Its error
    // is not read; the test of the staging path below decides.
    fs::create_directories(fs::path(request.out).parent_path(), ec);
    StagingDirectory staging(request.out);
    if (staging.path().empty()) {
        return fail("cannot create a directory beside " + request.out);
    }
    const std::string contents = staging.path() + "/Contents";
    const std::string updaterContents = contents + "/" + updaterBundle + "/Contents";
    std::string error;
    if (!copyExecutable(request.launcher, contents + "/MacOS/launcher", error) ||
        !copyExecutable(request.updater, updaterContents + "/MacOS/nativeUpdater", error)) {
        return fail(error);
    }
    const std::string game = staging.path() + "/" + GameInput::folder();
    // Must come before the --working-dir check, because a directory such as Contents/Java exists
    // in the bundle only after this copy.
    if (!request.input.empty() && !GameInput::copyTree(request.input, game, error)) {
        return fail(error);
    }
    const std::string workingDir = staging.path() + "/" + request.workingDir;
    // The runtime is not there yet, so a directory inside it is not accepted. A link does not
    // count as a directory either, since symlink_status does not follow it.
    if (!request.workingDir.empty() && !fs::is_directory(fs::symlink_status(workingDir, ec))) {
        return fail("--working-dir " + request.workingDir + " names no directory in the bundle");
    }
    if (!writeGameInfo(contents, request) || !writeUpdaterInfo(updaterContents, request)) {
        return fail("cannot write the bundle's Info.plist");
    }
    std::vector<std::string> jars;
    if (!request.jar.empty()) {
        jars.push_back(request.jar);
    }
    for (const std::string& entry : inBundle(request.classPath)) {
        // The class-path jars are read from the staged copies, not from --input. The launcher jar
        // is not copied into the bundle by this command and is read where the user has it.
        jars.push_back(staging.path() + "/" + entry);
    }
    const std::string runtimes = contents + "/runtime/jre-x64";
    if (request.withRuntime) {
        const bool made = request.runtime.empty() ? makeRuntimeWithJlink(request, jars, runtimes, error)
                                                  : copyRuntime(request, runtimes, error);
        if (!made) {
            return fail(error);
        }
    }
    if (!moveIntoPlace(staging, request.out, error)) {
        return fail(error);
    }
    // Printed after the move, so the path names a finished bundle.
    std::cout << request.out << "\n";
    return 0;
}

// What the game's options ask for, checked as written; the files they name
// are checked against the input in checkInput().
int checkGameOptions(const PackOptions& options, BundleRequest& request)
{
    request.input = options.value("--input");
    // "game//" becomes "game", while "/" alone stays as it is.
    while (request.input.size() > 1 && request.input.back() == '/') {
        request.input.pop_back();
    }
    // An option given with an empty value is an error; an option not given at all leaves the input
    // empty and passes.
    if (options.has("--input") && request.input.empty()) {
        return badCommandLine("--input needs a directory");
    }
    if (options.has("--class-path") && request.input.empty()) {
        return badCommandLine("--class-path names files of --input: give --input");
    }
    for (const std::string& entry : options.values("--class-path")) {
        // Checked as typed, before the path is normalised: "a/../b.jar" must be refused, although
        // it would shrink to a harmless "b.jar".
        if (!BundleInfo::isPathInsideBundle(entry)) {
            return badCommandLine("--class-path '" + entry + "' must be a path relative to --input, without "
                                  "'..', ':' or NUL");
        }
        // Brings "lib//./game.jar" to "lib/game.jar", the spelling that goes into LKClassPath.
        request.classPath.push_back(fs::path(entry).lexically_normal().generic_string());
    }
    for (const std::string& option : options.values("--java-option")) {
        if (option.empty()) {
            return badCommandLine("--java-option needs a JVM option, not an empty one");
        }
        // These options follow the launcher's own on the JVM's command line, where a later setting
        // could displace an earlier one.
        if (BundleInfo::replacesLauncherOption(option)) {
            return badCommandLine("--java-option " + option + " would replace the class path or the CDS archive "
                                  "the launcher sets");
        }
        request.javaOptions.push_back(option);
    }
    request.workingDir = options.value("--working-dir");
    if (options.has("--working-dir") && !BundleInfo::isPathInsideBundle(request.workingDir)) {
        return badCommandLine("--working-dir '" + request.workingDir + "' must be a path relative to the bundle, "
                              "without '..', ':' or NUL");
    }
    request.stripLauncherArgs = options.has("--strip-launcher-args");
    return 0;
}

// The input exists, the bundle is not made inside it, and every class-path
// entry is one of its files (by default: its jars).
int checkInput(BundleRequest& request)
{
    std::error_code ec;
    if (!fs::is_directory(request.input, ec)) {
        return fail("--input " + request.input + " is no directory");
    }
    // Links are resolved on both sides, so a bundle path that leads into the input through a link
    // is recognised. The bundle's parent need not exist yet, hence the weak form for it.
    const fs::path input = fs::canonical(request.input, ec);
    const fs::path outParent = fs::weakly_canonical(fs::absolute(request.out, ec).parent_path(), ec);
    const fs::path relative = outParent.lexically_relative(input);
    // With input /g, a bundle in /g/sub gives "sub" and one directly in /g gives ".", and both are
    // refused; /build gives "../build" and passes. Inside the input, the staging directory would
    // lie in the very tree that is being copied into it.
    if (ec || relative.empty() || *relative.begin() != "..") {
        return fail("the bundle " + request.out + " cannot be made inside --input " + request.input);
    }
    std::string error;
    // Fills the class path with the jars found when the user named none, so the checks below cover
    // both kinds of entry.
    if (request.classPath.empty() && !GameInput::jarsIn(request.input, request.classPath, error)) {
        return fail(error);
    }
    for (const std::string& entry : request.classPath) {
        // Entries from the command line passed this test before; here it catches found jars such
        // as "a:b.jar", whose name would fall apart into two class-path entries.
        if (!BundleInfo::isPathInsideBundle(entry)) {
            return fail(request.input + "/" + entry + " cannot go on the class path (':' separates its entries); "
                        "rename it or give --class-path");
        }
        // Follows links, so a link to a file is a valid entry.
        if (!fs::is_regular_file(request.input + "/" + entry, ec)) {
            return fail("--class-path " + entry + " is no file in " + request.input);
        }
    }
    return 0;
}

// Turns the options into a request and judges them as written, mostly without looking at the disk.
// The values are all taken over first and checked after, because the derived folder name and the
// defaults need the same checks as typed values.
int checkRequest(const PackOptions& options, BundleRequest& request)
{
    for (const std::string& option : {std::string("--name"), std::string("--manifest-url"), std::string("--out")}) {
        // An empty value counts as missing, so --name "" gets the same message as no --name.
        if (options.value(option).empty()) {
            return badCommandLine("missing " + option);
        }
    }
    request.name = options.value("--name");
    request.manifestUrl = options.value("--manifest-url");
    request.mainClass = options.has("--main-class") ? options.value("--main-class") : ReleaseInputs::defaultMainClass();
    request.publicKey = options.value("--public-key");
    request.dataFolder = options.has("--data-folder") ? options.value("--data-folder") : dataFolderOf(request.name);
    request.modules = options.value("--add-modules");
    request.jar = options.value("--jar");
    request.runtime = options.value("--runtime");
    request.withRuntime = !options.has("--no-runtime");
    request.jdk = options.has("--jdk") ? options.value("--jdk") : std::string(LARKSPIRE_PACK_JDK);
    request.launcher = options.has("--launcher") ? options.value("--launcher") : besideThisProgram("launcher");
    request.updater = options.has("--updater") ? options.value("--updater") : besideThisProgram("nativeUpdater");
    request.out = options.value("--out");
    // A trailing slash would make the parent of "MyGame.app/" be "MyGame.app" itself, and the
    // staging directory would no longer lie beside the bundle.
    while (request.out.size() > 1 && request.out.back() == '/') {
        request.out.pop_back();
    }

    if (!isProductName(request.name)) {
        return badCommandLine("--name needs a one-line name");
    }
    // The folder name is tested twice for the sake of the message: here the user typed it, below
    // it was derived from --name and the way out is to add the option.
    if (options.has("--data-folder") && !BundleInfo::isPlainFolderName(request.dataFolder)) {
        return badCommandLine("--data-folder needs one plain folder name, not '" + request.dataFolder + "'");
    }
    if (!BundleInfo::isPlainFolderName(request.dataFolder)) {
        return badCommandLine("--name '" + request.name + "' gives no data folder name: add --data-folder");
    }
    if (request.manifestUrl.compare(0, 8, "https://") != 0 && request.manifestUrl.compare(0, 7, "http://") != 0) {
        return badCommandLine("--manifest-url must start with https:// or http://");
    }
    if (!ReleaseInputs::isClassName(request.mainClass)) {
        return badCommandLine("--main-class needs a Java class name, not '" + request.mainClass + "'");
    }
    // Testing has() makes an empty key an error, while a missing option leaves LKPublicKey out of
    // the plist.
    if (options.has("--public-key") && !isBase64(request.publicKey)) {
        return badCommandLine("--public-key needs the base64 key that keygen prints");
    }
    if (options.has("--add-modules") && !JarModules::isModuleList(request.modules)) {
        return badCommandLine("--add-modules needs module names separated by commas");
    }
    // Each has() adds 0 or 1, so --runtime together with --no-runtime gives 2 and is refused. None
    // of them means a runtime made with jlink from chosen modules.
    const int runtimeChoices = options.has("--add-modules") + options.has("--runtime") + options.has("--no-runtime");
    if (runtimeChoices > 1) {
        return badCommandLine("--add-modules, --runtime and --no-runtime exclude each other");
    }
    return checkGameOptions(options, request);
}

// Goes from cheap to costly: the options, then the files they name, then the bundle. A mistake in
// the command line is reported before any directory is made.
int runBundle(const std::vector<std::string>& arguments)
{
    PackOptions options(valueOptions, flagOptions);
    std::string error;
    if (!options.parse(arguments, error)) {
        return badCommandLine(error);
    }
    if (!options.positional().empty()) {
        return badCommandLine("unexpected argument " + options.positional().front());
    }
    BundleRequest request;
    // A status other than 0 has already been reported and becomes the command's result as it is.
    if (const int status = checkRequest(options, request)) {
        return status;
    }
    for (const std::string& executable : {request.launcher, request.updater}) {
        if (!File(executable).isFile()) {
            return fail(executable + " is not a file");
        }
    }
    if (!request.jar.empty()) {
        // Needs the main class that checkRequest() settled, whether given or the default, and runs
        // before jdeps and jlink spend time on the jar.
        if (!ReleaseInputs::checkJar(request.jar, request.mainClass, error)) {
            return fail(error);
        }
    }
    // Without an input there is no class path to check either, since checkGameOptions() refuses
    // --class-path on its own.
    if (!request.input.empty()) {
        if (const int status = checkInput(request)) {
            return status;
        }
    }
    return makeBundle(request);
}

// The value itself is not used: initialising it calls registerPackCommand() during static
// initialisation, which makes the command known without a list of commands elsewhere naming it.
const bool registered = registerPackCommand(
    {"bundle", usage, "a branded application bundle: both executables, Info.plist, a runtime with CDS",
     &runBundle, details});

} // namespace
