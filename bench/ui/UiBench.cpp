// ui_bench [DATA_MIB]
// Shows the real window over a real controller (QEMU, the real importer and download) and
// measures, with a 10 ms timer on the main thread, the longest stall of the event loop while the
// window's buttons drive: a template download from a local HTTPS server, an import of the same
// template folder, and a VM start and forced stop. Also prints the time to the first paint.
#include "StallMeter.h"
#include "desktop/app/Composition.h"
#include "desktop/async/MainThread.h"
#include "desktop/bridge/ServiceSession.h"
#include "desktop/controller/VMController.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/ContentView.h"
#include "desktop/ui/MainWindow.h"
#include "desktop/ui/PrimaryButton.h"
#include "desktop/ui/Sidebar.h"
#include "desktop/ui/SoftButton.h"
#include "desktop/ui/SourceCard.h"
#include "desktop/ui/WelcomeView.h"
#include "platform/HostInfo.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpsServer.h"
#include "support/desktop/Fakes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QThread>

namespace halcyon::bench {
namespace {

namespace fs = std::filesystem;
using test::TemporaryDirectory;

// Returns what the command writes to its standard output, without the line ends at its close, so
// that a printed key can be used as a value. The command goes through the shell, and a non-zero
// exit status throws.
std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    if (::pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// A raw disk of the smallest size a template may have (20 GiB) whose first dataBytes hold
// pseudo-random bytes, the rest zeros, as a fresh system leaves most of its disk.
void makeDisk(const fs::path& path, std::uint64_t dataBytes)
{
    constexpr std::uint64_t bytes = 20ULL << 30;
    std::ofstream out(path, std::ios::binary);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    // 131,072 words of 8 bytes make 1 MiB per write, so the data part is rounded up to whole MiB.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < dataBytes; written += block.size() * 8) {
        // A xorshift generator: the fixed start gives the same bytes on each run, and they hardly
        // compress, so the archive stays about as large as the data. The state must not start at
        // zero, or it would stay zero.
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
    }
    out.close();
    // Extends the file to its full size with zeros that are never written here, so a file system
    // with sparse files stores little more than the data. The stream is closed first so that its
    // buffer has reached the file.
    fs::resize_file(path, bytes);
}

// Packs a template, signs its feed and serves both; points the application at them.
void publishTemplate(test::TestHttpsServer& server, const fs::path& work, std::uint64_t dataBytes,
                     test::ScopedEnvironment& environment)
{
    const std::string tool = KELDA_TEMPLATE_TOOL;
    const fs::path key = work / "feed.key";
    const std::string publicKey = run(tool + " keygen " + key.string());
    makeDisk(work / "disk.raw", dataBytes);
    run(tool + " pack " + (work / "disk.raw").string() + " " + (work / "template").string());
    fs::remove(work / "disk.raw");
    const fs::path archive = work / "template" / "disk.raw.gz";
    std::ifstream manifestFile(work / "template" / "manifest.json");
    const nlohmann::json payload = {
        {"platform", "linux-arm64"},
        {"version", "2026.12.1"},
        {"url", server.url("/templates/disk.raw.gz")},
        {"size", fs::file_size(archive)},
        {"notes", ""},
        {"manifest", nlohmann::json::parse(manifestFile)},
    };
    std::ofstream(work / "payload.json") << payload.dump();
    server.serveFile(
        "/templates/linux-arm64/stable.json",
        run(tool + " sign --key " + key.string() + " " + (work / "payload.json").string()));
    server.serveFile("/templates/disk.raw.gz", test::TestBody::fromFile(archive));
    environment.set("KELDA_TEMPLATE_BASE_URL", server.url("/templates/"));
    environment.set("KELDA_FEED_PUBLIC_KEY", publicKey);
}

// Runs the event loop until done() or the time is up; false on time-out.
template <typename Done> bool waitFor(Done done, int seconds)
{
    return QTest::qWaitFor(done, seconds * 1000);
}

// Times every event the main thread handles, by its own processor time, and keeps the slowest:
// what they are and who takes them says what holds the loop.
class TimingApplication final : public QApplication {
public:
    using QApplication::QApplication;

    // Only the outermost event on the main thread is timed. Events delivered while it is handled,
    // by a nested event loop or a direct send, count toward its time and get no entry of their
    // own.
    bool notify(QObject* receiver, QEvent* event) override
    {
        // Other threads' event loops pass through untimed.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // The depth is touched only after the thread check above, so it needs no lock.
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const qint64 before = threadProcessorNanoseconds();
        // Type and class name are read before delivery because handling can delete the receiver,
        // as a deferred delete does.
        const int type = event->type();
        const QString name = QString::fromLatin1(receiver->metaObject()->className());
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        note(threadProcessorNanoseconds() - before, type, name);
        return handled;
    }

    void printSlowest() const
    {
        std::printf("slowest events on the main thread (processor time):\n");
        for (const auto& [nanoseconds, what] : slowest_)
            std::printf("  %7.1f ms  %s\n", static_cast<double>(nanoseconds) / 1e6,
                        what.toStdString().c_str());
    }

private:
    static qint64 threadProcessorNanoseconds()
    {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    }

    // Keeps the twelve slowest events, longest first. Once the list is full, an event no slower
    // than the last entry returns early, before any text is built, so that the bookkeeping adds
    // little to the main thread's load.
    void note(qint64 nanoseconds, int type, const QString& receiver)
    {
        constexpr std::size_t kept = 12;
        if (slowest_.size() == kept && nanoseconds <= slowest_.back().first)
            return;
        slowest_.emplace_back(nanoseconds,
                              QStringLiteral("event %1 to %2").arg(type).arg(receiver));
        std::sort(slowest_.begin(), slowest_.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        // The list may hold thirteen entries for a moment; after sorting, the shortest is the one
        // at the back.
        if (slowest_.size() > kept)
            slowest_.pop_back();
    }

    int depth_ = 0;
    std::vector<std::pair<qint64, QString>> slowest_;
};

// The stall is wall time and the work processor time; each has its own context because the two
// maxima can come from different ticks.
struct Phase {
    const char* name = "";
    double seconds = 0;
    double stallMs = 0;
    QString stallContext;
    double workMs = 0;
    QString workContext;
    bool ok = false;
};

// Prints two lines, the second with blanks for name and duration so that the columns line up.
void print(const Phase& phase)
{
    std::printf("%-22s %7.2f s   longest stall %7.1f ms%s   (then: %s)\n", phase.name,
                phase.seconds, phase.stallMs, phase.ok ? "" : "   (did not finish)",
                phase.stallContext.toStdString().c_str());
    std::printf("%-22s %9s   longest work  %7.1f ms   (then: %s)\n", "", "", phase.workMs,
                phase.workContext.toStdString().c_str());
}

// A plain black screen: the guest's picture is not what is measured.
QWidget* blackScreen(platform::Machine& /*machine*/, QWidget* parent)
{
    auto* screen = new QWidget(parent);
    screen->setAutoFillBackground(true);
    QPalette black = screen->palette();
    black.setColor(QPalette::Window, Qt::black);
    screen->setPalette(black);
    return screen;
}

// When the watched widget was first painted, on the clock it is given.
class FirstPaint final : public QObject {
public:
    FirstPaint(QWidget& watched, const QElapsedTimer& clock)
        : clock_(clock)
    {
        watched.installEventFilter(this);
    }
    qint64 milliseconds() const { return milliseconds_; }

    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && milliseconds_ < 0)
            milliseconds_ = clock_.elapsed();
        return false;
    }

private:
    const QElapsedTimer& clock_;
    qint64 milliseconds_ = -1;
};

// Does one step through the window and measures the main thread until it is done.
Phase measurePhase(const char* name, StallMeter& meter, VMController& controller,
                   const std::function<void()>& act, const std::function<bool()>& done, int seconds)
{
    Phase phase;
    phase.name = name;
    QElapsedTimer clock;
    clock.start();
    meter.start();
    act();
    phase.ok = waitFor(done, seconds);
    meter.stop();
    phase.seconds = static_cast<double>(clock.elapsed()) / 1000;
    phase.stallMs = meter.longestStallMs();
    phase.stallContext = meter.longestStallContext();
    phase.workMs = meter.longestWorkMs();
    phase.workContext = meter.longestWorkContext();
    print(phase);
    if (controller.error())
        std::cout << "  error: " << controller.error()->toStdString() << '\n';
    return phase;
}

void clickForceStopAndConfirm(MainWindow& window)
{
    window.content().sidebar()->forceStop()->click();
    QMessageBox* box = window.content().forceStopConfirmation();
    for (QAbstractButton* button : box ? box->buttons() : QList<QAbstractButton*>())
        if (button->text() == QStringLiteral("强制停止"))
            button->click();
}

// The download, the import, the VM's start and its forced stop, as a person does them.
std::vector<Phase> driveTheWindow(MainWindow& window, VMController& controller,
                                  test::FakeDialogs& dialogs, const TemporaryDirectory& work)
{
    Sidebar& sidebar = *window.content().sidebar();
    StallMeter meter;
    meter.setDescribe([&] {
        const QStringList lines = controller.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return controller.status() + QStringLiteral(" / ") +
               (lines.isEmpty() ? QString() : lines.back());
    });
    const auto idle = [&] { return !controller.busy() && !controller.downloadProgress(); };
    const auto failed = [&] { return !controller.busy() && controller.error().has_value(); };
    std::vector<Phase> phases;

    dialogs.saveAnswers.emplace_back(work / "downloaded");
    phases.push_back(measurePhase(
        "template download", meter, controller, [&] { sidebar.source()->download()->click(); },
        idle, 600));
    dialogs.openAnswers.emplace_back(work / "template");
    dialogs.saveAnswers.emplace_back(work / "imported");
    phases.push_back(measurePhase(
        "template import", meter, controller, [&] { sidebar.source()->importTemplate()->click(); },
        idle, 600));
    phases.push_back(measurePhase(
        "VM start", meter, controller, [&] { sidebar.start()->click(); },
        [&] { return (controller.active() && !controller.busy()) || failed(); }, 120));
    phases.push_back(measurePhase(
        "VM force stop", meter, controller, [&] { clickForceStopAndConfirm(window); },
        [&] { return !controller.active() && !controller.busy(); }, 60));
    return phases;
}

// The worst of all phases; 0 when every phase finished.
int report(const std::vector<Phase>& phases)
{
    double worst = 0;
    double worstWork = 0;
    bool finished = true;
    for (const Phase& phase : phases) {
        worst = std::max(worst, phase.stallMs);
        worstWork = std::max(worstWork, phase.workMs);
        finished = finished && phase.ok;
    }
    std::printf("longest main-thread stall: %.1f ms; longest main-thread work between two "
                "ticks: %.1f ms (goal: under 16 ms, one frame)\n",
                worst, worstWork);
    return finished ? 0 : 1;
}

int benchmark(std::uint64_t dataMiB)
{
    Brand::applyLightAppearance();
    TemporaryDirectory work;
    test::TestHttpsServer server;
    test::ScopedEnvironment feed;
    std::cout << "preparing a 20 GiB template with " << dataMiB << " MiB of data…" << std::endl;
    publishTemplate(server, work.path(), dataMiB << 20, feed);

    platform::LinuxHostInfo host;
    test::FakePreferences preferences;
    test::FakeDialogs dialogs;
    QElapsedTimer sinceConstruction;
    sinceConstruction.start();
    const auto qemu = Composition::qemuInstallation();
    platform::QemuVirtualizationHost virtualization{qemu};
    // The template feed of the local server, as the entry reads it from the environment, and
    // the server's authority as the CA file.
    Deployment deployment = Composition::deployment(preferences);
    deployment.caFile = test::sharedTestAuthorityFile();
    VMController controller(work / "first",
                            Composition::controllerParts(host, virtualization, qemu, preferences,
                                                         dialogs, deployment, noProxy()));
    ServiceSession serviceSession(ServiceSession::Endpoint{server.url("/"), deployment.caFile},
                                  ProxyLookup{});
    Composition::connectServiceSession(serviceSession, controller);
    MainWindow window(controller, host,
                      {.version = QCoreApplication::applicationVersion(),
                       .makeGuestView = blackScreen,
                       .openFolder = [](const std::filesystem::path& /*folder*/) { return true; }});
    FirstPaint firstPaint(*window.content().welcome(), sinceConstruction);
    window.show();
    waitFor([&] { return firstPaint.milliseconds() >= 0; }, 10);
    std::printf("first paint            %7lld ms after the window was made\n",
                static_cast<long long>(firstPaint.milliseconds()));
    return report(driveTheWindow(window, controller, dialogs, work));
}

} // namespace
} // namespace halcyon::bench

int main(int argc, char** argv)
{
    halcyon::test::isolateUserFolders();
    halcyon::test::findBuiltTools();             // the VM keeper beside the build's other programs
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // NOLINT(concurrency-mt-unsafe): no threads yet
    const std::uint64_t dataMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    halcyon::bench::TimingApplication application(argc, argv);
    const halcyon::MainThreadInbox inbox;
    try {
        const int status = halcyon::bench::benchmark(dataMiB);
        application.printSlowest();
        return status;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
