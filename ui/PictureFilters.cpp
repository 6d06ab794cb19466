/*
 * Builds the file-type choices of the file dialogs from the table of formats, each list once, in a
 * function-local static. Input choices put bitmaps first, then an "All pictures" entry carrying
 * every format's extensions, then one entry for each other format in table order. Save choices
 * take only formats that have an encoder, ordered by savePlace, and each names only its first
 * extension. FilterTexts gives a dialog its strings, and FilterOfText maps the string it reports
 * back to the choice.
 */
#include "PictureFilters.h"

#include <algorithm>
#include <vector>

namespace ombrix {
namespace {

// "JPEG Images (*.jpg *.jpeg)": a filter's text, with the extensions given.
QString FilterText(std::string_view name, std::span<const std::string_view> extensions) {
    // Each extension gets a leading '*'. For example, name "JPEG Images" with ".jpg" and ".jpeg"
    // gives "JPEG Images (*.jpg *.jpeg)".
    QStringList patterns;
    for (std::string_view extension : extensions)
        patterns.push_back(QLatin1Char('*') + QString::fromLatin1(extension.data(), extension.size()));
    return QString::fromLatin1(name.data(), name.size()) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
           QLatin1Char(')');
}

}  // namespace

const QList<PictureFilter>& InputPictureFilters() {
    static const QList<PictureFilter> filters = [] {
        QList<PictureFilter> made{
            {FilterText(EntryOf(PictureFormat::Bmp).filterName, EntryOf(PictureFormat::Bmp).extensions), kBitmapsOnly}};
        std::vector<std::string_view> everyExtension;
        // Every entry adds its extensions, the bitmap's included, so "All pictures" lists them all
        // in table order.
        for (const PictureFormatEntry& entry : PictureFormats())
            everyExtension.insert(everyExtension.end(), entry.extensions.begin(), entry.extensions.end());
        made.push_back({FilterText("All pictures", everyExtension), AllPictureTypes()});
        for (const PictureFormatEntry& entry : PictureFormats())
            if (entry.format != PictureFormat::Bmp)
                made.push_back({FilterText(entry.filterName, entry.extensions), {entry.format}});
        return made;
    }();
    return filters;
}

const QList<PictureFilter>& SavePictureFilters() {
    static const QList<PictureFilter> filters = [] {
        std::vector<const PictureFormatEntry*> entries;
        for (const PictureFormatEntry& entry : PictureFormats())
            if (entry.encode != nullptr)
                entries.push_back(&entry);
        // Entries are ordered by savePlace, smallest first, so the lowest save place becomes the
        // dialog's first choice.
        std::sort(entries.begin(), entries.end(),
                  [](const PictureFormatEntry* a, const PictureFormatEntry* b) { return a->savePlace < b->savePlace; });
        QList<PictureFilter> made;
        // A saved file takes the extension the dialog adds: the format's first.
        for (const PictureFormatEntry* entry : entries)
            made.push_back({FilterText(entry->filterName, entry->extensions.first(1)), {entry->format}});
        return made;
    }();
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
