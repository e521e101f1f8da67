#pragma once

namespace halcyon {

// The question asked when the user quits while the VM runs.
class QuitAlert {
public:
    enum class Choice { shutDownAndQuit, forceStopAndQuit, cancel };

    virtual ~QuitAlert() = default;
    // Asks modally: "虚拟机仍在运行", with "关机并退出", "强制停止并退出" and "取消".
    virtual Choice ask() = 0;
    // Closes an open question as cancelled (the host is ending the session: nobody answers).
    virtual void dismiss() = 0;
};

} // namespace halcyon
