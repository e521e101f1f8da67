#include "support/FakeEmulator.h"

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace halcyon::test {
namespace {

// Plays QEMU's monitor: greets, answers every command by id, ends on "quit" like QEMU does.
// Written in Python, which the system has, so it needs nothing built.
constexpr const char* monitorProgram = R"(
import json, os, socket, sys
folder = os.path.dirname(os.path.abspath(__file__))
arguments = sys.argv[1:]
with open(os.path.join(folder, "launches"), "a") as log:
    log.write(" ".join(arguments) + "\n")
with open(os.path.join(folder, "launches")) as log:
    launch = len(log.readlines())
for argument in arguments:
    if argument.startswith("vhost-vsock-pci,") and launch <= CID_TAKEN_LAUNCHES:
        sys.stderr.write("qemu-system-aarch64: -device " + argument +
                         ": vhost-vsock: unable to set guest cid: Address already in use\n")
        sys.exit(1)
path = next(a.split("path=", 1)[1] for a in arguments if a.startswith("socket,id=monitor,"))
monitor = socket.socket(socket.AF_UNIX)
monitor.connect(path)
def send(message):
    monitor.sendall((json.dumps(message) + "\n").encode())
send({"QMP": {"version": {}, "capabilities": []}})
for line in monitor.makefile("rb"):
    command = json.loads(line)
    name, id = command.get("execute"), command.get("id")
    if name == "system_powerdown" and not ANSWERS_POWERDOWN:
        continue
    send({"return": {}, "id": id})
    if name == "quit":
        send({"event": "SHUTDOWN", "data": {"guest": False, "reason": "host-qmp-quit"}})
        sys.exit(0)
)";

} // namespace

FakeEmulator::FakeEmulator(const std::string& shellScript)
{
    install("#!/bin/sh\n" + shellScript);
}

FakeEmulator::FakeEmulator(Monitor behaviour)
{
    install(std::string("#!/usr/bin/python3\n") +
            "CID_TAKEN_LAUNCHES = " + std::to_string(behaviour.launchesWithCIDTaken) + "\n" +
            "ANSWERS_POWERDOWN = " + (behaviour.answersPowerdown ? "True" : "False") + "\n" +
            monitorProgram);
}

std::filesystem::path FakeEmulator::executable() const
{
    return folder_ / "qemu-system-aarch64";
}

void FakeEmulator::install(const std::string& program) const
{
    const std::filesystem::path file = executable();
    writeText(file, program);
    ::chmod(file.c_str(), 0755);
}

FakeEmulator::~FakeEmulator() = default;

std::vector<std::string> FakeEmulator::launches() const
{
    std::vector<std::string> lines;
    std::error_code missing;
    if (!std::filesystem::exists(folder_ / "launches", missing))
        return lines;
    std::istringstream text(readText(folder_ / "launches"));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

} // namespace halcyon::test
