#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon::platform {

// What this host offers for running arm64 VMs with QEMU. Found once, by the entry, from the
// environment it was started with, and passed to the machines and the virtualization host:
// nothing below the entry probes the installation or reads the environment.
struct QemuInstallation {
    std::optional<std::filesystem::path> executable; // qemu-system-aarch64, found on PATH
    std::filesystem::path firmwareCode;              // AAVMF_CODE.fd, read-only flash
    std::filesystem::path firmwareVariables;         // AAVMF_VARS.fd, the empty variables image
    std::optional<std::filesystem::path> passt;      // the guest's network, found on PATH
    // kelda-vm-keeper, the parent of a run's processes: beside this program, else on PATH.
    std::optional<std::filesystem::path> keeper;
    // Whether KVM can run an arm64 guest here (an arm64 host with a usable /dev/kvm).
    bool kvm = false;
    // QEMU has its PulseAudio module, and where a sound server would listen: $PULSE_SERVER, or
    // the socket "pulse/native" in $XDG_RUNTIME_DIR.
    bool pulseModule = false;
    std::optional<std::string> pulseServer;
    std::optional<std::filesystem::path> pulseSocket;

    // One variable of the environment; nothing when it is unset. An empty one counts as unset.
    using Environment = std::function<std::optional<std::string>(std::string_view name)>;

    // The installation that environment names: the programs on its PATH, the firmware in
    // $KELDA_FIRMWARE_DIR (default /usr/share/AAVMF), the sound server of $PULSE_SERVER or
    // $XDG_RUNTIME_DIR. Whatever is missing is left out (see complete()).
    static QemuInstallation find(const Environment& environment);

    // Whether VMs can run: the emulator and both firmware files are there.
    bool complete() const;
    // The audio back end for a run starting now: "pa" when QEMU has its PulseAudio module and a
    // sound server answers, otherwise "spice" (the sound goes to the display client). Asked at
    // each start: the sound server may come or go while the application runs.
    std::string audioBackend() const;
};

// Whether the host has vhost-vsock. Only the device node's existence is looked at.
bool vhostVsockPresent();

} // namespace halcyon::platform
