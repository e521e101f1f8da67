#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace halcyon::platform {

// What this host offers for running arm64 VMs with QEMU.
struct QemuInstallation {
    std::filesystem::path executable;           // qemu-system-aarch64, found on PATH
    std::filesystem::path firmwareCode;         // AAVMF_CODE.fd, read-only flash
    std::filesystem::path firmwareVariables;    // AAVMF_VARS.fd, the empty variables image
    std::optional<std::filesystem::path> passt; // the guest's network, found on PATH
    // kelda-vm-keeper, the parent of a run's processes: beside this program, else on PATH.
    std::optional<std::filesystem::path> keeper;

    // The installation on PATH and in the firmware folder ($KELDA_FIRMWARE_DIR, default
    // /usr/share/AAVMF); nothing when the emulator or either firmware file is missing.
    static std::optional<QemuInstallation> find();
    // qemu-system-aarch64 on PATH, whether or not the firmware is there.
    static std::optional<std::filesystem::path> emulator();
    // The firmware files, whether or not they exist.
    static std::filesystem::path firmwareDirectory();
};

// Whether the host can run VMs at all: the emulator and its firmware are installed.
bool virtualizationSupported();

// Whether KVM can run an arm64 guest here (an arm64 host with a usable /dev/kvm).
bool kvmUsable();

// Whether the host has vhost-vsock. Only the device node's existence is looked at.
bool vhostVsockPresent();

// The audio back end: "pa" when QEMU has its PulseAudio module and a sound server answers,
// otherwise "spice" (the sound goes to the display client).
std::string audioBackend();

} // namespace halcyon::platform
