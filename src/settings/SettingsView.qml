pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// The settings sheet. (Until the settings screen lands it offers the two
// switches of its "General" section.)
SheetScaffold {
    id: root

    signal dismissRequested()

    title: qsTr("Settings")
    onCloseRequested: dismissRequested()

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * Style.padding
        boundsBehavior: Flickable.DragOverBounds
        onContentYChanged: root.scrolled = contentY > 4

        ColumnLayout {
            id: column
            x: Math.max(Style.padding, (parent.width - Style.readableWidth) / 2)
            y: Style.padding
            width: Math.min(parent.width - 2 * Style.padding, Style.readableWidth)
            spacing: 24

            GroupedSection {
                Layout.fillWidth: true
                header: qsTr("General")
                cardColor: Style.sheetGroupedRowColor
                ListRow {
                    text: qsTr("Book Caption")
                    symbol: "text.below.photo"
                    onClicked: captionSwitch.toggle()
                    AppSwitch {
                        id: captionSwitch
                        text: qsTr("Book Caption")
                        checked: Preferences.bookInfoCaptionDisplayed
                        onToggled: Preferences.bookInfoCaptionDisplayed = checked
                    }
                }
                ListRow {
                    text: qsTr("Haptics")
                    symbol: "waveform"
                    onClicked: hapticsSwitch.toggle()
                    AppSwitch {
                        id: hapticsSwitch
                        text: qsTr("Haptics")
                        checked: Preferences.hapticFeedback
                        onToggled: Preferences.hapticFeedback = checked
                    }
                }
            }
        }
    }
}
