// A partial answer's "Content-Range" value.
#include "core/http/ContentRange.h"
#include "fuzz/FuzzInput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    // Text that yields no start is an accepted outcome; the run aborts only when a negative start
    // is returned.
    if (const auto first = contentRangeStart(fuzz::text(data, size)); first && *first < 0)
        std::abort();
    return 0;
}
