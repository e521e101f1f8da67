#include "core/common/ErrorDescription.h"

#include "core/common/Errors.h"
#include "core/common/FileSystem.h"

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_map>

namespace halcyon {
namespace {

// Wording follows the system's own Simplified Chinese messages.
const std::unordered_map<int, const char*>& errnoTexts()
{
    static const std::unordered_map<int, const char*> texts = {
        {EPERM, "不允许的操作"},
        {ENOENT, "没有那个文件或目录"},
        {EIO, "输入/输出错误"},
        {EBADF, "错误的文件描述符"},
        {EAGAIN, "资源暂时不可用"},
        {ENOMEM, "无法分配内存"},
        {EACCES, "权限不够"},
        {EBUSY, "设备或资源忙"},
        {EEXIST, "文件已存在"},
        {EXDEV, "无效的跨设备链接"},
        {ENOTDIR, "不是目录"},
        {EISDIR, "是一个目录"},
        {EINVAL, "无效的参数"},
        {EMFILE, "打开的文件过多"},
        {ENFILE, "系统中打开的文件过多"},
        {EFBIG, "文件过大"},
        {ENOSPC, "设备上没有空间"},
        {EROFS, "只读文件系统"},
        {EPIPE, "断开的管道"},
        {ENAMETOOLONG, "文件名过长"},
        {ENOTEMPTY, "目录非空"},
        {ELOOP, "符号连接的层数过多"},
        {EDQUOT, "超出磁盘配额"},
        {ENOTSUP, "不支持的操作"},
        {ETIMEDOUT, "连接超时"},
        {ECONNREFUSED, "拒绝连接"},
        {ECONNRESET, "连接被对方重置"},
        {ENOTCONN, "传输端点尚未连接"},
        {EHOSTUNREACH, "没有到主机的路由"},
        {ENETUNREACH, "网络不可达"},
        {EADDRINUSE, "地址已在使用"},
        {ENOEXEC, "可执行文件格式错误"},
        {ECHILD, "没有子进程"},
        {EINTR, "被中断的系统调用"},
    };
    return texts;
}

std::string fileSystemErrorText(const std::filesystem::filesystem_error& error)
{
    std::string text = "文件操作失败";
    if (!error.path1().empty())
        text += "（" + error.path1().string() + "）";
    return text + "：" + systemErrorText(error.code().value()) + "。";
}

std::string jsonErrorText(const nlohmann::json::exception& error)
{
    if (dynamic_cast<const nlohmann::json::parse_error*>(&error) != nullptr)
        return "未能读取数据，因为它的格式不正确。";
    return "未能读取数据，因为其内容不完整或类型不符。";
}

} // namespace

std::string systemErrorText(int errorNumber)
{
    const auto& texts = errnoTexts();
    if (auto found = texts.find(errorNumber); found != texts.end())
        return found->second;
    return "系统错误（代码 " + std::to_string(errorNumber) + "）";
}

void throwSystemError(int errorNumber, const std::string& operation)
{
    throw std::system_error(errorNumber, std::generic_category(), operation);
}

std::string describeError(const std::exception& error)
{
    if (const auto* described = dynamic_cast<const DescribedError*>(&error))
        return described->description();
    if (const auto* refused = dynamic_cast<const FileRefusedError*>(&error))
        return refused->description();
    if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return fileSystemErrorText(*fs);
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        if (system->code().category() == std::generic_category() ||
            system->code().category() == std::system_category())
            return "操作失败：" + systemErrorText(system->code().value()) + "。";
        return "操作失败：" + system->code().message() + "。";
    }
    if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&error))
        return jsonErrorText(*json);
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return "内存不足，操作无法完成。";
    return std::string("操作无法完成：") + error.what();
}

std::string describeError(const std::exception_ptr& error)
{
    if (!error)
        return "未知错误。";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeError(e);
    } catch (...) {
        return "未知错误。";
    }
}

DomainError::DomainError(std::string domain, long code)
    : domain_(std::move(domain))
    , code_(code)
    , text_(description())
{}

std::string DomainError::description() const
{
    return "操作无法完成。（“" + domain_ + "”错误" + std::to_string(code_) + "。）";
}

} // namespace halcyon
