// larkspire-test-server: the loopback test server as a program, for comparison
// scripts. Serves "/big" (a generated body of --size bytes, never held in
// memory), "/stall" (never answers) and "/small"; prints its base URL on the
// first line of standard output, then runs until SIGINT or SIGTERM.
//   larkspire-test-server [--size BYTES] [--https]
// With --https the second line is the CA file to put in SSL_CERT_FILE.
// With --root it serves the files below DIR over HTTPS instead (FileServer),
// with the certificate and key given, logging each request to --log FILE or
// else $LARKSPIRE_SERVER_LOG; --no-ranges ignores Range headers.
//   larkspire-test-server --root DIR --cert PEM --key PEM [--log FILE] [--no-ranges]
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "FileServer.h"
#include "support/TestHttpServer.h"

namespace {

sigset_t blockStopSignals()
{
    // Blocked before any thread starts, so only sigwait receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

int serveFiles(FileServer::Options options)
{
    if (options.logFile.empty() && std::getenv("LARKSPIRE_SERVER_LOG") != nullptr) {
        options.logFile = std::getenv("LARKSPIRE_SERVER_LOG");
    }
    const sigset_t stopSignals = blockStopSignals();
    std::signal(SIGPIPE, SIG_IGN);
    FileServer server(options);
    if (!server.ok()) {
        std::cerr << "larkspire-test-server: cannot serve " << options.root << " on 127.0.0.1 (certificate, key or log)"
                  << std::endl;
        return 1;
    }
    std::cout << server.url() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned long long size = 200ULL * 1000 * 1000;
    TestHttpServer::Scheme scheme = TestHttpServer::Scheme::Http;
    FileServer::Options files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool valued = i + 1 < argc;
        if (argument == "--size" && valued) {
            size = std::strtoull(argv[++i], nullptr, 10);
        } else if (argument == "--https") {
            scheme = TestHttpServer::Scheme::Https;
        } else if (argument == "--root" && valued) {
            files.root = argv[++i];
        } else if (argument == "--cert" && valued) {
            files.certificateFile = argv[++i];
        } else if (argument == "--key" && valued) {
            files.keyFile = argv[++i];
        } else if (argument == "--log" && valued) {
            files.logFile = argv[++i];
        } else if (argument == "--no-ranges") {
            files.ranges = false;
        } else {
            std::cerr << "usage: larkspire-test-server [--size BYTES] [--https]\n"
                         "       larkspire-test-server --root DIR --cert PEM --key PEM [--log FILE] [--no-ranges]"
                      << std::endl;
            return 2;
        }
    }
    if (!files.root.empty()) {
        return serveFiles(files);
    }
    const sigset_t stopSignals = blockStopSignals();

    TestHttpServer server(scheme);
    if (!server.ok()) {
        std::cerr << "larkspire-test-server: cannot listen on 127.0.0.1" << std::endl;
        return 1;
    }
    server.route("/big", TestHttpServer::Response::generatedBody(size));
    server.route("/stall", TestHttpServer::Response::stall());
    server.route("/small", TestHttpServer::Response::text(200, "small"));
    std::cout << server.url("") << std::endl;
    if (scheme == TestHttpServer::Scheme::Https) {
        std::cout << server.caFile() << std::endl;
    }
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    return 0;
}
