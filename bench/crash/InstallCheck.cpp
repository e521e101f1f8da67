// What bench/crash/install.sh looks at after each killed install and the next start:
//
//   install_check BUNDLE PUBLIC_KEY
//
// Prints the bundle's build number and exits 0 when BUNDLE is a real folder that matches its
// seal under PUBLIC_KEY; prints "FAIL: " and the reason and exits 1 otherwise.
#include "core/common/ErrorDescription.h"
#include "core/update/BundleInfo.h"
#include "core/update/BundleSeal.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: install_check BUNDLE PUBLIC_KEY\n";
        return 2;
    }
    try {
        halcyon::BundleSeal::verify(argv[1], argv[2]);
        const auto info = halcyon::BundleInfo::read(argv[1]);
        std::cout << (info ? info->currentBuild() : 0) << '\n';
    } catch (...) {
        std::cout << "FAIL: " << halcyon::describeError(std::current_exception()) << '\n';
        return 1;
    }
    return 0;
}
