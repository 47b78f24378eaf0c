/*
 * managed_qorvelCPUtypeCheck: inspects a firmware image file for the Kelmora
 * family of ring-redundant Ethernet switches.
 *
 * The library exports one function. It checks the image's 37-byte trailer,
 * returns the device CPU type the image is built for, and reads the firmware
 * name, the packed version number and the version suffix from the "@(#)Version: "
 * text tag inside the image (decompressing the gzip body where the CPU type
 * calls for it).
 *
 * Usable from C (C11 or later) and C++. Link with
 *   pkg-config --cflags --libs managed_qorvelCPUtypeCheck
 */
#ifndef MANAGED_QORVELCPUTYPECHECK_H
#define MANAGED_QORVELCPUTYPECHECK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

#if defined(MANAGED_QORVEL_BUILDING)
#define MANAGED_QORVEL_API __attribute__((visibility("default")))
#else
#define MANAGED_QORVEL_API
#endif

/* Results other than a CPU type (0 to 255). */
#define MANAGED_QORVEL_BAD_MAGIC (-3)      /* the trailer's magic is not 0xADFACADE */
#define MANAGED_QORVEL_TOO_SHORT (-5)      /* the file is shorter than 1,048,576 bytes */
#define MANAGED_QORVEL_TRAILER_UNREAD (-6) /* the 37 trailer bytes could not be read */
#define MANAGED_QORVEL_OPEN_FAILED (-7)    /* the file could not be opened */
#define MANAGED_QORVEL_OTHER_FAILURE (-99) /* any other failure (for example, no memory) */

/* Room the output texts need, in UTF-16 code units, terminating zero included. */
#define MANAGED_QORVEL_FW_NAME_UNITS 63
#define MANAGED_QORVEL_SUB_VER_UNITS 31

/*
 * Inspects the image file named by fileName (zero-terminated UTF-16; converted
 * to a UTF-8 path, where an unpaired surrogate U+DC80..U+DCFF stands for the raw
 * byte 0x80..0xFF, as Python's "surrogateescape" produces it). Only regular
 * files are accepted; a directory, FIFO or device gives -7.
 *
 * On success the result is the trailer's CPU type (0 to 255) and the outputs
 * are written:
 *   fw_name  the firmware name, at most 62 characters and a zero; the buffer
 *            needs MANAGED_QORVEL_FW_NAME_UNITS code units.
 *   fw_ver   the packed version: the four numbers a.b.c.d as
 *            (a << 24) | (b << 16) | (c << 8) | d.
 *   sub_ver  (may be NULL) the version suffix, at most 30 characters and a
 *            zero; the buffer needs MANAGED_QORVEL_SUB_VER_UNITS code units.
 * Success does not mean a version was found: an image without a usable version
 * tag gives its CPU type with an empty name, version 0 and an empty suffix.
 * fw_name_size is accepted and not used: the buffers must have the room above.
 *
 * On failure the result is one of the negative codes above and no output is
 * written.
 *
 * Files larger than 32 MiB are read in part: the trailer comes from the end of
 * the file, the version tag is searched in the first 32 MiB only.
 *
 * Calls from several threads are safe; they run one at a time.
 */
MANAGED_QORVEL_API int32_t managed_qorvelCPUtypeCheck_test(const char16_t* fileName,
                                                           char16_t* fw_name, uint32_t fw_name_size,
                                                           uint32_t* fw_ver, char16_t* sub_ver);

#ifdef __cplusplus
}
#endif

#endif /* MANAGED_QORVELCPUTYPECHECK_H */
