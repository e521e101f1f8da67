// The guest's request line on the bridge, as the bridge hands it on: the bytes before the first
// line feed, at most as many as the bridge reads (a longer line is refused unread).
#include "desktop/bridge/GuestRequest.h"
#include "fuzz/FuzzInput.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    // GuestBridge::maximumRequestLength, which the fuzzers' build (no Qt) cannot include.
    constexpr std::size_t maximumRequestLength = 4095;
    std::string_view line = fuzz::text(data, size);
    line = line.substr(0, line.find('\n'));
    if (line.size() > maximumRequestLength)
        return 0;
    try {
        GuestRequest::guestKey(line);
    } catch (const std::exception&) {
    }
    return 0;
}
