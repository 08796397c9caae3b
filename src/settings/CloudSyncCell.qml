import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tomely

// The sync row: how the last import went (with its date) and the symbol of
// the overall sync state. Redraws whenever the monitor changes.
ColumnLayout {
    id: root

    required property SettingsVM viewModel

    spacing: 3

    SettingCell {
        objectName: "syncCaption"
        Layout.fillWidth: true
        title: root.viewModel.syncTitle
        image: root.viewModel.syncSymbol
    }
    Label {
        objectName: "syncDate"
        Layout.leftMargin: 40
        visible: root.viewModel.syncDateText !== ""
        text: root.viewModel.syncDateText
        font.pixelSize: Theme.footnoteFont.pixelSize
        color: Theme.secondaryLabelColor
    }
}
