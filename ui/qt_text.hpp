// Conversions between the program's text model and Qt strings.
#pragma once

#include <QString>

class QWidget;

#include "platform/text.hpp"

namespace quorvel {

// Text for display. Bytes of a name that are not valid UTF-8 show as the replacement character.
QString toQString(TextView text);

// Text for display where names must be told apart: every byte that is not valid UTF-8 shows as
// a visible escape such as \xE9.
QString toDisplayQString(TextView text);

// A string typed or shown in the window, as Text.
Text fromQString(const QString& text);

// Text as toDisplayQString showed it, read back: each escape \x80 to \xFF stands for that byte
// again (the bytes are then read as UTF-8 anew). Other text is left as it is.
Text fromDisplayQString(const QString& text);

// A path as Qt's file classes expect it, and back, through the file-name encoding.
QString toQPath(TextView path);
Text fromQPath(const QString& path);

// Gives a window the small font its fixed places were laid out for (about 8 points at 96 dots
// per inch), so that every caption fits its control.
void useCompactFont(QWidget* window);

}  // namespace quorvel
