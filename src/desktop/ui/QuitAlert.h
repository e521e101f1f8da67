#pragma once

#include <functional>

namespace halcyon {

// The question asked when the user quits while the VM runs.
class QuitAlert {
public:
    enum class Choice { shutDownAndQuit, forceStopAndQuit, cancel };
    using Answer = std::function<void(Choice)>;

    virtual ~QuitAlert() = default;
    // Opens "虚拟机仍在运行", with "关机并退出", "强制停止并退出" and "取消", and returns at once:
    // no event loop of its own runs meanwhile, so whatever asked (a click, an accessibility
    // action) returns too. answered gets the choice once, on the main thread.
    virtual void ask(Answer answered) = 0;
    // Closes an open question as cancelled (the host is ending the session: nobody answers);
    // nothing when none is open.
    virtual void dismiss() = 0;
};

} // namespace halcyon
