// import_bench import SOURCE DEST   imports a template folder (the real importer, real bounds)
//                                   and prints its peak resident memory in KiB
// import_bench digest FILE          the importer's archive digest pass (4 MiB pieces)
#include "core/common/ErrorDescription.h"
#include "core/common/Sha256.h"
#include "core/template/TemplateImporter.h"

#include <iostream>
#include <string>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "import" && argc == 4) {
            halcyon::TemplateImporter::run(argv[2], argv[3]);
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            std::cout << usage.ru_maxrss << '\n';
            return 0;
        }
        if (mode == "digest" && argc == 3) {
            std::cout << halcyon::sha256HexOfFile(argv[2], 4194304) << '\n';
            return 0;
        }
    } catch (...) {
        std::cerr << halcyon::describeError(std::current_exception()) << '\n';
        return 1;
    }
    std::cerr << "usage: import_bench import SOURCE DEST | import_bench digest FILE\n";
    return 2;
}
