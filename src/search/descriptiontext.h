#pragma once

#include <QString>

// The catalogue's descriptions are HTML written by publishers. A result row
// shows their formatting (bold, italic, line and paragraph breaks) but
// nothing else: this turns such a fragment into a small styled-text subset
// (<b>, <i>, <br> and escaped text) that a Text item in StyledText mode shows
// as written. Every visible character of the fragment is kept; images,
// links, styles and scripts never reach the screen, so nothing is fetched.
namespace DescriptionText {

QString styledText(const QString &html);

} // namespace DescriptionText
