// How fast the demo template boots under this host's emulator, and how fast it then works: the
// template imported into a workspace, started by the controller at 1, 2, 4 and 8 processors and
// at what this host recommends (always with the recommended memory), timed from the start to
// the guest's "halcyon-demo: ready" (its shell is up), then a small workload in the guest
// (bench/boot/workload.sh: md5 of 200 MiB on every processor at once, 200 process starts,
// 256 MiB of disk writes).
//   boot_bench [REPEATS [CPUS...]]  the best of REPEATS boots per row (default 1); only the
//                                   rows of the given processor counts
//   BOOT_BENCH_OPTIONS=...    the guest kernel's command line instead of the template's
//   BOOT_BENCH_CONSOLE=DIR    keeps each run's serial console log in DIR
#include "core/common/FileSystem.h"
#include "core/template/TemplateImporter.h"
#include "core/workspace/VMSettings.h"
#include "desktop/async/MainThread.h"
#include "desktop/controller/VMController.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/vm/QemuMachine.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"
#include "support/CommandOutput.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/Fakes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTest>

namespace {
namespace fs = std::filesystem;
using namespace halcyon;
using Clock = std::chrono::steady_clock;

// Appended to the image path after "@@", which is how mtools is told that the file system starts
// this many bytes (1 MiB) into the image file.
constexpr std::uint64_t espOffset = 1048576; // the demo disk's one partition
// In mtools paths a leading "::" means the image named by -i, so this is a path inside the disk
// image, not on the host.
const char* const loaderEntry = "::/loader/entries/demo.conf";

// Makes text one literal word for the shell. Inside single quotes only the quote itself is
// special, so each one closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The loader entry's "options" line, on the workspace's copy of the disk, replaced by options
// (when given) and given the workload word.
bool setKernelOptions(const fs::path& disk, const std::optional<std::string>& options)
{
    const std::string image = quoted(disk.string() + "@@" + std::to_string(espOffset));
    // MTOOLS_SKIP_CHECK=1 stops mtools from refusing the image over its geometry checks; mtype
    // then prints the entry to standard output.
    const test::CommandResult entry =
        test::runShellCommand("MTOOLS_SKIP_CHECK=1 mtype -i " + image + " " + loaderEntry);
    if (entry.exitCode != 0)
        return false;
    std::string text;
    std::string line;
    for (std::size_t at = 0; at < entry.output.size();) {
        // Without a final newline find() gives npos, which min() turns into the end of the text;
        // at then lands past the end and the loop stops after that last piece.
        const std::size_t end = std::min(entry.output.find('\n', at), entry.output.size());
        line = entry.output.substr(at, end - at);
        at = end + 1;
        if (line.rfind("options ", 0) == 0) {
            // The 8 is the length of "options ". With nothing given, "options quiet" becomes
            // "options quiet halcyon-demo.workload=workload.sh". The word names the file that
            // main() copies into the shared folder, so the two names must stay the same.
            line = "options " + options.value_or(line.substr(8)) +
                   " halcyon-demo.workload=workload.sh";
            std::cout << "kernel command line: " << line.substr(8) << '\n';
        }
        text += line + '\n';
    }
    const fs::path file = disk.parent_path() / "demo.conf";
    writeFile(file, text);
    // -o overwrites the existing entry without asking; a prompt would have nobody to answer it.
    const bool written = test::runShellCommand("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + image + " " +
                                               quoted(file.string()) + " " + loaderEntry)
                             .exitCode == 0;
    // Removed whether or not the copy succeeded, so that the temporary file does not stay in the
    // workspace beside the disk.
    fs::remove(file);
    return written;
}

struct Row {
    std::int64_t cpus = 0;
    std::int64_t memoryGiB = 0;
    bool recommended = false;
};

// One boot's results, or the best of several. prompt is in seconds from the start of the VM and
// stays -1 until the guest's ready line has been seen.
struct Figures {
    double prompt = -1;
    std::map<std::string, double> workload; // name -> seconds, as the guest printed them
};

// "halcyon-bench: NAME SECONDS" lines of the console.
std::map<std::string, double> workloadFigures(const std::string& console)
{
    std::map<std::string, double> figures;
    const std::string prefix = "halcyon-bench: ";
    for (std::size_t at = console.find(prefix); at != std::string::npos;
         at = console.find(prefix, at + 1)) {
        const std::size_t end = console.find('\n', at);
        // On a last line without a newline, end is npos and the length comes out huge; substr()
        // cuts it to what is left of the text.
        const std::string line = console.substr(at + prefix.size(), end - at - prefix.size());
        const std::size_t space = line.find(' ');
        // The closing "halcyon-bench: done" has no space after its name and so adds no figure. For
        // "compute 12.5" the name is "compute", and strtod() reads 12.5 and stops at whatever
        // follows the number, such as a carriage return.
        if (space != std::string::npos)
            figures[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
    }
    return figures;
}

// Boots the one workspace again and again through a single controller. Each start has the
// controller call the factory from parts(), which records the new machine so that console() can
// read its log while boot() waits for the guest's marker lines. A boot must have stopped before
// the next begins, which boot() waits for at its end.
class Bench {
public:
    Bench(const fs::path& workspace, std::optional<fs::path> consoleFolder)
        : consoleFolder_(std::move(consoleFolder))
        , virtualization_(platform::QemuInstallation::find(test::environmentVariable))
        , controller_(workspace, parts())
    {}

    std::optional<Figures> boot(const Row& row, const fs::path& share, int run)
    {
        // Starts from the controller's current settings, so that whatever the row does not name,
        // such as the disk, stays as it was.
        VMSettings settings = controller_.settings();
        settings.cpus = row.cpus;
        settings.memoryGiB = row.memoryGiB;
        settings.sharedFolder = share.string();
        controller_.setSettings(settings);
        // Forgets the previous boot's machine. Until the factory sets the new one console() is
        // empty, so an old log's "ready" or "done" cannot end this boot's wait at once.
        machine_ = nullptr;
        const auto begin = Clock::now();
        controller_.start();
        Figures figures;
        std::string stamped; // each line with the host's seconds since the start when first seen
        std::size_t seen = 0;
        const bool ready = QTest::qWaitFor(
            [&] {
                const std::string text = console();
                const double now = std::chrono::duration<double>(Clock::now() - begin).count();
                // Only whole lines are stamped: for "ab\ncd" the first pass takes "ab" and leaves
                // seen at 3, and "cd" waits until its newline arrives. Lines that turn up in the
                // same poll share one stamp.
                for (std::size_t end; (end = text.find('\n', seen)) != std::string::npos;
                     seen = end + 1) {
                    char stamp[32];
                    std::snprintf(stamp, sizeof stamp, "%8.3f ", now);
                    stamped += stamp + text.substr(seen, end + 1 - seen);
                }
                // The check for a negative value keeps the first sighting; the text holds the
                // ready line at every later poll too.
                if (figures.prompt < 0 && text.find("halcyon-demo: ready") != std::string::npos)
                    figures.prompt = now;
                return text.find("halcyon-bench: done") != std::string::npos;
            },
            900'000);
        const std::string log = console();
        // Written before the outcome is looked at, so the console of a boot that timed out is kept
        // as well.
        if (consoleFolder_) {
            writeFile(*consoleFolder_ / ("console-" + std::to_string(row.cpus) + "cpu-" +
                                         std::to_string(run) + ".log"),
                      stamped);
        }
        figures.workload = workloadFigures(log);
        controller_.forceStop();
        // The next boot changes the settings and starts the same controller, so this one has to be
        // neither active nor busy first. A slow stop is reported, but the figures already taken
        // still count.
        if (!QTest::qWaitFor([&] { return !controller_.active() && !controller_.busy(); }, 60'000))
            std::cerr << "the VM did not stop within 60 s of the forced stop\n";
        if (!ready) {
            std::cerr << "the demo guest did not finish its workload at " << row.cpus
                      << " processors\n"
                      << controller_.log().toStdString() << log << '\n';
            return std::nullopt;
        }
        return figures;
    }

private:
    VMController::Dependencies parts()
    {
        return test::controllerParts(
            host_, virtualization_, preferences_, dialogs_,
            [this](const platform::MachineConfiguration& configuration)
                -> std::unique_ptr<platform::Machine> {
                auto machine = std::make_unique<platform::QemuMachine>(
                    configuration, platform::QemuInstallation::find(test::environmentVariable),
                    platform::QemuOptions{.vhostVsockPresent = [] { return false; }});
                // Ownership goes to the caller; this plain pointer is kept only for reading the
                // console log, and boot() clears it before each start.
                machine_ = machine.get();
                return machine;
            });
    }

    // The whole serial log so far, or an empty string while there is no machine or no log file
    // yet, so that it can be polled from the moment of the start.
    std::string console() const
    {
        if (machine_ == nullptr)
            return {};
        const auto log = machine_->consoleLog();
        std::error_code ignored;
        // The overload with an error code makes a failed lookup count as "no file yet" instead of
        // throwing out of the wait.
        return log && fs::exists(*log, ignored) ? readFile(*log) : std::string();
    }

    std::optional<fs::path> consoleFolder_;
    platform::LinuxHostInfo host_;
    test::FakePreferences preferences_;
    test::FakeDialogs dialogs_;
    platform::QemuVirtualizationHost virtualization_;
    platform::QemuMachine* machine_ = nullptr;
    // Declared last because its initializer calls parts(), which hands over the members above:
    // they have to be constructed before it and destroyed after it.
    VMController controller_;
};

std::vector<Row> rows(const platform::HostInfo& host)
{
    const std::int64_t hostCPUs = host.logicalProcessors();
    const std::uint64_t hostMemory = host.physicalMemory();
    const VMSettings recommended = VMSettings::recommended(hostCPUs, hostMemory, 20);
    const VMLimits limits = VMLimits::of(hostCPUs, hostMemory);
    std::vector<Row> list;
    for (const std::int64_t cpus : {1, 2, 4, 8}) {
        // The recommended count is left out here and added once below, so it never appears twice.
        // With a limit of 8 and 6 recommended, the rows are 1, 2, 4, 6* and 8.
        if (cpus <= limits.maxCpus && cpus != recommended.cpus)
            list.push_back({cpus, recommended.memoryGiB, false});
    }
    list.push_back({recommended.cpus, recommended.memoryGiB, true});
    std::sort(list.begin(), list.end(), [](const Row& a, const Row& b) { return a.cpus < b.cpus; });
    return list;
}

void print(const Row& row, const Figures& best)
{
    const auto figure = [&](const char* name) {
        const auto it = best.workload.find(name);
        // -1 marks a figure that the guest did not print.
        return it == best.workload.end() ? -1.0 : it->second;
    };
    std::printf("%5lld %6lld GiB%s %9.1f %10.2f %12.2f %7.2f\n", static_cast<long long>(row.cpus),
                static_cast<long long>(row.memoryGiB), row.recommended ? "*" : " ", best.prompt,
                figure("compute"), figure("processes"), figure("disk"));
    // A row can take minutes; flushing shows it at once even when the output goes to a pipe or a
    // file.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    test::isolateUserFolders();
    test::findBuiltTools();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // NOLINT(concurrency-mt-unsafe): no threads yet
    QCoreApplication application(argc, argv);
    const MainThreadInbox inbox;
    // Text that is not a number reads as 0, which max() raises to 1, so at least one boot is made
    // for each row.
    const int repeats =
        argc > 1 ? std::max(1, static_cast<int>(std::strtol(argv[1], nullptr, 10))) : 1;

    const fs::path templates =
        test::lastOutputLine("bash " + quoted(HALCYON_SOURCE_DIR "/scripts/build-demo-template") +
                             " " + quoted(KELDA_TEMPLATE_BINARY));
    if (templates.empty() || !fs::exists(templates / "manifest.json")) {
        std::cerr << "the demo template could not be built\n";
        return 1;
    }
    test::TemporaryDirectory folder;
    const fs::path workspace = folder / "demo";
    const fs::path share = folder / "share";
    fs::create_directories(share);
    fs::copy_file(HALCYON_SOURCE_DIR "/bench/boot/workload.sh", share / "workload.sh");
    TemplateImporter::run(templates, workspace);
    // Done once, on the imported copy, before the first boot; every row then boots with the same
    // command line.
    if (!setKernelOptions(workspace / "disk.raw",
                          test::environmentVariable("BOOT_BENCH_OPTIONS"))) {
        std::cerr << "the demo disk's loader entry could not be changed (mtools)\n";
        return 1;
    }
    std::optional<fs::path> consoleFolder;
    if (const auto kept = test::environmentVariable("BOOT_BENCH_CONSOLE")) {
        consoleFolder = *kept;
        fs::create_directories(*consoleFolder);
    }

    platform::LinuxHostInfo host;
    Bench bench(workspace, consoleFolder);
    std::printf("demo template %s; best of %d; * = this host's recommendation\n",
                templates.parent_path().filename().c_str(), repeats);
    std::printf("vCPUs  memory   prompt s  compute s  200 procs s  disk s\n");
    // min() keeps the start within argv when there are no arguments. For "boot_bench 3 2 8" the
    // list is "2" and "8"; an empty list means every row.
    const std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
    for (const Row& row : rows(host)) {
        if (!only.empty() &&
            std::find(only.begin(), only.end(), std::to_string(row.cpus)) == only.end())
            continue;
        std::optional<Figures> best;
        for (int run = 0; run < repeats; ++run) {
            const std::optional<Figures> figures = bench.boot(row, share, run);
            if (!figures)
                return 1;
            if (!best) {
                best = figures;
                continue;
            }
            // Each figure is minimized on its own, so a row may mix runs: a prompt of 12.1 then
            // 11.8 and a compute of 30.0 then 31.0 print as 11.8 and 30.0.
            best->prompt = std::min(best->prompt, figures->prompt);
            for (const auto& [name, seconds] : figures->workload)
                best->workload[name] = std::min(best->workload[name], seconds);
        }
        print(row, *best);
    }
    // The file's text ends with its own newline, so the format adds none.
    std::printf("load average at the end: %s", readFile("/proc/loadavg").c_str());
    return 0;
}
