pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tomely

// The empty-state placeholder: the fill variant of a symbol, a bold title and
// a message of at most three lines that shrinks to 0.8 of its size to fit.
Item {
    id: root

    property string title
    property string message
    property string image
    property real imageSize: 75
    // A hyphen inside a word ("AI-powered") never ends a line: it is shown as
    // the non-breaking hyphen.
    readonly property string shownMessage: root.message.replace(/(\w)-(?=\w)/g, "$1\u2011")

    implicitWidth: column.implicitWidth + 2 * Style.padding
    implicitHeight: column.implicitHeight + 2 * Style.padding

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Style.padding, 460)
        spacing: 6

        SymbolIcon {
            objectName: "emptyImage"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            symbol: root.image
            fill: true
            size: root.imageSize
            color: Theme.secondaryLabelColor
        }
        Text {
            objectName: "emptyTitle"
            Layout.fillWidth: true
            text: root.title
            font: Style.font(Theme.title2Font, Font.Bold)
            color: Theme.labelColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            id: message
            objectName: "emptyMessage"
            Layout.fillWidth: true
            // As tall as the text needs at full size, but never more than
            // three lines; a longer text shrinks (down to 0.8) to fit.
            Layout.preferredHeight: Math.min(fullSize.implicitHeight, 3 * fullSize.lineHeightPx)
            text: root.shownMessage
            font: Theme.subheadlineFont
            color: Theme.secondaryLabelColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            wrapMode: Text.WordWrap
            maximumLineCount: 3
            elide: Text.ElideRight
            fontSizeMode: Text.Fit
            minimumPixelSize: Math.floor(Theme.subheadlineFont.pixelSize * 0.8)
            Accessible.role: Accessible.StaticText
            Accessible.name: root.message
        }
    }

    // The message at full size, measured and never shown.
    Text {
        id: fullSize
        readonly property real lineHeightPx: fontMetrics.height
        visible: false
        Accessible.ignored: true
        width: message.width
        text: root.shownMessage
        font: Theme.subheadlineFont
        wrapMode: Text.WordWrap
        FontMetrics {
            id: fontMetrics
            font: Theme.subheadlineFont
        }
    }
}
