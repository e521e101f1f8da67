// The in-process gzip reader, fed through a file in pieces whose size the input chooses.
#include "core/common/FileSystem.h"
#include "core/template/GzipInflater.h"
#include "fuzz/FuzzInput.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    if (size < 2)
        return 0;
    const std::size_t inputBytes = 1 + data[0] % 64;
    const std::size_t outputBytes = 1 + static_cast<std::size_t>(data[1]) * 257;
    const UniqueFd file(::memfd_create("archive", MFD_CLOEXEC));
    if (!file || ::write(file.get(), data + 2, size - 2) != static_cast<ssize_t>(size - 2) ||
        ::lseek(file.get(), 0, SEEK_SET) != 0)
        std::abort();
    GzipInflater inflater(file.get(), inputBytes);
    std::vector<std::uint8_t> out(outputBytes);
    std::size_t total = 0;
    while (inflater.read(out.data(), out.size()) == out.size()) {
        total += out.size();
        if (total > (64u << 20))
            return 0; // a bomb: far more than any input of this size should make here
    }
    if (inflater.failed() == inflater.finished())
        std::abort(); // it must end one way or the other
    return 0;
}
