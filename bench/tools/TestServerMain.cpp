// larkspire-test-server: the loopback test server as a program, for comparison
// scripts. Serves "/big" (a generated body of --size bytes, never held in
// memory), "/stall" (never answers) and "/small"; prints its base URL on the
// first line of standard output, then runs until SIGINT or SIGTERM.
//   larkspire-test-server [--size BYTES] [--https]
// With --https the second line is the CA file to put in SSL_CERT_FILE.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "support/TestHttpServer.h"

int main(int argc, char** argv)
{
    unsigned long long size = 200ULL * 1000 * 1000;
    TestHttpServer::Scheme scheme = TestHttpServer::Scheme::Http;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--size" && i + 1 < argc) {
            size = std::strtoull(argv[++i], nullptr, 10);
        } else if (argument == "--https") {
            scheme = TestHttpServer::Scheme::Https;
        } else {
            std::cerr << "usage: larkspire-test-server [--size BYTES] [--https]" << std::endl;
            return 2;
        }
    }
    // Blocked before any thread starts, so only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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
