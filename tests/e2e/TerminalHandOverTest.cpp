// Started from a terminal, the launcher hands over to an updater that takes the
// terminal and is waited for: Ctrl-C cancels the update, the console says so
// on a line of its own, and the prompt comes back with nothing changed. The
// terminal is a real pseudo-terminal, driven by Python's pty module.

#include <filesystem>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/FixtureTools.h"

namespace fs = std::filesystem;

namespace {

// Runs argv[1] on a new pseudo-terminal with the "NAME=value" environment that
// follows; types Ctrl-C once the output shows argv[2]; prints what the terminal
// showed and, last, "EXIT <status>". Bounded: the program is killed after 60 s.
const char* const typeCtrlC = R"(
import os, pty, select, signal, sys, time
program, trigger = sys.argv[1], sys.argv[2].encode()
env = dict(entry.split('=', 1) for entry in sys.argv[3:] if '=' in entry)
env.setdefault('PATH', os.environ.get('PATH', '/usr/bin:/bin'))
pid, fd = pty.fork()
if pid == 0:
    os.execve(program, [program], env)
shown, typed, deadline = b'', False, time.time() + 60
while time.time() < deadline:
    ready, _, _ = select.select([fd], [], [], 1)
    if not ready:
        continue
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    shown += data
    if not typed and trigger in shown:
        os.write(fd, b'\x03')
        typed = True
if time.time() >= deadline:
    os.kill(pid, signal.SIGKILL)
_, status = os.waitpid(pid, 0)
sys.stdout.write(shown.decode('utf-8', 'replace'))
print('\nEXIT', os.waitstatus_to_exitcode(status))
)";

class TerminalHandOver : public FlowFixture {
protected:
    // With the older jar (which has no main method) installed: the next start,
    // offline and then online, runs the game.
    void expectNextStartsRunTheGame()
    {
        mServer.reset();
        const ChildResult offline = runLauncher({});
        EXPECT_FALSE(offline.timedOut) << offline.output;
        EXPECT_TRUE(contains(launcherLog(), "Cant't find main() method")) << launcherLog();
        serveRelease();
        const ChildResult online = runLauncher({});
        EXPECT_FALSE(online.timedOut) << online.output;
        EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1());
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog() << updaterLog();
    }
};

TEST_F(TerminalHandOver, CtrlCCancelsTheUpdateAndThePromptComesBack)
{
    installBundle();
    const std::string older = JavaFixture::jar(TestJar::NoMainMethod);
    installJar(older);
    serveRelease();
    mServer->route("/lk/" + mRelease.jarFile, TestHttpServer::Response::stall());

    std::vector<std::string> arguments = {launcher(), "Downloading launcher"};
    const std::vector<std::string> environment = launcherEnvironment();
    arguments.insert(arguments.end(), environment.begin(), environment.end());
    const ToolResult terminal = FixtureTools::python(typeCtrlC, arguments);

    ASSERT_TRUE(terminal.ok()) << terminal.output;
    EXPECT_TRUE(contains(terminal.output, "\nCancelled, nothing was changed\r\n")) << terminal.output;
    EXPECT_TRUE(contains(terminal.output, "\nEXIT 0\n")) << terminal.output;
    EXPECT_TRUE(contains(updaterLog(), "Cancelled, nothing was changed\n")) << updaterLog();
    EXPECT_FALSE(contains(updaterLog(), "Starting application")) << updaterLog();
    EXPECT_EQ(File(installedJar()).getSHA1(), File(older).getSHA1());
    EXPECT_FALSE(fs::exists(appData() + "/launchertmp.jar.lzma"));
    EXPECT_TRUE(javaArguments().empty());

    expectNextStartsRunTheGame();
}

// A download that fails on the terminal: the message starts a line of its own
// instead of continuing the progress line, and the system-log lines stay off
// the player's terminal.
TEST_F(TerminalHandOver, AFailureMessageStartsALineOfItsOwn)
{
    installBundle();
    const std::string older = JavaFixture::jar(TestJar::NoMainMethod);
    installJar(older);
    serveRelease();
    mServer->route("/lk/" + mRelease.jarFile, TestHttpServer::Response::text(404, "gone"));

    const ChildResult result = runLauncherOnTerminal({});

    ASSERT_FALSE(result.timedOut) << result.output;
    const std::string message = "Larkspire updater: ";
    const size_t at = result.output.find(message);
    ASSERT_NE(at, std::string::npos) << result.output;
    EXPECT_TRUE(at == 0 || result.output[at - 1] == '\n') << result.output;
    EXPECT_FALSE(contains(result.output, "Claimed it found a path")) << result.output;
    EXPECT_FALSE(contains(result.output, "Found executable path")) << result.output;
    EXPECT_EQ(File(installedJar()).getSHA1(), File(older).getSHA1());

    expectNextStartsRunTheGame();
}

} // namespace
