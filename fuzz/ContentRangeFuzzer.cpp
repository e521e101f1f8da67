// A partial answer's "Content-Range" value.
#include "core/http/ContentRange.h"
#include "fuzz/FuzzInput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    const auto text = fuzz::text(data, size);
    if (const auto first = contentRangeStart(text); first && *first < 0)
        std::abort();
    // A range it accepts is one a file can hold: never negative, never past its own end, and
    // starting where contentRangeStart says.
    if (const auto range = parseContentRange(text)) {
        if (range->first < 0 || range->last < range->first ||
            (range->completeLength && range->last >= *range->completeLength) ||
            contentRangeStart(text) != range->first)
            std::abort();
    }
    return 0;
}
