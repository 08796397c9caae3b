import QtQuick
import Tomely

// Draws a symbol by name with a text glyph until the shared icon item is in.
Text {
    id: root
    property string name
    property real size: 22
    property color tint: Theme.themeColor

    readonly property var glyphs: ({
        "xmark": "✕", "chevron.right": "›", "message": "✉", "heart": "♡",
        "square.and.arrow.up": "⇪", "lock.shield": "⛨", "checkmark.shield": "✓",
        "text.below.photo": "▤", "waveform": "∿", "questionmark.bubble": "?",
        "ladybug": "✱", "lightbulb": "☀", "icloud": "☁", "lock.icloud": "☁",
        "bolt.horizontal.icloud": "☁", "exclamationmark.icloud": "⚠",
        "xmark.icloud": "☁", "arrow.clockwise.icloud": "↻", "icloud.slash": "☁",
        "text.book.closed.fill": "📕", "magnifyingglass.circle.fill": "🔍",
        "bubble.left.and.bubble.right.fill": "💬", "book.circle.fill": "📖"
    })

    text: glyphs[name] !== undefined ? glyphs[name] : "•"
    color: tint
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
