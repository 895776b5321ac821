#include "support/JavaFixture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const char* const recorderBody = R"(
        java.nio.file.Files.write(java.nio.file.Paths.get("larkspire-java-args.txt"),
                java.util.Arrays.asList(args));
        java.nio.file.Files.write(java.nio.file.Paths.get("larkspire-java-props.txt"), java.util.Arrays.asList(
                "user.dir=" + System.getProperty("user.dir"),
                "java.class.path=" + System.getProperty("java.class.path")));
        System.out.println("Java main ran");
)";

std::string mainSource(const std::string& members)
{
    return "package net.larkspire.launcher;\n\npublic class Main {\n" + members + "}\n";
}

std::string cacheDir()
{
    const std::string dir = std::string(LARKSPIRE_BINARY_DIR) + "/test-java";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

bool runTool(const std::vector<std::string>& arguments, const std::string& workingDirectory = "")
{
    ChildOptions options;
    options.workingDirectory = workingDirectory;
    options.timeoutSeconds = 180;
    options.waitForDescendants = false;
    const ChildResult result = ChildProcess::run(arguments, options);
    if (result.exitStatus != 0) {
        std::cerr << "JavaFixture: " << arguments[0] << " failed (" << result.exitStatus << "):\n"
                  << result.output;
        return false;
    }
    return true;
}

// Builds into a private directory and renames it to `target`; whoever renames
// first wins, the others drop their copy.
std::string buildOnce(const std::string& target, const std::function<bool(const std::string&)>& build)
{
    std::error_code ec;
    if (fs::exists(target, ec)) {
        return target;
    }
    const std::string staging = target + ".tmp." + std::to_string(getpid());
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    const bool built = build(staging);
    if (built) {
        fs::rename(staging, target, ec);
    }
    fs::remove_all(staging, ec);
    return fs::exists(target, ec) ? target : std::string();
}

} // namespace

std::string JavaFixture::jdkHome()
{
    const char* configured = std::getenv("LARKSPIRE_TEST_JDK");
    return configured != nullptr && *configured ? configured : "/usr/lib/jvm/java-17-openjdk-amd64";
}

std::string JavaFixture::runtimeHome()
{
    const std::string dir = buildOnce(cacheDir() + "/runtime", [](const std::string& staging) {
        const std::string home = staging + "/home";
        if (!runTool({jdkHome() + "/bin/jlink", "--add-modules", "java.base", "--output", home, "--strip-debug",
                      "--no-header-files", "--no-man-pages"})) {
            return false;
        }
        std::error_code ec;
        fs::create_directories(home + "/lib/jli", ec);
        fs::copy_file(home + "/lib/server/libjvm.so", home + "/lib/jli/libjli.dylib", ec);
        return !ec;
    });
    return dir.empty() ? dir : dir + "/home";
}

std::string JavaFixture::jarFromSource(const std::string& source)
{
    const std::string name = "jar-" + std::to_string(std::hash<std::string>{}(source));
    const std::string dir = buildOnce(cacheDir() + "/" + name, [&source](const std::string& staging) {
        TempDir work;
        work.write("src/net/larkspire/launcher/Main.java", source);
        return runTool({jdkHome() + "/bin/javac", "-d", work.file("classes"),
                        work.file("src/net/larkspire/launcher/Main.java")}) &&
               runTool({jdkHome() + "/bin/jar", "--create", "--file", staging + "/launcher.jar", "-C",
                        work.file("classes"), "."});
    });
    return dir.empty() ? dir : dir + "/launcher.jar";
}

std::string JavaFixture::jar(TestJar kind)
{
    const std::string recorder =
        "    public static void main(String[] args) throws Exception {" + std::string(recorderBody) + "    }\n";
    switch (kind) {
    case TestJar::Recorder:
        return jarFromSource(mainSource(recorder));
    case TestJar::LingeringThread:
        return jarFromSource(mainSource(
            "    public static void main(String[] args) throws Exception {\n"
            "        Thread lingering = new Thread(() -> {\n"
            "            try {\n"
            "                Thread.sleep(1500);\n"
            "                java.nio.file.Files.write(java.nio.file.Paths.get(\"larkspire-java-thread.txt\"),\n"
            "                        java.util.Arrays.asList(\"done\"));\n"
            "            } catch (Exception e) {\n"
            "                throw new RuntimeException(e);\n"
            "            }\n"
            "        });\n"
            "        lingering.setDaemon(false);\n"
            "        lingering.start();" +
            std::string(recorderBody) + "    }\n"));
    case TestJar::NoMainMethod:
        return jarFromSource(mainSource("    public static void start(String[] args) {}\n"));
    case TestJar::NoMainClass:
        return jarFromSource("package net.larkspire.launcher;\n\nclass Other {\n"
                             "    public static void main(String[] args) {}\n}\n");
    }
    return std::string();
}
