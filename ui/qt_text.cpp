#include "ui/qt_text.hpp"

#include <QFile>
#include <QWidget>

namespace quorvel {

QString toQString(TextView text) {
    return QString::fromStdString(encodeUtf8(text));
}

Text fromQString(const QString& text) {
    return decodeUtf8(text.toStdString());
}

QString toQPath(TextView path) {
    const std::string bytes = encodeUtf8(path);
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
    font.setPixelSize(11);
    window->setFont(font);
}

}  // namespace quorvel
