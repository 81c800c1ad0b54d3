// Conversions between the program's text model and Qt strings.
#pragma once

#include <QString>

#include "platform/text.hpp"

namespace quorvel {

// Text for display. Bytes of a name that are not valid UTF-8 show as the replacement character.
QString toQString(TextView text);

// A string typed or shown in the window, as Text.
Text fromQString(const QString& text);

// A path as Qt's file classes expect it, and back, through the file-name encoding.
QString toQPath(TextView path);
Text fromQPath(const QString& path);

}  // namespace quorvel
