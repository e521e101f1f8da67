#pragma once

#include <cstdint>
#include <set>
#include <utility>

namespace halcyon {

// The keys the guest was told are down: released when the view lets go of the keyboard, so
// that no key stays pressed in the guest.
class HeldKeys {
public:
    // Whether the key was up before.
    bool press(std::uint32_t scancode) { return held_.insert(scancode).second; }
    // Whether the key was down before.
    bool release(std::uint32_t scancode) { return held_.erase(scancode) > 0; }
    bool contains(std::uint32_t scancode) const { return held_.contains(scancode); }
    // Every held key, forgotten.
    std::set<std::uint32_t> takeAll() { return std::exchange(held_, {}); }

private:
    std::set<std::uint32_t> held_;
};

} // namespace halcyon
