/*
 * Builds a Java runtime and small launcher jars with the JDK's own command-line tools and hands
 * back their paths. Each build is a callback passed to BuildCache::directory: it fills the staging
 * directory it is given and returns whether that worked. The jar calls form a chain: a kind is
 * turned into the text of Main, which becomes a one-element source list, which is compiled and
 * packed. An empty directory from the cache travels up unchanged as an empty path.
 */
#include "support/JavaFixture.h"

#include <cstdio>
#include <filesystem>
#include <functional>

#include "support/BuildCache.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Statements only, to be pasted into a main method. That method must name its parameter `args` and
// declare `throws Exception`, because Files.write throws a checked exception.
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

} // namespace

std::string JavaFixture::jdkHome()
{
    const char* configured = std::getenv("LARKSPIRE_TEST_JDK");
    // A variable that is set but empty counts as unset.
    return configured != nullptr && *configured ? configured : "/usr/lib/jvm/java-17-openjdk-amd64";
}

std::string JavaFixture::runtimeHome()
{
    const std::string dir = BuildCache::directory("runtime", [](const std::string& staging) {
        // jlink insists on creating its output directory itself, so the runtime goes into a
        // subdirectory of the staging directory.
        const std::string home = staging + "/home";
        if (!ChildProcess::runTool({jdkHome() + "/bin/jlink", "--add-modules", "java.base", "--output", home, "--strip-debug",
                      "--no-header-files", "--no-man-pages"})) {
            return false;
        }
        // One check after the copy is enough: if the directory could not be made, the copy into it
        // fails too and sets `ec`.
        std::error_code ec;
        fs::create_directories(home + "/lib/jli", ec);
        fs::copy_file(home + "/lib/server/libjvm.so", home + "/lib/jli/libjli.dylib", ec);
        return !ec;
    });
    // Appending to an empty result would give "/home", which looks like a real path and would hide
    // the failure.
    return dir.empty() ? dir : dir + "/home";
}

std::string JavaFixture::jarFromSource(const std::string& source)
{
    return jarFromSources({{"net/larkspire/launcher/Main.java", source}});
}

std::string JavaFixture::jarFromSources(const std::vector<std::pair<std::string, std::string>>& sources)
{
    std::string key;
    for (const auto& source : sources) {
        // The zero bytes keep names and texts apart: ("a", "bc") and ("ab", "c") would otherwise
        // both give "abc". The order of the sources counts as well.
        key += source.first + '\0' + source.second + '\0';
    }
    const std::string name = "jar-" + std::to_string(std::hash<std::string>{}(key));
    const std::string dir = BuildCache::directory(name, [&sources](const std::string& staging) {
        TempDir work;
        std::vector<std::string> javac = {jdkHome() + "/bin/javac", "-d", work.file("classes")};
        for (const auto& source : sources) {
            // The length test keeps the subtraction from wrapping below zero. A file named just
            // ".java" has five characters and is therefore taken as a resource.
            const bool java = source.first.size() > 5 && source.first.compare(source.first.size() - 5, 5, ".java") == 0;
            // Resources go straight to where javac puts its classes, so the jar step below packs
            // both from one directory.
            work.write((java ? "src/" : "classes/") + source.first, source.second);
            if (java) {
                javac.push_back(work.file("src/" + source.first));
            }
        }
        return ChildProcess::runTool(javac) &&
               ChildProcess::runTool({jdkHome() + "/bin/jar", "--create", "--file", staging + "/launcher.jar", "-C",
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
    case TestJar::OlderRecorder:
        // The extra constant changes both the source text, and so the cache name, and the bytes of
        // Main.class, but nothing that main does.
        return jarFromSource(mainSource("    static final String BUILD = \"older\";\n" + recorder));
    case TestJar::ExitingRecorder:
        return jarFromSource(mainSource("    public static void main(String[] args) throws Exception {" +
                                        std::string(recorderBody) + "        System.exit(0);\n    }\n"));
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
        // This is still stored as Main.java. javac accepts that because Other is not public; a
        // public class would have to match its file name.
        return jarFromSource("package net.larkspire.launcher;\n\nclass Other {\n"
                             "    public static void main(String[] args) {}\n}\n");
    }
    // Reached only by a value that is none of the enumerators.
    return std::string();
}
