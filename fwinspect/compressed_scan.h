// Images for every CPU type but 176 and 177: a gzip-compressed body whose
// decompressed bytes hold the tags; version text
// "NAME build A.B.C.D SUFFIX by WHO (standalone)".
#pragma once

#include <cstddef>
#include <cstdint>

#include "version_record.h"

namespace kelmora::fwinspect {

// Sizes of the decompression: input pieces and output space of 512 KiB, and a
// 256-byte carry area in front of the output that holds the end of the
// previous output, so that a tag cut by an output boundary is still found.
constexpr size_t kPieceSize = 0x80000;
constexpr size_t kCarrySize = 256;

// Reads the version from behind "build " (each '.' there becomes a blank, also
// in the name) and takes the name as the text up to " (standalone)". A suffix
// word that begins with "by" is the builder's name, not a suffix. Returns
// false when "build " or one of the four numbers is missing (record cleared)
// or when " (standalone)" is missing (name empty, version kept).
bool ParseBuildVersionText(const char* versionText, NameText& name, VersionRecord& record);

// Clears the outputs and inflates the gzip stream at body (RFC 1952; decoding
// ends with the stream, so bytes behind it are never decoded) until an output
// span yields a Version tag, the stream ends, the input is used up or the data
// turns out not to be gzip. The last Version tag of the first span holding one
// is parsed with ParseBuildVersionText. Only the part of the body up to that
// span is decompressed.
bool ScanCompressedImage(const uint8_t* body, size_t length, NameText& name, VersionRecord& record);

}  // namespace kelmora::fwinspect
