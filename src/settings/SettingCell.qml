import QtQuick
import Tomely

// One settings row: a symbol in the theme colour and a title. The whole row
// responds to taps; children (a switch) go at its trailing end.
ListRow {
    required property string title
    // A symbol name.
    required property string image

    text: title
    symbol: image
}
