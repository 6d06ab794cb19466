#pragma once

// Every picture format the program reads and writes, in one table: what finds
// a file of the format, what names it, and what reads and writes it. A new
// format is a reader and writer of its own and an entry here; the folder
// listing, the dialogs' file types, the tool's help and saving by name all
// follow the table.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Bitmap.h"
#include "ByteSink.h"
#include "PictureHeader.h"
#include "PictureOptions.h"

namespace ombrix {

class PictureSource;

enum class PictureFormat { Bmp, Png, Jpeg, Raw, Tiff, Webp, Heif, Fits };

struct PictureFormatEntry {
    PictureFormat format;
    // The format's usual name, as messages and help give it ("JPEG").
    std::string_view name;
    // What the file dialogs call its files ("JPEG Images").
    std::string_view filterName;
    // The extensions of its file names, lower case, the one saving offers first.
    std::span<const std::string_view> extensions;
    // Its place in the save dialog's list of types: the formats results were
    // first saved in come first.
    int savePlace;
    // Whether the first size bytes of a file are the format's signature.
    bool (*hasSignature)(const std::uint8_t* head, std::size_t size);
    // For a format whose signature others share (a DNG file is a TIFF file),
    // whether a file of its signature is of the format, on a deeper look at
    // the file; null where the signature is enough. A format that claims
    // files of another's signature comes before it in the table.
    bool (*claims)(PictureSource& source);
    // What decode would give, from the file's header alone; null for a format
    // whose files are opened row by row instead (BMP).
    PictureHeader (*readHeader)(PictureSource& source);
    // Decodes the picture; recycled, when it has the picture's size and
    // format, lends its storage; request says what else is asked. Throws
    // BitmapError "<name>: <reason>" for anything it does not read.
    Bitmap (*decode)(PictureSource& source, Bitmap recycled, const DecodeRequest& request);
    // Writes the file image of bitmap to sink, with what the format keeps of
    // facts. Throws BitmapError with the reason alone when the format cannot
    // hold the picture. Null for a format the program only reads.
    void (*encode)(const Bitmap& bitmap, const JpegOptions& jpeg, const ResultFacts& facts, const ByteSink& sink);
    // Whether it holds pictures of floating point (RgbFloat, GreyFloat).
    bool keepsFloat;
};

// Every format, in the order the program lists them (BMP first).
std::span<const PictureFormatEntry> PictureFormats();

const PictureFormatEntry& EntryOf(PictureFormat format);

// The format of a file: the first of the table whose signature its first
// bytes hold and that claims it; nothing for a file of no format the program
// reads.
std::optional<PictureFormat> FormatOfSource(PictureSource& source);

// The same of a file image in memory (a file's first bytes tell every format
// but those that look deeper, such as camera raw files in TIFF form).
std::optional<PictureFormat> FormatOfContents(const std::uint8_t* data, std::size_t size);

// The format a file name's extension names, in any letter case; nothing for
// any other name.
std::optional<PictureFormat> FormatOfName(const std::filesystem::path& path);

// The format a result saved under this name is written in: the one its
// extension names, in any letter case, when the program writes it; nothing
// for any other name.
std::optional<PictureFormat> SavingFormatOfName(const std::filesystem::path& path);

// "BMP, PNG, JPEG or TIFF": every format's name, for help texts.
std::string FormatNamesText();

// ".bmp, .png, .jpg, .jpeg, .tif or .tiff": every extension, for help texts.
std::string ExtensionsText();

// The same of the formats the program writes.
std::string SavingExtensionsText();

// Whether a picture of these pixels can be written in format: one of
// floating point only in a format that keeps it.
bool CanHold(PictureFormat format, PixelFormat pixels);

// "TIFF or FITS": the formats that hold pictures of floating point.
std::string FloatFormatNamesText();

}  // namespace ombrix
