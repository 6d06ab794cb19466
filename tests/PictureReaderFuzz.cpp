#include <cstddef>
#include <cstdint>
#include <vector>

#include "BmpCodec.h"
#include "Picture.h"

// Any input, in any format the program reads, must be decoded or refused with
// a BitmapError: sanitizers report every read or write out of bounds, and
// libFuzzer every hang or runaway allocation. A decoded bitmap is read back
// whole and saved as BMP, so that a wrong size or stride shows up too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const ombrix::Bitmap bitmap = ombrix::DecodePicture(data, size, "fuzz");
        std::vector<ombrix::TColor> row(static_cast<std::size_t>(bitmap.Width()));
        for (int y = 0; y < bitmap.Height(); ++y)
            bitmap.ReadRow(y, row.data());
        const std::vector<std::uint8_t> saved = ombrix::EncodeBmp(bitmap);
        const ombrix::Bitmap reloaded = ombrix::DecodeBmp(saved.data(), saved.size(), "saved.bmp");
        if (ombrix::IsWide(bitmap.Format())) {
            // BMP keeps 8 bits a channel: the colours as read.
            if (reloaded.Width() != bitmap.Width() || reloaded.Height() != bitmap.Height())
                __builtin_trap();
            for (int y = 0; y < bitmap.Height(); ++y)
                for (int x = 0; x < bitmap.Width(); ++x)
                    if (reloaded.Pixel(x, y) != bitmap.Pixel(x, y))
                        __builtin_trap();
        } else if (!(reloaded == bitmap)) {
            __builtin_trap();
        }
    } catch (const ombrix::BitmapError&) {
    }
    return 0;
}
