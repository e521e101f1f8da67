#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace halcyon::test {

// A network namespace of the test's own ("ip netns"), deleted with everything in it when the
// object goes. created() is false where namespaces cannot be made (no privilege).
class NetworkNamespace {
public:
    NetworkNamespace()
        : name_("halcyon-pm-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))
    {
        created_ = run("ip netns add " + name_ + " 2>/dev/null");
    }
    ~NetworkNamespace()
    {
        if (created_)
            run("ip netns delete " + name_);
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool created() const { return created_; }
    std::string path() const { return "/run/netns/" + name_; }
    // Runs "ip ARGUMENTS" inside the namespace.
    bool ip(const std::string& arguments) const { return run("ip -n " + name_ + " " + arguments); }

private:
    static int& counter()
    {
        static int value = 0;
        return value;
    }
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

    std::string name_;
    bool created_ = false;
};

} // namespace halcyon::test
