#pragma once

// What `release` and `bundle` check before they publish anything: a launcher
// jar that holds its main class, a runtime that can start, and where a
// bundle keeps its runtime. Failures: the checks return false with a one-line
// reason; the lookups return "".

#include <string>
#include <vector>

class ReleaseInputs {
public:
    static const char* defaultMainClass() { return "net.larkspire.launcher.Main"; }

    // A Java class name: dot-separated identifiers, nothing a path could climb with.
    static bool isClassName(const std::string& name);
    // The jar must be a ZIP archive with the class file of `mainClass`.
    static bool checkJar(const std::string& jar, const std::string& mainClass, std::string& error);
    // The runtime must have its class library (lib/modules) and the JVM
    // library the launcher opens (lib/jli/libjli.dylib).
    static bool checkRuntime(const std::string& home, std::string& error);
    // What a runtime's lib/jli/libjli.dylib holds as a link: its lib/server/libjvm.so.
    static const char* jvmLinkText() { return "../server/libjvm.so"; }
    // Whether the regular file at `libjli` (a runtime's lib/jli/libjli.dylib)
    // holds the same bytes as the runtime's lib/server/libjvm.so.
    static bool isCopyOfTheJvm(const std::string& libjli);
    // JAVA_VERSION from the runtime's own "release" file.
    static std::string runtimeVersion(const std::string& home);
    // MODULES from the runtime's release file (jlink writes it), names
    // separated by blanks; "" when there is none.
    static std::string runtimeModules(const std::string& home);
    // The same for the text of a release file.
    static std::string releaseModules(const std::string& releaseText);
    // A small entry of a ZIP archive (an Info.plist, a release file), whole;
    // "" when it is missing, larger than a megabyte or unreadable.
    static std::string archiveEntry(const std::string& archive, const std::string& name);
    // The one runtime home in the bundle's Contents/runtime/jre-x64.
    static std::string bundleRuntime(const std::string& bundle);
    // The main class the bundle's Info.plist names (LKMainClass), else the default.
    static std::string bundleMainClass(const std::string& bundle);
    // The same for a bundle packed as a native package (its Contents/Info.plist).
    static std::string packageMainClass(const std::string& nativePackage);
    // The files of the bundle's class path (LKClassPath of its Info.plist),
    // as paths under `bundle`; none without the key. False when the key is
    // mistyped, an entry is no plain path inside the bundle, or a file is
    // missing: the class path cannot be known.
    static bool bundleClassPath(const std::string& bundle, std::vector<std::string>& paths, std::string& error);
    // The same for a bundle packed as a native package: when its Info.plist
    // names a class path, the package is unpacked into `scratch` (an empty
    // directory) and the paths lie there.
    static bool packageClassPath(const std::string& nativePackage, const std::string& scratch,
                                 std::vector<std::string>& paths, std::string& error);
    // LKPublicKey of the bundle's Info.plist, as it is written; "" when it has none.
    static std::string bundlePublicKeys(const std::string& bundle);
    static std::string packagePublicKeys(const std::string& nativePackage);
};
