// The update feed: the signed envelope as received, and (first byte odd) the payload behind a
// checked signature, so that the release parser is reached without signing every input.
#include "core/update/UpdateFeed.h"
#include "fuzz/FuzzInput.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    if (size == 0)
        return 0;
    const std::string_view input = fuzz::text(data + 1, size - 1);
    try {
        if ((data[0] & 1) != 0)
            UpdateFeed::newerRelease(input, UpdateFeed::platformIdentifier, 1);
        else
            UpdateFeed::newer(input, UpdateFeed::platformIdentifier, 1, fuzz::publicKey);
    } catch (const std::exception&) {
    }
    return 0;
}
