/*
 * Converts between Text, whose elements are 32-bit characters, and QString, in three pairs: plain,
 * for display and for paths. Bytes that were not valid UTF-8 travel in Text as U+DC80 to U+DCFF;
 * the display pair shows them as \xNN and reads that form back. A separate helper sets a window's
 * small font.
 */
#include "ui/qt_text.hpp"

#include <QFile>
#include <QWidget>

namespace quorvel {

QString toQString(TextView text) {
    return QString::fromStdString(encodeUtf8(text));
}

QString toDisplayQString(TextView text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (const char32_t c : text) {
        if (c >= 0xDC80 && c <= 0xDCFF) {
            // A byte that was not valid UTF-8, kept as U+DC00 + the byte.
            const unsigned byte = static_cast<unsigned>(c - 0xDC00);
            // Byte E9, kept as U+DCE9, splits into 14 and 9 and is shown as \xE9.
            out += QLatin1String("\\x");
            out += QLatin1Char(kHex[byte >> 4]);
            out += QLatin1Char(kHex[byte & 15]);
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            // Other surrogates and values above U+10FFFF have no valid QString form; the
            // replacement character shows in their place and cannot be turned back.
            out += QChar(QChar::ReplacementCharacter);
        } else if (c >= 0x10000) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            out += QChar(static_cast<char16_t>(c));
        }
    }
    return out;
}

Text fromQString(const QString& text) {
    return decodeUtf8(text.toStdString());
}

// Turns escapes into raw bytes first and decodes the whole afterwards, so neighbouring escapes can
// join into one character: \xC3\xA9 becomes é. The first hex digit must be 8 or more, as bytes
// below 80 are plain ASCII and never need an escape; \x41 stays four characters.
Text fromDisplayQString(const QString& text) {
    const std::string typed = text.toStdString();
    std::string bytes;
    bytes.reserve(typed.size());
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] == '\\' && i + 3 < typed.size() && typed[i + 1] == 'x' &&
            hex(typed[i + 2]) >= 8 && hex(typed[i + 3]) >= 0) {
            bytes += static_cast<char>(hex(typed[i + 2]) * 16 + hex(typed[i + 3]));
            i += 3;
        } else {
            bytes += typed[i];
        }
    }
    return decodeUtf8(bytes);
}

QString toQPath(TextView path) {
    const std::string bytes = encodeUtf8(path);
    // Goes through Qt's own file name decoding, the inverse of what QFile applies when it opens
    // the path.
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

Text fromQPath(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    return decodeUtf8(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void useCompactFont(QWidget* window) {
    QFont font = window->font();
    // Faces with the narrow metrics of the classic desktop sans serif come first.
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica"), font.family()});
    // Pixels rather than points, so the size does not follow the font DPI.
    font.setPixelSize(11);
    window->setFont(font);
}

}  // namespace quorvel
