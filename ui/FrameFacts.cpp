/*
 * Fills FrameFacts from whichever form OpenPicture returns. It checks, in this order, a row
 * reader's layout, a deferred reader's header, and the whole decoded bitmap. Any std::exception
 * thrown while finding the format or opening the file becomes the failure text, and size, format
 * and depth are left empty.
 */
#include "FrameFacts.h"

#include <exception>

#include "Picture.h"

namespace ombrix {

FrameFacts ReadFrameFacts(const std::filesystem::path& path) {
    try {
        const std::optional<PictureFormat> format = FormatOfPictureFile(path);
        const OpenedPicture opened = OpenPicture(path);
        FrameFacts facts;
        // With no recognised format the name stays empty, while size and depth are still taken
        // from the opened picture.
        if (format)
            facts.format = QString::fromLatin1(EntryOf(*format).name);
        if (opened.rows) {
            const BmpLayout& layout = opened.rows->Layout();
            facts.size = QSize(layout.Width(), layout.Height());
            facts.bitsPerPixel = BitsPerPixel(layout.Format());
        } else if (opened.later) {
            const PictureHeader& header = opened.later->Header();
            facts.size = QSize(header.width, header.height);
            facts.bitsPerPixel = BitsPerPixel(header.format);
        } else {
            facts.size = QSize(opened.whole.Width(), opened.whole.Height());
            facts.bitsPerPixel = BitsPerPixel(opened.whole.Format());
        }
        return facts;
    } catch (const std::exception& error) {
        return FrameFacts{{}, {}, 0, QString::fromStdString(error.what())};
    }
}

}  // namespace ombrix
