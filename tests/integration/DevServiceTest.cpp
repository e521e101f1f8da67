// The local development service (tools/kelda-devservice) as the application meets it: its own
// CA, certificate and keys; the signed feeds and the archive with ranges; the node service with
// its faults; the download self-check; and the demo template booting under QEMU (TCG).
#include "core/common/FileSystem.h"
#include "core/template/TemplateFeed.h"
#include "core/template/TemplateManifest.h"
#include "core/update/UpdateFeed.h"
#include "desktop/bridge/APIError.h"
#include "desktop/bridge/FutureFailure.h"
#include "desktop/bridge/ServiceSession.h"
#include "desktop/controller/VMController.h"
#include "platform/HostInfo.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/vm/QemuMachine.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"
#include "support/ChildProcess.h"
#include "support/CommandOutput.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/Fakes.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>

namespace halcyon::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 1024 * 1024 * 1024. The 64-bit type matters: 20 * GiB is 21474836480, which does not fit in 32
// bits.
constexpr std::uint64_t GiB = 1073741824;
constexpr const char* platformName = "linux-arm64"; // the template feed's word
// Taken from UpdateFeed itself, so the tests ask for the path that this build of the application
// uses; the template feed goes by platformName instead.
std::string updatePlatform()
{
    return std::string(UpdateFeed::platformIdentifier);
}

// A valid WireGuard key: 31 zero bytes and a 1.
constexpr const char* guestKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE=";

// The built programs, found beside this test in the build tree.
fs::path builtProgram(const fs::path& relative)
{
    // Three steps up from the executable: /b/tests/integration/t gives /b/tests/integration,
    // /b/tests and then /b. Reading the link keeps this independent of the working directory.
    const fs::path build =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    return build / relative;
}

std::string runCommand(const std::string& command)
{
    return commandOutput(command);
}

// Inside single quotes the shell leaves spaces, $ and & alone. The text itself must not contain a
// single quote, which would end the quoting.
std::string shellQuoted(const std::string& text)
{
    return "'" + text + "'";
}

mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    // Drops the file type and keeps the permission bits: 0100600 becomes 0600. A path that cannot
    // be read gives 0, which matches none of the modes expected below.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// kelda-devservice on a free port of 127.0.0.1; its standard error is its log.
class DevServiceProcess {
public:
    DevServiceProcess(const fs::path& folder, const std::vector<std::string>& options)
        : settingsFile_(folder / "settings")
        , logFile_(folder / "service.log")
    {
        // The file's appearance is the sign that the service is up. One left by an earlier service
        // in the same folder would end the wait before the new one is ready, so it goes first.
        std::error_code ignored;
        fs::remove(settingsFile_, ignored);
        std::vector<std::string> arguments = {
            builtProgram("tools/kelda-devservice/kelda-devservice"), "--settings-file",
            settingsFile_.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        pid_ = startProgram(arguments, "/dev/null", logFile_);
        const auto deadline = Clock::now() + 20s;
        // Ends early when the service has died, so a start that fails does not cost the full 20 s.
        while (!entryExists(settingsFile_) && Clock::now() < deadline && running())
            std::this_thread::sleep_for(50ms);
        // settings_ stays empty then, and started() tells the test.
        if (!entryExists(settingsFile_))
            return;
        // Takes NAME=value lines, each handled at its newline; a last line without one is dropped.
        for (std::string line; const char c : readFile(settingsFile_)) {
            if (c != '\n') {
                line += c;
                continue;
            }
            // Split at the first equals sign, because values may contain more: a key that ends in
            // "=" keeps it.
            const auto equals = line.find('=');
            settings_[line.substr(0, equals)] = line.substr(equals + 1);
            line.clear();
        }
    }

    ~DevServiceProcess()
    {
        // stop() sets pid_ to -1, so a service the test has already stopped is not signalled
        // again.
        if (pid_ > 0)
            stop();
    }

    bool started() const { return settings_.count("KELDA_SERVICE_BASE_URL") == 1; }
    // Unknown names give an empty text rather than an error.
    std::string setting(const std::string& name) const
    {
        const auto found = settings_.find(name);
        return found == settings_.end() ? std::string() : found->second;
    }

    // A shell command's prefix that points the program it runs at the service; this process's
    // own environment stays as it is.
    std::string environmentPrefix() const
    {
        std::string prefix;
        // Gives NAME='value' NAME='value' and so on, each followed by a space, so that the
        // program's own command can be appended directly.
        for (const auto& [name, value] : settings_)
            prefix += name + "=" + shellQuoted(value) + " ";
        return prefix;
    }

    // curl with the service's CA; the response headers and body.
    std::string curl(const std::string& arguments) const
    {
        // "-D -" writes the headers to standard output ahead of the body; a caller that adds "-o
        // /dev/null" gets the headers alone. Without -f, answers such as 404 come back as text to
        // be checked.
        return runCommand("curl -s -D - --cacert " + shellQuoted(setting("SSL_CERT_FILE")) + " " +
                          arguments);
    }

    // SIGTERM; the exit status (-1 for a signal or a hang of more than 10 s).
    int stop()
    {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = Clock::now() + 10s;
        // Polls every 20 ms instead of blocking, so a service that ignores SIGTERM cannot hang the
        // test: after 10 s it is killed and collected.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        pid_ = -1;
        // An exit with code 3 gives 3; an end by a signal gives -1, so it cannot be taken for a
        // clean stop with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string log() const { return readFile(logFile_); }

private:
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    fs::path settingsFile_;
    fs::path logFile_;
    pid_t pid_ = -1;
    std::map<std::string, std::string> settings_;
};

// A 20 GiB sparse disk with a little data, packed into a template folder.
fs::path packSmallTemplate(const fs::path& folder)
{
    const fs::path raw = folder / "disk.img";
    writeText(raw, "a small workspace disk\n");
    // Extends the file from its few bytes to 21474836480. On a file system with sparse files the
    // added part takes no space and reads as zeros.
    fs::resize_file(raw, 20 * GiB);
    fs::path templateFolder = folder / "template";
    const std::string tool = builtProgram("tools/kelda-template/kelda-template").string();
    runCommand(shellQuoted(tool) + " pack " + shellQuoted(raw.string()) + " " +
               shellQuoted(templateFolder.string()) + " >/dev/null");
    // Only the packed form is needed from here on.
    fs::remove(raw);
    return templateFolder;
}

// Either node is set or failure has a text. Failures are flattened into one string so that type,
// status, code and description can be compared in one go.
struct Fetched {
    std::optional<NodeConfiguration> node;
    std::string failure; // "Type status code: description"
};

Fetched fetchNode(ServiceSession& session)
{
    QFuture<NodeConfiguration> future =
        session.fetchNodeConfiguration(QString::fromLatin1(guestKey));
    const auto deadline = Clock::now() + 60s;
    // Runs the event loop while waiting, because the session's network work is delivered as events
    // on this thread; a plain blocking wait here would keep them from arriving.
    while (!future.isFinished() && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    try {
        // Rethrows the failure stored in the future, which the handlers below turn into text.
        future.waitForFinished();
        return {future.result(), {}};
    } catch (...) {
        try {
            // Thrown again so that its real type can be told apart. The specific types come before
            // std::exception, which catches the rest and marks them "other", so an unexpected type
            // shows up in the comparison.
            std::rethrow_exception(unwrapFailure(std::current_exception()));
        } catch (const APIError& e) {
            return {std::nullopt, "APIError " + std::to_string(e.status()) + " " + e.code() + ": " +
                                      e.description()};
        } catch (const SettingsError& e) {
            return {std::nullopt, "SettingsError: " + e.message()};
        } catch (const std::exception& e) {
            return {std::nullopt, std::string("other: ") + e.what()};
        }
    }
}

TEST(DevServiceTest, MakesItsOwnKeysAndServesTheFeedsTheArchiveAndTheNodeService)
{
    const TemporaryDirectory folder;
    // The service reads only the manifest and the archive's size: no need to pack a real disk.
    const fs::path templates = folder / "template";
    fs::create_directories(templates);
    TemplateManifest manifest;
    manifest.format = TemplateManifest::supportedFormat;
    manifest.architecture = TemplateManifest::supportedArchitecture;
    // 64 hexadecimal digits, the length of a SHA-256, but not the digest of the file written
    // below; nothing in this test unpacks or checks the archive.
    manifest.archiveSha256 = std::string(64, 'a');
    manifest.diskSha256 = std::string(64, 'b');
    manifest.diskBytes = 20 * GiB;
    writeText(templates / "manifest.json", manifest.toJson());
    // The 300000 bytes set the numbers for the range checks further down.
    writeText(templates / "disk.raw.gz", std::string(300000, 'z'));
    const fs::path data = folder / "data";
    DevServiceProcess service(folder.path(),
                              {"--data", data.string(), "--templates", templates.string()});
    ASSERT_TRUE(service.started()) << service.log();

    // First start: a private folder with private keys and token.
    EXPECT_EQ(modeOf(data), 0700u);
    for (const char* secret : {"ca-key.pem", "server-key.pem", "feed-key.pem", "token"})
        EXPECT_EQ(modeOf(data / secret), 0600u) << secret;
    // Both are kept for the end of the test, where a second start must come up with the same
    // values.
    const std::string key = service.setting("KELDA_FEED_PUBLIC_KEY");
    const std::string token = readFile(data / "token");

    // Both channels carry the template, signed with the printed key.
    const std::string templateBase = service.setting("KELDA_TEMPLATE_BASE_URL");
    std::string archiveUrl;
    for (const char* channel : {"stable", "test"}) {
        // With -f an HTTP error prints no body, so a missing feed reaches verify() as an empty
        // text instead of an error page.
        const std::string body =
            runCommand("curl -sf --cacert " + shellQuoted(service.setting("SSL_CERT_FILE")) + " " +
                       shellQuoted(templateBase + platformName + "/" + channel + ".json"));
        // Checked with the key the service printed, as the application would do when configured
        // from these settings.
        const TemplateRelease release = TemplateFeed::verify(body, platformName, key);
        // The file ends in a newline that the feed's copy leaves out; apart from that they must
        // agree byte for byte.
        EXPECT_EQ(release.manifestJSON + "\n", readFile(templates / "manifest.json"));
        EXPECT_EQ(release.size,
                  static_cast<std::int64_t>(fs::file_size(templates / "disk.raw.gz")));
        archiveUrl = release.url;
    }
    // The template is arm64 whatever the host: neither the update feed's word nor the old one.
    for (const char* other : {"linux-x86_64", "linux-aarch64", "macos-arm64"})
        EXPECT_THAT(service.curl(shellQuoted(templateBase + other + "/stable.json")),
                    HasSubstr("HTTP/1.1 404"))
            << other;

    // The archive: an open-ended range continues, one at the end is not satisfiable.
    const auto size = fs::file_size(templates / "disk.raw.gz");
    // For 300000 bytes a range from 100 runs to the last index, 299999: the answer says "bytes
    // 100-299999/300000" and a length of 299900. This is how an interrupted download continues.
    const std::string partial =
        service.curl("-o /dev/null -H 'Range: bytes=100-' " + shellQuoted(archiveUrl));
    EXPECT_THAT(partial, HasSubstr("HTTP/1.1 206"));
    EXPECT_THAT(partial, HasSubstr("Content-Range: bytes 100-" + std::to_string(size - 1) + "/" +
                                   std::to_string(size)));
    EXPECT_THAT(partial, HasSubstr("Content-Length: " + std::to_string(size - 100)));
    const std::string beyond = service.curl(
        "-o /dev/null -H 'Range: bytes=" + std::to_string(size) + "-' " + shellQuoted(archiveUrl));
    EXPECT_THAT(beyond, HasSubstr("HTTP/1.1 416"));
    EXPECT_THAT(beyond, HasSubstr("Content-Range: bytes */" + std::to_string(size)));

    // The update feed is valid and offers nothing newer than an installed build.
    const std::string updateFeed = runCommand(
        "curl -sf --cacert " + shellQuoted(service.setting("SSL_CERT_FILE")) + " " +
        shellQuoted(service.setting("KELDA_UPDATE_BASE_URL") + updatePlatform() + "/stable.json"));
    // Build 1 counts as installed; an empty result, not an exception, shows that the feed was
    // accepted and has nothing above it.
    EXPECT_EQ(UpdateFeed::newer(updateFeed, updatePlatform(), 1, key), std::nullopt);

    // The node service, through the application's own client.
    ServiceSession session(
        {service.setting("KELDA_SERVICE_BASE_URL"), service.setting("SSL_CERT_FILE")}, noProxy());
    session.setToken(token);
    const Fetched node = fetchNode(session);
    ASSERT_TRUE(node.node) << node.failure;
    EXPECT_EQ(node.node->name, "本机演示节点");
    // The whole configuration is compared, so the address given to this key must not change from
    // one request to the next.
    EXPECT_EQ(fetchNode(session).node, node.node) << "one key, one tunnel address";

    // Sends the fault's name as the request body and returns the response headers. A fault stays
    // set until the next call, so each fetch that follows meets it.
    const auto setFault = [&](const std::string& name) {
        return service.curl(
            "-o /dev/null -X PUT -H " + shellQuoted("Authorization: Bearer " + token) + " --data " +
            shellQuoted(name) + " " +
            shellQuoted(service.setting("KELDA_SERVICE_BASE_URL") + "/v1/dev/node-fault"));
    };
    EXPECT_THAT(setFault("no-such-fault"), HasSubstr("HTTP/1.1 400"));
    // Fault name and the text fetchNode() must produce. The redirect is to be reported as a 302
    // rather than followed, and "invalid-node" arrives as a normal answer that the client's own
    // check of the settings turns down.
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"refused", "APIError 403 device_not_enabled: 此设备尚未开通网络服务。"},
        {"server-error", "APIError 500 http_error: 获取节点配置失败。"},
        {"bad-gateway", "APIError 502 http_error: 节点暂时不可用，请稍后再试。"},
        {"redirect", "APIError 302 http_error: 获取节点配置失败。"},
        {"invalid-node", "SettingsError: 节点 DNS 必须为有效 IP 地址。"},
    };
    for (const auto& [fault, failure] : faults) {
        EXPECT_THAT(setFault(fault), HasSubstr("HTTP/1.1 200"));
        EXPECT_EQ(fetchNode(session).failure, failure) << fault;
    }
    // Cleared first, so the 401 below comes from the wrong token and not from a fault still set.
    setFault("none");
    session.setToken(std::string("not-the-token"));
    EXPECT_EQ(fetchNode(session).failure, "APIError 401 unauthorized: 访问令牌无效，请重新登录。");

    // A clean stop on SIGTERM; one log line per request, never the token.
    EXPECT_EQ(service.stop(), 0);
    const std::string log = service.log();
    EXPECT_THAT(log, HasSubstr("kelda-devservice: stopped"));
    EXPECT_THAT(log, HasSubstr(" 127.0.0.1 GET /templates/linux-arm64/test.json 200 "));
    EXPECT_THAT(log, HasSubstr(" 416 0 range bytes=" + std::to_string(size) + "-"));
    // The token went out in the header of the node requests and fault settings above, so there was
    // occasion for it to be logged.
    EXPECT_EQ(log.find(token), std::string::npos);

    // A second start keeps the keys and the token.
    DevServiceProcess again(folder.path(), {"--data", data.string()});
    ASSERT_TRUE(again.started()) << again.log();
    EXPECT_EQ(again.setting("KELDA_FEED_PUBLIC_KEY"), key);
    EXPECT_EQ(readFile(data / "token"), token);
    EXPECT_THAT(again.curl(shellQuoted(again.setting("KELDA_TEMPLATE_BASE_URL") + platformName +
                                       "/stable.json")),
                HasSubstr("HTTP/1.1 404"))
        << "no template without a template folder";
}

TEST(DevServiceTest, PublishesAGivenBundleAsANewerUpdate)
{
    const TemporaryDirectory folder;
    const fs::path archive = folder / "KeldaHalcyon-1.2.zip";
    // Not a real archive. The test compares size, digest and bytes and never unpacks it.
    writeText(archive, "PK a bundle archive stands here");
    DevServiceProcess service(folder.path(),
                              {"--data", (folder / "data").string(), "--update-archive",
                               archive.string(), "--update-build", "7", "--update-version", "1.2"});
    ASSERT_TRUE(service.started()) << service.log();
    const std::string certificate = shellQuoted(service.setting("SSL_CERT_FILE"));
    const std::string feed = runCommand(
        "curl -sf --cacert " + certificate + " " +
        shellQuoted(service.setting("KELDA_UPDATE_BASE_URL") + updatePlatform() + "/test.json"));
    const std::string key = service.setting("KELDA_FEED_PUBLIC_KEY");
    // The published build is 7: it is no update for an installed 7, and it is one for an installed
    // 6.
    EXPECT_EQ(UpdateFeed::newer(feed, updatePlatform(), 7, key), std::nullopt);
    const auto release = UpdateFeed::newer(feed, updatePlatform(), 6, key);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "1.2");
    // Worked out here from the file on disk, so the feed has to describe the very archive it
    // offers.
    EXPECT_EQ(release->sha256, UpdateFeed::sha256Hex(archive));
    EXPECT_EQ(release->size, static_cast<std::int64_t>(fs::file_size(archive)));
    // Follows the address from the feed, which shows that the release can be fetched and arrives
    // unchanged.
    EXPECT_EQ(runCommand("curl -sf --cacert " + certificate + " " + shellQuoted(release->url)),
              readFile(archive));
}

// The application's download self-check against the service, with the demo template
// (scripts/build-demo-template, cached) when it can be built here, else a small packed one; the
// downloaded demo workspace then boots under TCG to its shell, with the shared folder mounted
// in the guest.
TEST(DevServiceTest, TheDownloadSelfCheckPassesAndTheDownloadedDemoTemplateBootsToItsShell)
{
    const TemporaryDirectory folder;
    // The script's last output line is taken as the template folder; its error output is
    // discarded, so a failed build shows up as an empty or unusable path.
    const std::string built = runCommand(
        "bash " +
        shellQuoted((fs::path(HALCYON_SOURCE_DIR) / "scripts" / "build-demo-template").string()) +
        " " + shellQuoted(builtProgram("tools/kelda-template/kelda-template").string()) +
        " 2>/dev/null | tail -n1");
    // Cuts the newline at the end of the line. Empty output is handled apart, since there is no
    // last character to cut.
    fs::path templates = built.empty() ? fs::path() : fs::path(built.substr(0, built.size() - 1));
    // A printed path alone is not enough: without a manifest the folder cannot be served, and the
    // small template is used.
    const bool demo = !templates.empty() && entryExists(templates / "manifest.json");
    if (!demo) {
        std::cout << "the demo template could not be built here; a small template stands in\n";
        templates = packSmallTemplate(folder.path());
    }

    DevServiceProcess service(
        folder.path(), {"--data", (folder / "data").string(), "--templates", templates.string()});
    ASSERT_TRUE(service.started()) << service.log();
    // Makes the parent alone; the workspace folder itself is left for the import to create.
    fs::create_directories(folder / "workspaces");
    const fs::path destination = folder / "workspaces" / "demo";
    const auto begin = Clock::now();
    // The prefix applies the service's addresses and CA to this one program. Its error output is
    // merged in, so the reason for a failure appears in the assertion's message.
    const std::string check =
        runCommand(service.environmentPrefix() +
                   shellQuoted(builtProgram("src/desktop/kelda-halcyon").string()) +
                   " --check-template-download " + shellQuoted(destination.string()) + " 2>&1");
    const auto imported = Clock::now();
    ASSERT_THAT(check, HasSubstr("PASS: downloaded, verified and imported")) << check;
    // The small template has no system to start, so the test ends here, after the download has
    // been checked. It is reported as skipped to show that the boot was not tried.
    if (!demo)
        GTEST_SKIP() << "no demo template to boot";

    const fs::path shared = folder / "shared";
    fs::create_directories(shared);
    writeText(shared / "hello.txt", "from the host\n");
    platform::LinuxHostInfo host;
    FakePreferences preferences;
    FakeDialogs dialogs;
    // Set by the factory below when the controller asks for its machine. It does not own the
    // machine, so it may be used only while the controller keeps it.
    platform::QemuMachine* machine = nullptr;
    platform::QemuVirtualizationHost virtualization{
        platform::QemuInstallation::find(test::environmentVariable)};
    VMController controller(
        destination,
        controllerParts(host, virtualization, preferences, dialogs,
                        [&](const platform::MachineConfiguration& configuration)
                            -> std::unique_ptr<platform::Machine> {
                            // Never a vsock device here: this host's vsock is not ours to use.
                            auto made = std::make_unique<platform::QemuMachine>(
                                configuration,
                                platform::QemuInstallation::find(test::environmentVariable),
                                platform::QemuOptions{.vhostVsockPresent = [] { return false; }});
                            machine = made.get();
                            return made;
                        }));
    const auto status = [&] { return controller.status().toStdString(); };
    // Read, changed and written back, so the settings not named here keep their values.
    VMSettings settings = controller.settings();
    settings.cpus = 1;
    settings.memoryGiB = 2;
    settings.sharedFolder = shared.string();
    controller.setSettings(settings);

    const auto starting = Clock::now();
    controller.start();
    // qWaitFor() runs the event loop, which the controller needs in order to change its status.
    // This status speaks of the VM; whether the guest has come up is seen on its console below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "运行中"; }, 120'000))
        << status() << "\n"
        << controller.log().toStdString();
    ASSERT_NE(machine, nullptr);
    const auto console = machine->consoleLog();
    ASSERT_TRUE(console);
    // Reads the whole log anew on each call, and gives an empty text while the file does not exist
    // yet, so it can be polled from the start.
    const auto consoleText = [&] {
        std::error_code ignored;
        return fs::exists(*console, ignored) ? readFile(*console) : std::string();
    };
    // Up to three minutes, as a guest emulated without hardware support boots slowly. The result
    // is kept so that the time is taken before the assertion prints anything.
    const bool up = QTest::qWaitFor(
        [&] { return consoleText().find("halcyon-demo: ready") != std::string::npos; }, 180'000);
    const auto booted = Clock::now();
    ASSERT_TRUE(up) << "the demo guest did not come up:\n" << consoleText();
    // Printed by the guest, so it shows that the folder was mounted inside and not just configured
    // on the host.
    EXPECT_THAT(consoleText(), HasSubstr("halcyon-demo: shared folder at /root/Mac共享"));

    const auto seconds = [](auto duration) {
        // Goes through milliseconds to keep three decimals: 1234 ms prints as 1.234, where whole
        // seconds would give 1.
        return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() / 1000.0;
    };
    std::cout << "download and import: " << seconds(imported - begin)
              << " s; start to the guest's shell: " << seconds(booted - starting) << " s\n";

    // Returns before the guest is down, so the event loop has to run until the status says
    // stopped; the controller and the temporary folder go away only after that wait.
    controller.shutdown();
    EXPECT_TRUE(QTest::qWaitFor([&] { return status() == "已停止"; }, 60'000)) << status() << "\n"
                                                                               << consoleText();
}

} // namespace
} // namespace halcyon::test
