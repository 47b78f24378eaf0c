/* Calls the library once on one image, as an application's first call does:
 * the process start, the library load and the call are what the benchmark
 * times. Exit status 0 when the call succeeded. */
#include <stdio.h>

#include "managed_qorvelCPUtypeCheck.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    char16_t path[4096];
    size_t i = 0;
    for (; argv[1][i] && i + 1 < sizeof path / sizeof path[0]; ++i)
        path[i] = (unsigned char)argv[1][i];
    path[i] = 0;
    char16_t name[MANAGED_QORVEL_FW_NAME_UNITS];
    char16_t suffix[MANAGED_QORVEL_SUB_VER_UNITS];
    uint32_t version;
    int32_t r =
        managed_qorvelCPUtypeCheck_test(path, name, MANAGED_QORVEL_FW_NAME_UNITS, &version, suffix);
    printf("%d %08x\n", (int)r, (unsigned)version);
    return r < 0;
}
