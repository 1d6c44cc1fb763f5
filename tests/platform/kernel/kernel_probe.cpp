// kernel_probe path              prints its executable path and folder, one per line
// kernel_probe hold NAME DEPTH   takes lock NAME DEPTH times, prints "held C" (C: 1 when it
//                                created the lock), then on the line "release" gives it back
//                                and prints "released"; at end of input it exits holding it
// kernel_probe try NAME MS       waits up to MS for lock NAME; prints "got" (and releases it,
//                                exit code 0) or "timeout" (exit code 1)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "module_path.h"
#include "named_mutex.h"

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "path" && argc == 2) {
        std::cout << GetExecutablePath() << '\n' << GetExecutableFolder() << std::endl;
        return 0;
    }
    if (mode == "hold" && argc == 4) {
        NamedMutex lock(argv[2]);
        const int depth = std::atoi(argv[3]);
        for (int i = 0; i < depth; ++i) {
            if (!lock.Wait(INFINITE)) {
                std::cout << "failed" << std::endl;
                return 2;
            }
        }
        std::cout << "held " << (lock.CreatedNew() ? 1 : 0) << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "release") {
                for (int i = 0; i < depth; ++i)
                    lock.Release();
                std::cout << "released" << std::endl;
                return 0;
            }
        }
        return 0;
    }
    if (mode == "try" && argc == 4) {
        NamedMutex lock(argv[2]);
        if (lock.Wait(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)))) {
            std::cout << "got" << std::endl;
            lock.Release();
            return 0;
        }
        std::cout << "timeout" << std::endl;
        return 1;
    }
    std::fprintf(stderr, "usage: kernel_probe path | hold NAME DEPTH | try NAME MS\n");
    return 64;
}
