// The guest's request line on the bridge.
#include "desktop/bridge/GuestRequest.h"
#include "fuzz/FuzzInput.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    try {
        GuestRequest::guestKey(fuzz::text(data, size));
    } catch (const std::exception&) {
    }
    return 0;
}
