// The template feed: the envelope as received, and (first byte odd) a payload signed here so
// that the release parser behind the signature is reached too.
#include "core/template/TemplateFeed.h"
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
    const std::string feed = (data[0] & 1) != 0 ? key.envelope(input) : std::string(input);
    try {
        TemplateFeed::verify(feed, UpdateFeed::platformIdentifier, key.publicKey);
    } catch (const std::exception&) {
    }
    return 0;
}
