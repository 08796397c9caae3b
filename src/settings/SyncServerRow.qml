pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tomely

// The "Sync server" row of the settings sheet's sync section: shows where the
// library syncs to and opens a sheet to enter the server address, user name
// and password.
ListRow {
    id: row

    readonly property SyncServerVM viewModel: SyncServerVM {}
    readonly property alias sheet: sheet

    text: qsTr("Sync server")
    symbol: "server.rack"
    showsChevron: true
    Accessible.name: qsTr("Sync server") + ", " + viewModel.summary

    Text {
        objectName: "summaryLabel"
        text: row.viewModel.summary
        font: Theme.bodyFont
        color: Theme.secondaryLabelColor
        elide: Text.ElideMiddle
        Layout.maximumWidth: row.width * 0.45
    }

    onClicked: sheet.presented = true

    SheetPresenter {
        id: sheet
        objectName: "syncServerSheet"
        onDismissed: presented = false
        source: Qt.resolvedUrl("SyncServerSheet.qml")
        properties: ({ viewModel: row.viewModel })
    }
}
