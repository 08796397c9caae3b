pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// One result row of the search sheet: the cover (50 by 80), the title, the
// "author, year" line, the description (two lines; all of it once tapped)
// and the status symbol, a check mark when the book is in the library, else
// a plus. A tap on the row adds the book (or offers its removal); a tap on
// the description expands or collapses it.
AbstractButton {
    id: root

    required property int index
    required property var trackName
    required property var artistName
    required property string releaseYear
    required property var descriptionText
    required property var thumbnailUrl
    required property bool inLibrary
    required property bool expanded

    signal descriptionTapped()

    readonly property real textInset: Style.padding + 50 + 16

    implicitHeight: row.implicitHeight + 24
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: title.text

    contentItem: Item {
        RowLayout {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 12
            anchors.leftMargin: Style.padding
            anchors.rightMargin: Style.padding
            spacing: 16

            SearchBookThumbnail {
                objectName: "resultCover"
                Layout.alignment: Qt.AlignTop
                imageUrl: root.thumbnailUrl
                size: 50
                ratio: 1.6
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 3
                Text {
                    id: title
                    objectName: "resultTitle"
                    Layout.fillWidth: true
                    // An empty title counts as none, as everywhere else.
                    // Cut for display: a catalogue's title may be any length.
                    text: typeof root.trackName === "string" && root.trackName.length > 0 ? DisplayText.shown(root.trackName)
                                                                                            : qsTr("Untitled")
                    font: Style.font(Theme.bodyFont, Font.Bold)
                    color: Theme.labelColor
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "resultByline"
                    Layout.fillWidth: true
                    text: DisplayText.shown(root.artistName) + (root.releaseYear.length > 0 ? ", " + root.releaseYear : "")
                    font: Theme.subheadlineFont
                    color: Theme.secondaryLabelColor
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                Item {
                    id: descriptionBox
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.preferredHeight: description.implicitHeight
                    visible: typeof root.descriptionText === "string"
                    clip: true
                    Behavior on Layout.preferredHeight {
                        NumberAnimation { duration: Style.duration; easing.type: Easing.OutCubic }
                    }
                    Text {
                        id: description
                        objectName: "resultDescription"
                        width: parent.width
                        // Safe styled text made from the catalogue's HTML:
                        // bold, italic and breaks, nothing that loads.
                        text: typeof root.descriptionText === "string" ? root.descriptionText : ""
                        textFormat: Text.StyledText
                        font: Theme.subheadlineFont
                        color: Theme.labelColor
                        wrapMode: Text.Wrap
                        maximumLineCount: root.expanded ? 100000 : 2
                        elide: Text.ElideRight
                    }
                    MouseArea {
                        objectName: "descriptionTapArea"
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.descriptionTapped()
                    }
                }
            }
            SymbolIcon {
                objectName: "statusSymbol"
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                symbol: root.inLibrary ? "checkmark.circle.fill" : "plus.circle"
                size: 24
                color: Theme.themeColor
                Accessible.ignored: false
                Accessible.name: root.inLibrary ? qsTr("In your library") : qsTr("Add to library")
            }
        }
    }

    background: Rectangle {
        color: root.pressed ? Style.pressedOverlayColor : (root.hovered ? Qt.rgba(Style.pressedOverlayColor.r, Style.pressedOverlayColor.g, Style.pressedOverlayColor.b, Style.pressedOverlayColor.a / 2) : "transparent")
        FocusRing {
            inset: true
            cornerRadius: 6
            shown: root.visualFocus
        }
        AppDivider {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: root.textInset
        }
    }
}
