#include "BmpFile.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DecodeRules.h"
#include "PictureSource.h"
#include "UnclearedBytes.h"

namespace ombrix {
namespace {

// Loading reads a file's pixel rows in pieces of about this size.
constexpr std::size_t kReadPieceBytes = 256 * 1024;

// The headers and colour table of a BMP file, read from its first bytes: the
// rows are read at their offsets, however far into the file they lie.
BmpLayout ReadLayout(const ReadOnlyFile& file) {
    std::uint8_t head[BmpLayout::kHeadBytes];
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), sizeof head));
    file.ReadAt(0, head, size);
    return BmpLayout::Read(head, size, file.Size(), file.Path().string());
}

// A bitmap of the file's size, format and colour table, for ReadRowsInto.
Bitmap AllocatedFor(const ReadOnlyFile& file, const BmpLayout& layout) {
    Bitmap loaded;
    loaded.Reset(layout.Format(), layout.ColorTable());
    try {
        loaded.Allocate(layout.Width(), layout.Height());
    } catch (const BitmapError& error) {
        file.Fail(error.what());
    }
    return loaded;
}

// Rows top ... bottom - 1 of an uncompressed file, read straight into the
// bitmap's rows, a piece of the file at a time.
void ReadRowsInto(const ReadOnlyFile& file, const BmpLayout& layout, Bitmap& loaded, int top, int bottom) {
    const int rowsPerPiece = std::max<int>(1, static_cast<int>(kReadPieceBytes / layout.FileRowBytes()));
    UnclearedBytes piece;
    for (int pieceTop = top; pieceTop < bottom; pieceTop += rowsPerPiece) {
        const int pieceBottom = std::min(bottom, pieceTop + rowsPerPiece);
        const BmpLayout::Span span = layout.RowsSpan(pieceTop, pieceBottom - 1);
        piece.Reserve(span.size);
        file.ReadAt(span.offset, piece.data(), span.size);
        for (int y = pieceTop; y < pieceBottom; ++y)
            layout.DecodeRow(piece.data() + (layout.FileRowOffset(y) - span.offset), loaded.ScanLine(y));
    }
}

Bitmap ReadRows(const ReadOnlyFile& file, const BmpLayout& layout) {
    Bitmap loaded = AllocatedFor(file, layout);
    ReadRowsInto(file, layout, loaded, 0, loaded.Height());
    return loaded;
}

}  // namespace

std::unique_ptr<StreamedBmp> StreamedBmp::Open(const std::filesystem::path& path) {
    return Open(ReadOnlyFile(path));
}

std::unique_ptr<StreamedBmp> StreamedBmp::Open(ReadOnlyFile file) {
    BmpLayout layout = ReadLayout(file);
    if (layout.IsRle())
        return nullptr;
    return std::unique_ptr<StreamedBmp>(new StreamedBmp(std::move(file), std::move(layout)));
}

void StreamedBmp::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t size) const {
    file_.ReadAt(offset, into, size);
}

Bitmap StreamedBmp::Load() const {
    return ReadRows(file_, layout_);
}

Bitmap StreamedBmp::Allocate() const {
    return AllocatedFor(file_, layout_);
}

void StreamedBmp::LoadRows(Bitmap& loaded, int top, int bottom) const {
    ReadRowsInto(file_, layout_, loaded, top, bottom);
}

Bitmap LoadBmpFile(const std::filesystem::path& path) {
    return LoadBmpFile(ReadOnlyFile(path));
}

Bitmap LoadBmpFile(const ReadOnlyFile& file) {
    const BmpLayout layout = ReadLayout(file);
    if (layout.IsRle()) {
        // RLE data can only be decoded as a whole.
        const std::vector<std::uint8_t> data = file.ReadAll();
        return DecodeBmp(data.data(), data.size(), file.Path().string());
    }
    return ReadRows(file, layout);
}

Bitmap DecodeBmpPicture(PictureSource& source, Bitmap, const DecodeRequest& request) {
    if (request.checked)
        decode_rules::Fail(source.Name(), "changed after it was checked");
    Bitmap whole;
    if (const ReadOnlyFile* file = source.File())
        whole = LoadBmpFile(*file);
    else
        whole = DecodeBmp(source.MemoryFrom(0).data(), source.Size(), source.Name());
    if (request.rows.empty())
        return whole;
    Bitmap kept =
        decode_rules::NewBitmap(source.Name(), whole.Width(), decode_rules::KeptHeight(whole.Height(), request),
                                whole.Format(), whole.ColorTable());
    decode_rules::PictureRows rows(kept, whole.Height(), request.rows);
    for (int y = 0; y < whole.Height(); ++y)
        if (std::uint8_t* row = rows.Kept(y))
            std::copy_n(whole.ScanLine(y), whole.Stride(), row);
    return kept;
}

}  // namespace ombrix
