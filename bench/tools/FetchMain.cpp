// larkspire-fetch: one HTTPRequest from URL into FILE, as the download task
// makes it. Prints "status <n> code <n> bytes <n> seconds <s> maxrss_kb <n>";
// exits 0 only for a completed 200.
//   larkspire-fetch URL FILE
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>

#include <sys/resource.h>

#include "http/HTTPRequest.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: larkspire-fetch URL FILE" << std::endl;
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "larkspire-fetch: cannot write " << argv[2] << std::endl;
        return 2;
    }
    HTTPRequest request(argv[1]);
    request.setOutputStream(out);
    uint64_t received = 0;
    request.setOnProgress([&received](uint64_t downloaded, uint64_t) { received = downloaded; });
    const auto start = std::chrono::steady_clock::now();
    request.send();
    out.flush();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const HTTPResponse& response = request.getResponse();
    std::cout << "status " << response.getStatus() << " code " << response.getResponseCode() << " bytes " << received
              << " seconds " << std::fixed << std::setprecision(3) << elapsed.count() << " maxrss_kb "
              << usage.ru_maxrss << std::endl;
    const bool ok = response.getStatus() == HTTPResponse::StatusCompleted && response.getResponseCode() == 200
        && static_cast<bool>(out);
    return ok ? 0 : 1;
}
