pragma Singleton
import QtQuick
import Tomely

// Metrics and derived colours of the app's look. The base colours and fonts
// are Theme's; this adds what controls need on top of them.
QtObject {
    // Spacing
    readonly property real padding: 16          // the standard padding
    readonly property real spacing: 8
    readonly property real rowHeight: 44        // list rows, toolbar buttons
    readonly property real navigationBarHeight: 52
    readonly property real cornerRadius: 10
    readonly property real groupCornerRadius: 12
    readonly property real sheetCornerRadius: 14
    readonly property real readableWidth: 680   // widest column of text or rows
    readonly property real sheetMaxWidth: 640
    readonly property real compactWidth: 700     // narrower windows present sheets as phones do

    // Derived colours
    readonly property color fillColor: Theme.dark ? Qt.rgba(118 / 255, 118 / 255, 128 / 255, 0.24)
                                                  : Qt.rgba(118 / 255, 118 / 255, 128 / 255, 0.12)
    readonly property color strongFillColor: Theme.dark ? Qt.rgba(120 / 255, 120 / 255, 128 / 255, 0.36)
                                                        : Qt.rgba(120 / 255, 120 / 255, 128 / 255, 0.20)
    readonly property color tertiaryLabelColor: Theme.dark ? Qt.rgba(235 / 255, 235 / 255, 245 / 255, 0.3)
                                                           : Qt.rgba(60 / 255, 60 / 255, 67 / 255, 0.3)
    readonly property color elevatedBackgroundColor: Theme.dark ? "#2c2c2e" : "#ffffff"
    // Sheets sit above the screen: in the dark they are lifted a little, and
    // so are the grouped rows on them.
    readonly property color sheetBackgroundColor: Theme.dark ? "#1c1c1e" : Theme.groupedBackgroundColor
    readonly property color sheetGroupedRowColor: Theme.dark ? "#2c2c2e" : Theme.secondaryGroupedBackgroundColor
    readonly property color menuBackgroundColor: Theme.dark ? "#252527" : "#f9f9fb"
    readonly property color barBackgroundColor: Theme.dark ? Qt.rgba(22 / 255, 22 / 255, 24 / 255, 0.94)
                                                           : Qt.rgba(249 / 255, 249 / 255, 251 / 255, 0.94)
    readonly property color dimColor: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.3)
    readonly property color pressedOverlayColor: Theme.dark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(0, 0, 0, 0.07)
    readonly property color shadowColor: Qt.rgba(0, 0, 0, Theme.dark ? 0.45 : 0.10)
    readonly property color switchOffColor: Theme.dark ? Qt.rgba(120 / 255, 120 / 255, 128 / 255, 0.32)
                                                       : Qt.rgba(120 / 255, 120 / 255, 128 / 255, 0.16)

    // Motion
    readonly property int shortDuration: 150
    readonly property int duration: 250

    // A copy of a Theme font with another weight, e.g. font(Theme.title3Font, Font.Bold).
    function font(base: font, weight: int): font {
        return Qt.font({ family: base.family, pixelSize: base.pixelSize, weight: weight,
                         hintingPreference: base.hintingPreference })
    }
    // The large title: bold with a little tighter tracking, as big type wants.
    readonly property font largeTitleFont: Qt.font({ family: Theme.largeTitleFont.family,
                                                     pixelSize: Theme.largeTitleFont.pixelSize,
                                                     weight: Font.Bold, letterSpacing: -0.6 })
    readonly property font headlineFont: font(Theme.bodyFont, Font.DemiBold)
}
