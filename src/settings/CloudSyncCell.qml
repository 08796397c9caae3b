import QtQuick
import Tomely

// The sync row: how sync last went (off, a refused password, the reason of
// a failure, or the last import), with its date under it, and the symbol of
// the overall sync state. Redraws whenever the monitor changes. It only
// shows; there is nothing to tap.
SettingCell {
    id: root

    required property SettingsVM viewModel

    title: viewModel.syncTitle
    image: viewModel.syncSymbol
    detail: viewModel.syncDateText
    textWrapMode: Text.Wrap
    hoverEnabled: false
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.StaticText
    Accessible.name: detail.length > 0 ? title + ", " + detail : title

    background: Item {
        AppDivider {
            visible: !root.Positioner.isFirstItem
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.left: parent.left
            anchors.leftMargin: Style.padding + 36
        }
    }
}
