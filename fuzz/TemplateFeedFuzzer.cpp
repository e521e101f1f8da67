// The template feed: the envelope as received, and (first byte odd) the payload behind a checked
// signature, so that the release parser is reached without signing every input.
#include "core/template/TemplateFeed.h"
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
            TemplateFeed::release(input, TemplateFeed::platformIdentifier);
        else
            TemplateFeed::verify(input, TemplateFeed::platformIdentifier, fuzz::publicKey);
    } catch (const std::exception&) {
    }
    return 0;
}
