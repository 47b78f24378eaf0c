/* The public header compiled as C, and the library called as a C program calls it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "managed_qorvelCPUtypeCheck.h"

static int failures = 0;

/* A failed check is counted and the program goes on, so one run reports every failed check; main
   turns the count into the exit status. The do/while makes the macro a single statement. */
#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

static void to_utf16(const char* s, char16_t* out) {
    /* The assignment is also the loop test, so the terminating zero is copied before the loop
       ends; out needs room for it. The cast keeps bytes above 0x7F from being sign-extended. */
    while ((*out++ = (unsigned char)*s++)) {
    }
}

static int equals(const char16_t* w, const char* s) {
    for (; *s; ++w, ++s)
        if (*w != (unsigned char)*s)
            return 0;
    /* The loop proves only that w starts with s; w must end here too, or "CTESTX" would equal
       "CTEST". */
    return *w == 0;
}

int main(void) {
    char path[256];
    snprintf(path, sizeof path, "/tmp/fwinspect_c_test_%ld.bin", (long)getpid());

    /* 1 MiB of zeros, a Version tag, and the trailer: magic DE CA FA AD at 5, CPU type at 30. */
    static unsigned char image[1048576];
    const char tag[] = "@(#)Version: CTEST v4.5.6.7 beta";
    memcpy(image + 4096, tag, sizeof tag);
    unsigned char* trailer = image + sizeof image - 37;
    const unsigned char magic[4] = {0xDE, 0xCA, 0xFA, 0xAD};
    memcpy(trailer + 5, magic, 4);
    trailer[30] = 177;
    FILE* f = fopen(path, "wb");
    /* Buffered bytes may reach the file only in fclose, so its result counts as part of the write. */
    if (!f || fwrite(image, 1, sizeof image, f) != sizeof image || fclose(f) != 0) {
        perror(path);
        return 1;
    }

    char16_t wpath[256];
    char16_t name[MANAGED_QORVEL_FW_NAME_UNITS];
    char16_t suffix[MANAGED_QORVEL_SUB_VER_UNITS];
    uint32_t version = 0;
    to_utf16(path, wpath);
    CHECK(managed_qorvelCPUtypeCheck_test(wpath, name, MANAGED_QORVEL_FW_NAME_UNITS, &version,
                                          suffix) == 177);
    CHECK(equals(name, "CTEST"));
    CHECK(version == 0x04050607u);
    CHECK(equals(suffix, "beta"));

    to_utf16("/nonexistent/image.bin", wpath);
    /* The name size of 0 and the null suffix go with a path that cannot be opened, and the open
       failure is the expected answer. */
    CHECK(managed_qorvelCPUtypeCheck_test(wpath, name, 0, &version, NULL) ==
          MANAGED_QORVEL_OPEN_FAILED);

    unlink(path);
    return failures == 0 ? 0 : 1;
}
