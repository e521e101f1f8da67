// import_bench import SOURCE DEST   imports a template folder (the real importer, real bounds)
//                                   and prints its peak resident memory in KiB
// import_bench digest FILE          the importer's archive digest pass (4 MiB pieces)
// import_bench timeline SOURCE DISK the importer's decompressing pass alone, from the template's
//                                   archive into the new file DISK, and where each of its
//                                   stages spent its time
#include "core/common/ErrorDescription.h"
#include "core/common/FileSystem.h"
#include "core/common/Sha256.h"
#include "core/template/InflatePipeline.h"
#include "core/template/TemplateImporter.h"
#include "core/template/TemplateManifest.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <system_error>

namespace {

void printStage(const char* name, const halcyon::InflatePipeline::StageTime& time)
{
    std::printf("  %-10s busy %6.2f s  waiting %6.2f s\n", name, time.busySeconds,
                time.waitingSeconds);
}

int timeline(const std::filesystem::path& source, const std::filesystem::path& diskPath)
{
    using namespace halcyon;
    const TemplateManifest manifest =
        TemplateManifest::fromJson(readFile(source / "manifest.json"));
    const UniqueFd archive(::open((source / "disk.raw.gz").c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd disk(::open(diskPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!archive || !disk)
        throw std::system_error(errno, std::generic_category(), "open");
    const InflatePipeline::Outcome outcome =
        InflatePipeline::run(archive.get(), disk.get(), manifest.diskBytes, manifest.archiveSha256);
    const InflatePipeline::Timeline& time = outcome.timeline;
    const bool right = outcome.diskSha256 == manifest.diskSha256 && outcome.streamComplete;
    std::printf("decompressing pass %.2f s, disk digest %s\n", time.totalSeconds,
                right ? "right" : "WRONG");
    std::printf("  %zu inflating threads (their time added up), archive digest %.2f s beside\n",
                time.inflaters, time.archiveDigestSeconds);
    printStage("inflating", time.inflating);
    printStage("digesting", time.digesting);
    printStage("writing", time.writing);
    return right ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "import" && argc == 4) {
            halcyon::TemplateImporter::run(argv[2], argv[3]);
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            std::cout << usage.ru_maxrss << '\n';
            return 0;
        }
        if (mode == "digest" && argc == 3) {
            std::cout << halcyon::sha256HexOfFile(argv[2], 4194304) << '\n';
            return 0;
        }
        if (mode == "timeline" && argc == 4)
            return timeline(argv[2], argv[3]);
    } catch (...) {
        std::cerr << halcyon::describeError(std::current_exception()) << '\n';
        return 1;
    }
    std::cerr << "usage: import_bench import SOURCE DEST | import_bench digest FILE | "
                 "import_bench timeline SOURCE DISK\n";
    return 2;
}
