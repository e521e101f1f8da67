#pragma once

#include <exception>
#include <string>
#include <utility>

namespace halcyon {

// An error that carries its own user-facing description (Simplified Chinese).
class DescribedError : public std::exception {
public:
    virtual std::string description() const = 0;
};

// An error whose fixed message is its description. SettingsError and ServiceError share this
// shape but stay distinct types: callers catch them separately.
class MessageError : public DescribedError {
public:
    explicit MessageError(std::string message)
        : message_(std::move(message))
    {}
    const std::string& message() const noexcept { return message_; }
    std::string description() const override { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Raised by the workspace model, the VM configuration and controller, the importer and the
// resumable download.
class SettingsError final : public MessageError {
public:
    using MessageError::MessageError;
};

// Raised by service-facing code: feeds, the update controller, the guest bridge, the node client.
class ServiceError final : public MessageError {
public:
    using MessageError::MessageError;
};

// An error identified by a domain and a code, with no message of its own.
class DomainError final : public DescribedError {
public:
    DomainError(std::string domain, long code);
    const std::string& domain() const noexcept { return domain_; }
    long code() const noexcept { return code_; }
    std::string description() const override;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string domain_;
    long code_;
    std::string text_;
};

} // namespace halcyon
