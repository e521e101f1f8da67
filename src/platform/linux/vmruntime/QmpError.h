#pragma once

#include "core/common/Errors.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace halcyon::platform {

// A command the emulator refused: QMP's error class, by which callers tell one refusal from
// another, and the emulator's own description of it.
class QmpError final : public MessageError {
public:
    // The classes QEMU sends; any other name is `other`, its name kept in className().
    enum class Class {
        genericError,
        commandNotFound,
        deviceNotActive,
        deviceNotFound,
        kvmMissingCap,
        other
    };

    QmpError(std::string className, std::string desc)
        : MessageError(desc.empty() ? "虚拟机拒绝了命令" : "虚拟机拒绝了命令：" + desc)
        , className_(std::move(className))
        , desc_(std::move(desc))
        , class_(classNamed(className_))
    {}

    Class errorClass() const noexcept { return class_; }
    const std::string& className() const noexcept { return className_; }
    const std::string& desc() const noexcept { return desc_; }

    static Class classNamed(std::string_view name) noexcept
    {
        static constexpr std::array<std::pair<std::string_view, Class>, 5> names{{
            {"GenericError", Class::genericError},
            {"CommandNotFound", Class::commandNotFound},
            {"DeviceNotActive", Class::deviceNotActive},
            {"DeviceNotFound", Class::deviceNotFound},
            {"KVMMissingCap", Class::kvmMissingCap},
        }};
        for (const auto& [text, value] : names)
            if (text == name)
                return value;
        return Class::other;
    }

private:
    std::string className_;
    std::string desc_;
    Class class_;
};

} // namespace halcyon::platform
