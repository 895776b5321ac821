#pragma once

// Java pieces for tests, built once per build directory and shared by every
// test process: a private runtime made with jlink from the installed JDK (with
// lib/jli/libjli.dylib holding its libjvm.so, as the launcher expects), and
// launcher jars compiled with javac and jar (see BuildCache). Failures give an
// empty path; the reason is on standard error.

#include <string>
#include <utility>
#include <vector>

enum class TestJar {
    // net.larkspire.launcher.Main writes its arguments, one a line, to
    // "larkspire-java-args.txt" and user.dir and java.class.path to
    // "larkspire-java-props.txt", both in its working directory.
    Recorder,
    // An older build of the recorder: the same behaviour, other bytes.
    OlderRecorder,
    // The recorder that ends the process by System.exit(0) once it has written.
    ExitingRecorder,
    // The same, and leaves a non-daemon thread that writes
    // "larkspire-java-thread.txt" about 1.5 s after main has returned.
    LingeringThread,
    // Main exists but has no main(String[]).
    NoMainMethod,
    // No net.larkspire.launcher.Main at all.
    NoMainClass,
};

class JavaFixture {
public:
    static std::string jdkHome();
    // The runtime's home directory (absolute).
    static std::string runtimeHome();
    static std::string jar(TestJar kind);
    // Compiles `source` (the text of net/larkspire/launcher/Main.java) into a jar.
    static std::string jarFromSource(const std::string& source);
    // The same for several sources, each its path under the source root
    // ("com/example/Game.java") and its text; each may also be a resource,
    // any file whose name does not end in ".java", put in the jar as it is.
    static std::string jarFromSources(const std::vector<std::pair<std::string, std::string>>& sources);

    static std::string argumentsFile() { return "larkspire-java-args.txt"; }
    static std::string propertiesFile() { return "larkspire-java-props.txt"; }
    static std::string threadFile() { return "larkspire-java-thread.txt"; }
};
