// Downloads one update archive (1 GB by default) from a loopback HTTPS server the way the update
// controller does (UpdateDownload::fetch: resumable, its digest computed beside the transfer) and
// with `curl -o`, alternately, each in a child process, and prints the peak resident memory, time
// and CPU per GB of each one's best round and the speed ratio of the two measured in this run.
//
//   update_download_bench [--size GB] [--rounds N] [--dir FOLDER]
//
// Exit status 0 when the update download's peak stays under 64 MiB and its speed is at least 0.95
// times curl's.
#include "../TransferOptions.h"
#include "core/http/HttpSessionConfiguration.h"
#include "core/update/UpdateDownload.h"
#include "support/ReadNumber.h"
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

extern char** environ;

namespace {

constexpr double limitMiB = 64;
constexpr double speedGoal = 0.95;

struct Run {
    double seconds = 0;
    double peakMiB = 0;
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
    return {std::chrono::duration<double>(end - start).count(), double(usage.ru_maxrss) / 1024,
            cpu(usage.ru_utime) + cpu(usage.ru_stime),
            WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// The child: one update download, as the controller's worker runs it.
int fetch(const std::string& url, const std::string& file, std::int64_t size,
          const std::string& caFile)
{
    try {
        halcyon::HttpRequest request;
        request.url = url;
        request.timeout = std::chrono::seconds(60);
        const std::string digest = halcyon::UpdateDownload::fetch(
            request, size, file, halcyon::HttpSessionConfiguration::updates().trusting(caFile),
            halcyon::noProxy(), {});
        std::printf("sha256 %s\n", digest.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "update download failed: %s\n", error.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "--fetch") {
        std::int64_t size = 0;
        return halcyon::test::readNumber(argv[4], size) ? fetch(argv[2], argv[3], size, argv[5])
                                                        : 2;
    }

    halcyon::bench::TransferOptions options;
    options.gigabytes = 1;
    options.rounds = 3;
    if (!options.read(argc, argv))
        return 2;
    const double gigabytes = options.gigabytes;
    const int rounds = options.rounds;
    const std::filesystem::path& folder = options.folder;
    const std::uint64_t size = options.bytes();

    halcyon::test::TestHttpsServer server;
    server.serveFile("/update.zip", halcyon::test::TestBody::pattern(size));
    const std::string url = server.url("/update.zip");
    const std::string ca = halcyon::test::sharedTestAuthorityFile().string();
    const auto target = folder / ("update-bench-" + std::to_string(::getpid()) + ".zip");

    Run bestCurl;
    Run bestUpdate;
    const auto keepBest = [](Run& best, const Run& run) {
        if (run.ok && (!best.ok || run.seconds < best.seconds))
            best = run;
    };
    for (int round = 0; round < rounds; ++round) {
        std::filesystem::remove(target);
        keepBest(bestCurl,
                 runChild({"curl", "-sS", "--fail", "--cacert", ca, "-o", target.string(), url}));
        std::filesystem::remove(target);
        Run update =
            runChild({"/proc/self/exe", "--fetch", url, target.string(), std::to_string(size), ca});
        update.ok = update.ok && std::filesystem::file_size(target) == size;
        keepBest(bestUpdate, update);
        std::filesystem::remove(target);
    }
    if (!bestCurl.ok || !bestUpdate.ok) {
        std::fprintf(stderr, "a download failed\n");
        return 1;
    }
    std::printf("archive: %.2f GB over https://127.0.0.1, best of %d round(s)\n", gigabytes,
                rounds);
    const auto print = [gigabytes](const char* name, const Run& run) {
        std::printf("%-16s peak %6.1f MiB  %7.1f MB/s  %6.2f s  CPU %6.3f s/GB\n", name,
                    run.peakMiB, gigabytes * 1000 / run.seconds, run.seconds,
                    run.cpuSeconds / gigabytes);
    };
    print("curl -o", bestCurl);
    print("update download", bestUpdate);
    const double speed = bestCurl.seconds / bestUpdate.seconds;
    std::printf("speed ratio update download/curl: %.2f (goal at least %.2f)\n", speed, speedGoal);
    std::printf("peak memory: %.1f MiB (limit %.0f MiB)\n", bestUpdate.peakMiB, limitMiB);
    return bestUpdate.peakMiB < limitMiB && speed >= speedGoal ? 0 : 3;
}
