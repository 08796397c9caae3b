pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tomely

// The "Sync server" row of the settings sheet's sync section: shows where the
// library syncs to and opens a sheet to enter the server address, user name
// and password.
ItemDelegate {
    id: row

    readonly property SyncServerVM viewModel: SyncServerVM {}
    readonly property alias sheet: sheet

    implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
    Accessible.name: qsTr("Sync server") + ", " + viewModel.summary

    contentItem: RowLayout {
        spacing: 8
        Label {
            text: qsTr("Sync server")
            font: Theme.bodyFont
            color: Theme.labelColor
            Layout.fillWidth: true
        }
        Label {
            objectName: "summaryLabel"
            text: row.viewModel.summary
            font: Theme.bodyFont
            color: Theme.secondaryLabelColor
            elide: Text.ElideMiddle
            Layout.maximumWidth: row.width * 0.6
        }
    }

    onClicked: sheet.open()

    SyncServerSheet {
        id: sheet
        viewModel: row.viewModel
    }
}
