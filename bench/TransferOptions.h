#pragma once

#include "support/ReadNumber.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace halcyon::bench {

// What a transfer benchmark is told on its command line: "--size GB", "--rounds N" and
// "--dir FOLDER", in any order, each optional.
struct TransferOptions {
    double gigabytes = 1;
    int rounds = 1;
    std::filesystem::path folder = std::filesystem::temp_directory_path();

    // The size in whole bytes; read() leaves gigabytes at exactly this many.
    std::uint64_t bytes() const { return static_cast<std::uint64_t>(gigabytes * 1e9); }

    // Reads the options over the defaults already set; false, after saying why on standard
    // error, when a number is not one.
    bool read(int argc, char** argv)
    {
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            bool valid = true;
            if (option == "--size")
                valid = test::readNumber(argv[i + 1], gigabytes);
            else if (option == "--rounds")
                valid = test::readNumber(argv[i + 1], rounds);
            else if (option == "--dir")
                folder = argv[i + 1];
            if (!valid) {
                std::fprintf(stderr, "%s takes a number, not %s\n", argv[i], argv[i + 1]);
                return false;
            }
        }
        gigabytes = double(bytes()) / 1e9;
        return true;
    }
};

} // namespace halcyon::bench
