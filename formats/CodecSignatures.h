#pragma once

// What tells a file of the formats whose codecs are modules of their own
// (CodecModules.h) — HEIF, FITS and camera RAW — without loading them: the
// program looks at every file's first bytes, and loading a codec's libraries
// costs more than most runs take.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrix {

class PictureSource;

// Whether the first size bytes of a file are a HEIF file's: an ISO media
// file's first box, "ftyp", naming as its major brand one of a HEIF image or
// sequence of any codec (HEIC, AVIF among them) but the generic "mif1".
bool HasHeifSignature(const std::uint8_t* head, std::size_t size);

// Whether the first size bytes of a file are a FITS file's ("SIMPLE  = ").
bool HasFitsSignature(const std::uint8_t* head, std::size_t size);

// Whether the first size bytes of a file may be a camera raw file's: the
// signatures of the raw formats of their own, and TIFF's, which most raw
// formats (DNG among them) share; RawClaimOf then decides.
bool HasRawSignature(const std::uint8_t* head, std::size_t size);

// An entry of a TIFF file's first directory: its tag, and the first 16 bits
// of its value field (a SHORT value the entry holds itself), in the file's
// byte order.
struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t shortValue;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t longValue;  // the value, or where the values lie when they take more than 4 bytes
};

// The first `most` entries of a TIFF file's first directory, fewer when the
// file ends sooner; none when it ends before the directory.
std::vector<TiffEntry> FirstDirectoryEntries(PictureSource& source, int most);

// How far a file's own bytes tell that it is a camera raw file: a file of a
// raw signature of its own is, and a TIFF file whose first directory says it
// is a DNG file; one whose first directory names a camera maker is one only
// when LibRaw opens it (OpensAsRaw in RawFile.h); any other is not.
enum class RawClaim { Raw, NotRaw, IfLibRawOpensIt };
RawClaim RawClaimOf(PictureSource& source);

}  // namespace ombrix
