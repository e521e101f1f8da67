// The update feed and its signed envelope: the envelope as received, and (first byte odd) a
// payload signed here so that the release parser behind the signature is reached too.
#include "core/update/SignedEnvelope.h"
#include "core/update/UpdateFeed.h"
#include "fuzz/FuzzInput.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    static const fuzz::FeedKey key;
    if (size == 0)
        return 0;
    const std::string_view input = fuzz::text(data + 1, size - 1);
    if ((data[0] & 1) == 0)
        SignedEnvelope::open(input, key.publicKey);
    const std::string feed = (data[0] & 1) != 0 ? key.envelope(input) : std::string(input);
    try {
        UpdateFeed::newer(feed, UpdateFeed::platformIdentifier, 1, key.publicKey);
    } catch (const std::exception&) {
    }
    return 0;
}
