#include "FlowFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <json/json.h>

#include "archive/SHA256.h"
#include "file/File.h"
#include "support/LogCursor.h"

namespace fs = std::filesystem;

namespace {

const int runTimeoutSeconds = 120;

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

} // namespace

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        result.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string printed(const std::string& output, const std::string& label)
{
    for (const std::string& line : lines(output)) {
        if (line.compare(0, label.size(), label) == 0) {
            return line.substr(label.size());
        }
    }
    return "<not printed>";
}

void FlowFixture::SetUp()
{
    ASSERT_FALSE(mRelease.bundle.empty()) << "the installed bundle and its release could not be made";
    // The runs may drop to an unprivileged user, who must reach everything here.
    fs::permissions(mDir.path(), fs::perms::all, fs::perm_options::replace);
    mBundle = fs::canonical(mDir.path()).string() + "/Larkspire.app";
    fs::create_directories(home());
}

void FlowFixture::startAfresh()
{
    std::error_code ignored;
    fs::remove_all(mBundle, ignored);
    fs::remove_all(home(), ignored);
    fs::create_directories(home());
}

void FlowFixture::installBundle()
{
    fs::copy(mRelease.bundle, mBundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void FlowFixture::installJar(TestJar jar)
{
    installJar(JavaFixture::jar(jar));
}

void FlowFixture::installJar(const std::string& jarPath)
{
    fs::create_directories(appData());
    fs::copy_file(jarPath, installedJar(), fs::copy_options::overwrite_existing);
}

void FlowFixture::makeLauncherOutdated()
{
    std::ofstream(launcher(), std::ios::binary | std::ios::app) << "\nan older build\n";
}

void FlowFixture::serveRelease(const std::function<std::string(const std::string&)>& edit)
{
    serveReleaseFrom(mRelease.releaseDir, edit);
}

void FlowFixture::recordInstalledIndex(const std::string& releaseDir)
{
    const std::string dir = releaseDir.empty() ? mRelease.releaseDir : releaseDir;
    const std::string index = indexFileIn(dir);
    ASSERT_FALSE(index.empty()) << dir;
    fs::create_directories(appData());
    fs::copy_file(dir + "/" + index, recordPath(), fs::copy_options::overwrite_existing);
}

std::string indexFileIn(const std::string& releaseDir)
{
    return releaseFileIn(releaseDir, "index-");
}

bool makeVariantRelease(const InstalledRelease& release, const std::string& dir,
                        const std::function<bool(const std::string& bundle)>& change)
{
    const std::string bundle = dir + "/Larkspire.app";
    fs::create_directories(dir);
    fs::copy(release.bundle, bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return change(bundle) &&
           ChildProcess::runTool({std::string(LARKSPIRE_BINARY_DIR) + "/larkspire-pack", "release", "--jar",
                                  release.jar, "--bundle", bundle, "--base-url", BundleFixture::placeholderBase(),
                                  "--out", dir + "/release"},
                                 300);
}

std::string releaseFileIn(const std::string& releaseDir, const std::string& prefix)
{
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(releaseDir, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            return name;
        }
    }
    return std::string();
}

std::string withoutIndex(const std::string& manifest)
{
    Json::Value value;
    std::istringstream in(manifest);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr));
    value["osx"].removeMember("index");
    return Json::writeString(Json::StreamWriterBuilder(), value);
}

void FlowFixture::serveReleaseFrom(const std::string& releaseDir,
                                   const std::function<std::string(const std::string&)>& edit)
{
    mServer = std::make_unique<TestHttpServer>(TestHttpServer::Scheme::Https);
    ASSERT_TRUE(mServer->ok());
    for (const fs::directory_entry& entry : fs::directory_iterator(releaseDir)) {
        const std::string name = entry.path().filename().string();
        std::string body = TempDir::read(entry.path().string());
        if (name == "launcher.json") {
            body = replaceAll(body, BundleFixture::placeholderBase(), mServer->url("/lk"));
            if (edit) {
                body = edit(body);
            }
        }
        mServer->route("/lk/" + name, TestHttpServer::Response::text(200, body));
    }
}

void FlowFixture::serveReleaseWithPackage(const std::string& package)
{
    const std::string released = mRelease.releaseDir + "/" + mRelease.nativeFile;
    // The package's file name holds its digest too: only the values after the
    // keys change, and the URL still names the released file.
    const auto replaceAfter = [](std::string& text, const std::string& key, const std::string& from,
                                 const std::string& to) {
        const size_t at = text.find(from, text.find("\"" + key + "\""));
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
    };
    serveRelease([&](const std::string& manifest) {
        std::string edited = manifest;
        replaceAfter(edited, "downloadhash", File(released).getSHA1(), File(package).getSHA1());
        replaceAfter(edited, "downloadsha256", SHA256::fromFile(released), SHA256::fromFile(package));
        replaceAfter(edited, "appsize", std::to_string(fs::file_size(released)),
                     std::to_string(fs::file_size(package)));
        return edited;
    });
    mServer->route("/lk/" + mRelease.nativeFile, TestHttpServer::Response::text(200, TempDir::read(package)));
}

std::vector<std::string> FlowFixture::environment() const
{
    const std::string manifest =
        mServer ? mServer->url("/lk/launcher.json") : std::string("https://127.0.0.1:1/lk/launcher.json");
    std::vector<std::string> result = {"HOME=" + home(), "LARKSPIRE_MANIFEST_URL=" + manifest,
                                       "LARKSPIRE_NO_DIALOG=1", "DISPLAY", "WAYLAND_DISPLAY", "http_proxy",
                                       "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
    if (mServer) {
        result.push_back("SSL_CERT_FILE=" + mServer->caFile());
    }
    return result;
}

namespace {

// The JVM handles SIGSEGV itself, and a leak check at exit cannot walk the
// memory of a VM that still runs: a sanitizer must leave both alone in the
// processes that may run one (the launcher and what it starts).
std::vector<std::string> withJavaSanitizerOptions(std::vector<std::string> environment)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                          "handle_segv=0:detect_leaks=0");
    return environment;
}

} // namespace

std::vector<std::string> FlowFixture::launcherEnvironment() const
{
    return withJavaSanitizerOptions(environment());
}

ChildResult FlowFixture::runLauncher(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& extraEnvironment, int timeoutSeconds)
{
    std::vector<std::string> command = {launcher()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.environment = launcherEnvironment();
    options.environment.insert(options.environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    options.workingDirectory = mDir.path();
    options.timeoutSeconds = timeoutSeconds;
    return ChildProcess::run(command, options);
}

ChildResult FlowFixture::runLauncherOnTerminal(const std::vector<std::string>& arguments)
{
    // Copies what the terminal shows to standard output until every holder
    // of its other end is gone, then exits with the program's status.
    static const char* const kOnTerminal = R"(
import os, pty, subprocess, sys
master, slave = pty.openpty()
child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
os.close(slave)
shown = b''
while True:
    try:
        data = os.read(master, 65536)
    except OSError:
        break
    if not data:
        break
    shown += data
sys.stdout.buffer.write(shown)
sys.exit(child.wait())
)";
    std::vector<std::string> command = {"python3", "-c", kOnTerminal, launcher()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.environment = withJavaSanitizerOptions(environment());
    options.workingDirectory = mDir.path();
    options.timeoutSeconds = runTimeoutSeconds;
    return ChildProcess::run(command, options);
}

ChildResult FlowFixture::runLauncherInTerminalForeground(const std::vector<std::string>& arguments)
{
    // Copies what the terminal shows to standard output until every holder of
    // its other end (the relaunched launcher too) is gone.
    static const char* const kInForeground = R"(
import os, pty, sys
pid, master = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
shown = b''
while True:
    try:
        data = os.read(master, 65536)
    except OSError:
        break
    if not data:
        break
    shown += data
sys.stdout.buffer.write(shown)
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)";
    std::vector<std::string> command = {"python3", "-c", kInForeground, launcher()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.environment = launcherEnvironment();
    options.workingDirectory = mDir.path();
    options.timeoutSeconds = runTimeoutSeconds;
    return ChildProcess::run(command, options);
}

ChildResult FlowFixture::runUpdater(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {updater()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.environment = environment();
    options.workingDirectory = mDir.path();
    options.timeoutSeconds = runTimeoutSeconds;
    return ChildProcess::run(command, options);
}

ChildResult FlowFixture::runTwiceTogether(const std::vector<std::string>& command)
{
    // The command reaches the shell as its positional arguments, never as text.
    std::vector<std::string> shell = {"/bin/sh", "-c",
                                      "\"$@\" & first=$!; \"$@\" & second=$!; "
                                      "wait $first; a=$?; wait $second; b=$?; exit $((a | b))",
                                      "sh"};
    shell.insert(shell.end(), command.begin(), command.end());
    ChildOptions options;
    options.environment = withJavaSanitizerOptions(environment());
    options.workingDirectory = mDir.path();
    options.timeoutSeconds = runTimeoutSeconds;
    return ChildProcess::run(shell, options);
}

std::vector<std::string> FlowFixture::faultSwitch(const std::string& setting) const
{
    return {std::string("LD_PRELOAD=") + LARKSPIRE_KILL_SWITCH, "LARKSPIRE_KILL_PROGRAM=nativeUpdater", setting,
            "ASAN_OPTIONS=handle_segv=0:detect_leaks=0:verify_asan_link_order=0"};
}

std::vector<UpdaterStep> FlowFixture::traceUpdaterSteps()
{
    const std::string trace = mDir.file("steps.txt");
    std::error_code ignored;
    fs::remove(trace, ignored);
    const ChildResult result = runLauncher({}, faultSwitch("LARKSPIRE_KILL_TRACE=" + trace));
    EXPECT_FALSE(result.timedOut) << result.output;
    std::vector<UpdaterStep> steps;
    std::istringstream in(TempDir::read(trace));
    UpdaterStep step;
    std::string outcome;
    while (in >> step.number >> step.call >> outcome && std::getline(in >> std::ws, step.path)) {
        // A call that failed (mkdir of a directory that exists) changed nothing.
        if (outcome == "ok") {
            steps.push_back(step);
        }
    }
    return steps;
}

std::vector<std::string> FlowFixture::javaArguments(const std::string& startDir) const
{
    return lines(TempDir::read((startDir.empty() ? appData() : startDir) + "/" + JavaFixture::argumentsFile()));
}

bool FlowFixture::javaMainRan() const
{
    return fs::exists(appData() + "/" + JavaFixture::argumentsFile());
}

void FlowFixture::forgetJavaRun() const
{
    std::error_code ignored;
    fs::remove(appData() + "/" + JavaFixture::argumentsFile(), ignored);
}

void FlowFixture::expectOfflineAndOnlineStartsRunTheGame(const std::string& what)
{
    forgetJavaRun();
    const ChildResult offline = runLauncher({}, {"LARKSPIRE_MANIFEST_URL=https://127.0.0.1:1/lk/launcher.json"});
    EXPECT_EQ(offline.exitStatus, 0) << what << " (offline)\n" << offline.output;
    EXPECT_TRUE(javaMainRan()) << what << " (offline)\n" << launcherLog();
    forgetJavaRun();
    const ChildResult online = runLauncher({});
    EXPECT_EQ(online.exitStatus, 0) << what << " (online)\n" << online.output;
    EXPECT_TRUE(javaMainRan()) << what << " (online)\n" << launcherLog() << updaterLog();
}

std::string FlowFixture::leftoversIn(const std::string& directory)
{
    std::string text;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find("tmp") != std::string::npos || name.find(".larkspireUpdate") != std::string::npos) {
            text += "  " + name + "\n";
        }
    }
    return text;
}

std::string FlowFixture::launcherLog() const
{
    return LogCursor(appData() + "/nativelog.txt").bytes();
}

std::string FlowFixture::updaterLog() const
{
    return LogCursor(appData() + "/nativeupdaterlog.txt").bytes();
}

int FlowFixture::requests(const std::string& file) const
{
    return mServer ? mServer->requestCount("/lk/" + file) : 0;
}

int FlowFixture::wholeRequests(const std::string& file) const
{
    if (!mServer) {
        return 0;
    }
    int count = 0;
    for (const TestHttpServer::RecordedRequest& request : mServer->requests("/lk/" + file)) {
        count += request.headers.count("range") == 0 ? 1 : 0;
    }
    return count;
}
