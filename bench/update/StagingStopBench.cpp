// How long a quit waits for staging: unpacks and seal-checks an update archive (a sealed bundle
// of random data, 512 MiB by default) the way the update controller stages it, requests a stop
// at spread-out moments of that work, and prints for each how long the stage took to end after
// the request and whether anything of the staged folder was left.
//
//   staging_stop_bench [--mib MIB] [--dir FOLDER]
//
// Exit status 0 when every stop ended staging within 1 s and left no folder.
#include "core/common/Base64.h"
#include "core/common/CancellationError.h"
#include "core/common/Ed25519.h"
#include "core/common/Sha256.h"
#include "core/update/BundleSeal.h"
#include "core/update/UpdateArchive.h"
#include "core/update/UpdateFeed.h"
#include "core/update/UpdatePackage.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace halcyon;
using Clock = std::chrono::steady_clock;

void writeRandomFile(const fs::path& path, std::size_t bytes, std::mt19937_64& random)
{
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < bytes; written += block.size() * 8) {
        for (auto& word : block)
            word = random();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
    }
}

// A signed update of mib MiB in work: its archive, release and the key it is sealed with.
struct SignedUpdate {
    fs::path zip;
    UpdateRelease release;
    std::string publicKey;
};

SignedUpdate makeUpdate(const fs::path& work, std::size_t mib)
{
    const auto keys = ed25519::generate();
    const fs::path bundle = work / "source" / "岚桥澄明AI.app";
    fs::create_directories(bundle / "Contents/Resources");
    std::ofstream(bundle / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.kelda.halcyon</string>"
           "<key>CFBundleVersion</key><string>11</string></dict></plist>\n";
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i < mib / 16; ++i)
        writeRandomFile(bundle / "Contents/Resources" / ("data-" + std::to_string(i)), 16 << 20,
                        random);
    BundleSeal::write(bundle, keys.privateKey);
    SignedUpdate update{work / "11.zip", {}, encodeBase64Url(keys.publicKey)};
    UpdateArchive::create(bundle, update.zip);
    update.release.platform = std::string(UpdateFeed::platformIdentifier);
    update.release.version = "1.11";
    update.release.build = 11;
    update.release.size = static_cast<std::int64_t>(fs::file_size(update.zip));
    return update;
}

void stageOnce(const SignedUpdate& update, const fs::path& work, const fs::path& folder,
               const std::stop_token& stop)
{
    fs::copy_file(update.zip, work / "copy.zip", fs::copy_options::overwrite_existing);
    UpdatePackage::stage(work / "copy.zip", folder, update.release, "com.kelda.halcyon",
                         update.publicKey, stop);
}

// Stops a staging at each tenth of its uninterrupted time; whether every stop ended it within a
// second and left no folder.
bool stopAtEachTenth(const SignedUpdate& update, const fs::path& work, double whole)
{
    std::printf("%-18s %-22s %s\n", "stop after (s)", "ended after stop (ms)", "folder left");
    bool ok = true;
    for (int step = 1; step <= 9; ++step) {
        const double at = whole * step / 10;
        const fs::path folder = work / ("stopped-" + std::to_string(step));
        std::stop_source stop;
        bool stopped = false;
        auto staging = std::async(std::launch::async, [&] {
            try {
                stageOnce(update, work, folder, stop.get_token());
            } catch (const CancellationError&) {
                stopped = true;
            }
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(at));
        const Clock::time_point requested = Clock::now();
        stop.request_stop();
        staging.get();
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - requested).count();
        if (!stopped) { // staging was quicker this time: nothing to measure
            std::printf("%-18.2f %-22s %s\n", at, "(finished first)", "-");
            fs::remove_all(folder);
            continue;
        }
        const bool left = fs::exists(folder);
        ok = ok && ms < 1000 && !left;
        std::printf("%-18.2f %-22.1f %s\n", at, ms, left ? "yes" : "no");
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t mib = 512;
    fs::path dir = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::stoul(argv[i + 1]);
        else if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
    }
    const fs::path work = dir / ("staging-stop-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const SignedUpdate update = makeUpdate(work, mib);

    stageOnce(update, work, work / "whole", {}); // once to warm the caches
    fs::remove_all(work / "whole");
    const Clock::time_point start = Clock::now();
    stageOnce(update, work, work / "whole", {});
    const double whole = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove_all(work / "whole");
    std::printf("staging %zu MiB takes %.2f s uninterrupted\n", mib, whole);

    const bool ok = stopAtEachTenth(update, work, whole);
    fs::remove_all(work);
    return ok ? 0 : 1;
}
