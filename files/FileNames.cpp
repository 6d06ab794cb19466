#include "FileNames.h"

#include <cstddef>
#include <cstdint>

namespace ombrix {
namespace {

constexpr char16_t kEscapedByte = 0xDC00;

// Whether unit i of name is a byte kept as a lone surrogate: a low surrogate
// of that range that does not end a pair.
bool IsEscapedByte(const QString& name, qsizetype i) {
    const char16_t unit = name[i].unicode();
    return unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF && (i == 0 || !name[i - 1].isHighSurrogate());
}

// The length of the valid UTF-8 sequence at bytes[i], or 0.
std::size_t SequenceAt(const std::string& bytes, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // No overlong forms, no encoded surrogates.
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > bytes.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

}  // namespace

std::string LocalName(const QString& name) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(name.size()));
    std::size_t start = 0;  // of the run of ordinary text not yet encoded
    const auto flush = [&](std::size_t end) {
        if (end > start)
            bytes += name.mid(static_cast<qsizetype>(start), static_cast<qsizetype>(end - start)).toStdString();
    };
    for (std::size_t i = 0; i < static_cast<std::size_t>(name.size()); ++i) {
        if (!IsEscapedByte(name, static_cast<qsizetype>(i)))
            continue;
        flush(i);
        bytes += static_cast<char>(name[static_cast<qsizetype>(i)].unicode() - kEscapedByte);
        start = i + 1;
    }
    flush(static_cast<std::size_t>(name.size()));
    return bytes;
}

std::filesystem::path LocalPath(const QString& name) {
    return LocalName(name);
}

QString DisplayName(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    QString name;
    name.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t start = 0;
    const auto flush = [&](std::size_t end) {
        if (end > start)
            name += QString::fromUtf8(bytes.data() + start, static_cast<qsizetype>(end - start));
    };
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t length = SequenceAt(bytes, i)) {
            i += length;
            continue;
        }
        flush(i);
        name += QChar(static_cast<char16_t>(kEscapedByte + static_cast<std::uint8_t>(bytes[i])));
        start = ++i;
    }
    flush(bytes.size());
    return name;
}

QString ShownName(const QString& name) {
    QString shown = name;
    for (qsizetype i = 0; i < name.size(); ++i)
        if (IsEscapedByte(name, i))
            shown[i] = QChar::ReplacementCharacter;
    return shown;
}

}  // namespace ombrix
