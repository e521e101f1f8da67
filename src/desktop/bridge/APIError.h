#pragma once

#include "core/common/Errors.h"

#include <string>

namespace halcyon {

// The node service refused a request: its HTTP status, its short error code ("http_error" when
// the reply had none) and its message for the user ("获取节点配置失败。" when it had none), which
// is the error's description unchanged.
class APIError final : public DescribedError {
public:
    static constexpr const char* fallbackCode = "http_error";
    static constexpr const char* fallbackMessage = "获取节点配置失败。";

    APIError(long status, std::string code, std::string message)
        : status_(status)
        , code_(std::move(code))
        , message_(std::move(message))
    {}

    long status() const noexcept { return status_; }
    const std::string& code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    std::string description() const override { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    long status_;
    std::string code_;
    std::string message_;
};

} // namespace halcyon
