/*
 * Puts an executable script in the place of QEMU, so that code which launches an emulator can be
 * tested without a guest. The script is either shell text from the test or a Python program that
 * connects to the monitor socket named in its arguments and answers commands there. The Python
 * program and the test share one folder: the program appends its launches and the commands it
 * receives to files beside itself, and the test reads them back from there. Both files grow over
 * all launches of the same object, so a restarted emulator adds to the earlier records.
 */
#include "support/FakeEmulator.h"

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace halcyon::test {
namespace {
using nlohmann::json;

// Plays QEMU's monitor as QEMU 7.2 answers it: the greeting, capabilities negotiation first,
// each command of the table answered with what QEMU returns and the events it raises in the
// order QEMU raises them, CommandNotFound for any other command and GenericError for an
// argument the command does not take. Every command received is written to "commands", one
// JSON object a line. Written in Python, which the system has, so it needs nothing built.
constexpr const char* monitorProgram = R"(
import json, os, socket, sys, time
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
def event(name, data=None):
    now = time.time()
    message = {"timestamp": {"seconds": int(now), "microseconds": int(now % 1 * 1e6)},
               "event": name}
    if data is not None:
        message["data"] = data
    send(message)
def reply(command, message):
    if "id" in command:
        message["id"] = command["id"]
    send(message)
def refuse(command, error_class, desc):
    reply(command, {"error": {"class": error_class, "desc": desc}})
negotiated = False
running = False
send({"QMP": {"version": {"qemu": {"micro": 0, "minor": 2, "major": 7}, "package": ""},
              "capabilities": ["oob"]}})
with open(os.path.join(folder, "commands"), "a") as received:
    for line in monitor.makefile("rb"):
        try:
            command = json.loads(line)
        except ValueError:
            refuse({}, "GenericError", "JSON parse error")
            continue
        name = command.get("execute")
        given = command.get("arguments", {})
        received.write(json.dumps({"execute": name, "arguments": sorted(given)}) + "\n")
        received.flush()
        if not negotiated and name != "qmp_capabilities":
            refuse(command, "CommandNotFound",
                   "Expecting capabilities negotiation with 'qmp_capabilities'")
            continue
        if negotiated and name == "qmp_capabilities":
            refuse(command, "CommandNotFound",
                   "Capabilities negotiation is already complete, command ignored")
            continue
        if name not in COMMANDS:
            refuse(command, "CommandNotFound", "The command %s has not been found" % name)
            continue
        unexpected = [argument for argument in given if argument not in COMMANDS[name]]
        if unexpected:
            refuse(command, "GenericError", "Parameter '%s' is unexpected" % unexpected[0])
            continue
        if name == "qmp_capabilities":
            negotiated = True
            reply(command, {"return": {}})
        elif name == "query-status":
            reply(command, {"return": {"status": "running" if running else "prelaunch",
                                       "singlestep": False, "running": running}})
        elif name == "cont":
            running = True
            event("RESUME")
            reply(command, {"return": {}})
        elif name == "system_powerdown":
            if not ANSWERS_POWERDOWN:
                continue
            reply(command, {"return": {}})
            event("POWERDOWN")
            if RESETS_ON_POWERDOWN:
                event("RESET", {"guest": True, "reason": "guest-reset"})
        elif name == "quit":
            reply(command, {"return": {}})
            event("SHUTDOWN", {"guest": False, "reason": "host-qmp-quit"})
            sys.exit(0)
)";

} // namespace

// Maps each command to the argument names it takes. The script refuses what is not listed here,
// but the answers are separate branches in its text: a command added only to this table would pass
// the checks and then get no reply, leaving the caller waiting.
const std::map<std::string, std::vector<std::string>>& FakeEmulator::commands()
{
    static const std::map<std::string, std::vector<std::string>> table{
        {"qmp_capabilities", {"enable"}}, {"query-status", {}}, {"cont", {}},
        {"system_powerdown", {}},         {"quit", {}},
    };
    return table;
}

// The script gets no monitor and no records of its own: launches() and commandsReceived() stay
// empty unless the shell text writes those files.
FakeEmulator::FakeEmulator(const std::string& shellScript)
{
    install("#!/bin/sh\n" + shellScript);
}

FakeEmulator::FakeEmulator(Monitor behaviour)
{
    // Python spells its truth values with a capital, unlike JSON and C++.
    const auto python = [](bool value) { return value ? "True" : "False"; };
    // The settings become Python assignments ahead of the program, which reads them as globals;
    // the interpreter line has to stay first. With launchesWithCIDTaken at 1, the first launch
    // counts as 1, and 1 <= 1 makes it exit with status 1 before it connects; the second counts as
    // 2 and goes on. This applies only to launches that have a vhost-vsock-pci device. The table's
    // JSON, such as {"cont":[],"qmp_capabilities":["enable"]}, is also a valid Python dictionary.
    install(std::string("#!/usr/bin/python3\n") +
            "CID_TAKEN_LAUNCHES = " + std::to_string(behaviour.launchesWithCIDTaken) + "\n" +
            "ANSWERS_POWERDOWN = " + python(behaviour.answersPowerdown) + "\n" +
            "RESETS_ON_POWERDOWN = " + python(behaviour.resetsOnPowerdown) + "\n" +
            "COMMANDS = " + json(commands()).dump() + "\n" + monitorProgram);
}

std::filesystem::path FakeEmulator::executable() const
{
    return folder_ / "qemu-system-aarch64";
}

// The file is written first and made executable after, since a newly written file normally has no
// execute permission and could not be launched.
void FakeEmulator::install(const std::string& program) const
{
    const std::filesystem::path file = executable();
    writeText(file, program);
    ::chmod(file.c_str(), 0755);
}

FakeEmulator::~FakeEmulator() = default;

std::vector<std::string> FakeEmulator::lines(const std::string& name) const
{
    std::vector<std::string> lines;
    // A file that does not exist means that nothing has been recorded yet, which gives an empty
    // list and not an error.
    std::error_code missing;
    if (!std::filesystem::exists(folder_ / name, missing))
        return lines;
    std::istringstream text(readText(folder_ / name));
    // The line end after the last record adds no empty entry, which matters to the JSON parsing in
    // commandsReceived().
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// One entry for each launch of the Python program, including those that end because the CID is
// taken, as the line is written before that check. The arguments are joined by single spaces
// without the program's name, so an argument that itself contains a space cannot be told from two.
std::vector<std::string> FakeEmulator::launches() const
{
    return lines("launches");
}

// Holds refused and unanswered commands too, because the script records each one before it checks
// it. The record is flushed before the reply is sent, so a test that has seen the reply will find
// the command here. Only the sorted names of the arguments are kept, not their values: negotiation
// with "enable" reads {"execute":"qmp_capabilities","arguments":["enable"]}. A line that is not
// valid JSON gets an error reply but no entry.
std::vector<json> FakeEmulator::commandsReceived() const
{
    std::vector<json> received;
    for (const std::string& line : lines("commands"))
        received.push_back(json::parse(line));
    return received;
}

} // namespace halcyon::test
