// Downloads one multi-gigabyte file from a loopback HTTPS server with `kelda-template fetch` and
// with `curl -o`, alternately, and prints throughput and CPU seconds per GB of both.
//
//   download_bench [--size GB] [--rounds N] [--dir FOLDER]
//
// Both clients run as child processes against the same in-process server (its CPU counts for
// neither). Each client's best round is reported, with the ratios of the two measured in this one
// run: the goal is at least 1.1 times curl's speed at no more than 0.7 times its CPU per GB.
#include "../TransferOptions.h"
#include "support/TestHttpsServer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. Passing it on gives the children this process's
// environment, including the PATH that finds curl and env.
extern char** environ;

namespace {

// The defaults describe a child that could not be started.
struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
    bool ok = false;
};

Run runChild(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    const auto cpu = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {std::chrono::duration<double>(end - start).count(),
            cpu(usage.ru_utime) + cpu(usage.ru_stime),
            WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// Units are decimal: 2 GB in 4 s gives 2 * 1000 / 4 = 500 MB/s.
void print(const char* name, const Run& run, double gigabytes)
{
    std::printf("%-22s %8.1f MB/s  %6.2f s  CPU %6.3f s/GB\n", name, gigabytes * 1000 / run.seconds,
                run.seconds, run.cpuSeconds / gigabytes);
}

} // namespace

int main(int argc, char** argv)
{
    halcyon::bench::TransferOptions options;
    options.gigabytes = 2;
    options.rounds = 2;
    if (!options.read(argc, argv))
        return 2;
    const double gigabytes = options.gigabytes;
    const int rounds = options.rounds;
    const std::filesystem::path& folder = options.folder;
    const std::uint64_t size = options.bytes();

    halcyon::test::TestHttpsServer server;
    server.serveFile("/archive", halcyon::test::TestBody::pattern(size));
    const std::string url = server.url("/archive");
    const std::string ca = halcyon::test::sharedTestAuthorityFile().string();
    const auto target = folder / ("download-bench-" + std::to_string(::getpid()));

    Run bestFetch;
    Run bestCurl;
    const auto keepBest = [](Run& best, const Run& run) {
        if (run.ok && (!best.ok || run.seconds < best.seconds))
            best = run;
    };
    std::printf("file: %.2f GB over https://127.0.0.1, %d round(s)\n", gigabytes, rounds);
    for (int round = 0; round < rounds; ++round) {
        std::filesystem::remove(target);
        const Run curl =
            runChild({"curl", "-sS", "--fail", "--cacert", ca, "-o", target.string(), url});
        if (!curl.ok || std::filesystem::file_size(target) != size)
            std::fprintf(stderr, "curl failed\n");
        keepBest(bestCurl, curl);
        std::filesystem::remove(target);
        const Run fetch = runChild({"env", "SSL_CERT_FILE=" + ca, KELDA_TEMPLATE_TOOL, "fetch", url,
                                    target.string(), "--size", std::to_string(size)});
        if (!fetch.ok || std::filesystem::file_size(target) != size)
            std::fprintf(stderr, "kelda-template fetch failed\n");
        keepBest(bestFetch, fetch);
        std::filesystem::remove(target);
    }
    if (!bestCurl.ok || !bestFetch.ok)
        return 1;
    print("curl -o", bestCurl, gigabytes);
    print("kelda-template fetch", bestFetch, gigabytes);
    const double speed = bestCurl.seconds / bestFetch.seconds;
    const double cpu = bestFetch.cpuSeconds / bestCurl.cpuSeconds;
    std::printf("speed ratio fetch/curl: %.2f (goal at least 1.10)\n", speed);
    std::printf("CPU per GB ratio fetch/curl: %.2f (goal at most 0.70)\n", cpu);
    return speed >= 1.1 && cpu <= 0.7 ? 0 : 3;
}
