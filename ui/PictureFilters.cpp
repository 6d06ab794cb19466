#include "PictureFilters.h"

namespace ombrix {

const QList<PictureFilter>& InputPictureFilters() {
    static const QList<PictureFilter> filters{
        {QStringLiteral("Bitmaps (*.bmp)"), kBitmapsOnly},
        {QStringLiteral("All pictures (*.bmp *.png *.jpg *.jpeg *.tif *.tiff)"), kAllPictures},
        {QStringLiteral("PNG Images (*.png)"), {PictureFormat::Png}},
        {QStringLiteral("JPEG Images (*.jpg *.jpeg)"), {PictureFormat::Jpeg}},
        {QStringLiteral("TIFF Images (*.tif *.tiff)"), {PictureFormat::Tiff}},
    };
    return filters;
}

const QList<PictureFilter>& SavePictureFilters() {
    static const QList<PictureFilter> filters{
        {QStringLiteral("Bitmaps (*.bmp)"), {PictureFormat::Bmp}},
        {QStringLiteral("JPEG Images (*.jpg)"), {PictureFormat::Jpeg}},
        {QStringLiteral("PNG Images (*.png)"), {PictureFormat::Png}},
        {QStringLiteral("TIFF Images (*.tif)"), {PictureFormat::Tiff}},
    };
    return filters;
}

QStringList FilterTexts(const QList<PictureFilter>& filters) {
    QStringList texts;
    for (const PictureFilter& filter : filters)
        texts.push_back(filter.text);
    return texts;
}

const PictureFilter& FilterOfText(const QList<PictureFilter>& filters, const QString& text) {
    for (const PictureFilter& filter : filters)
        if (filter.text == text)
            return filter;
    return filters.first();
}

}  // namespace ombrix
