pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tomely

// One line under a finished answer that says what it is not: cut short
// before its end (with the way back to the saved answer), or stopped at the
// length limit (with Regenerate next to it).
RowLayout {
    id: root

    required property BookDetailVM vm

    visible: vm.showsAnswerActions && vm.answerNotice !== BookDetailVM.NoNotice
    spacing: 8

    SymbolIcon {
        Layout.alignment: Qt.AlignVCenter
        symbol: "exclamationmark.circle"
        size: 16
        color: Theme.secondaryLabelColor
    }
    Text {
        objectName: "answerNoticeText"
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        text: root.vm.answerNoticeText
        textFormat: Text.PlainText
        font: Theme.footnoteFont
        color: Theme.secondaryLabelColor
        wrapMode: Text.Wrap
    }
    AppButton {
        objectName: "noticeRegenerateButton"
        visible: root.vm.answerNotice === BookDetailVM.LengthLimit
        look: AppButton.Plain
        text: qsTr("Regenerate")
        font: Style.font(Theme.footnoteFont, Font.DemiBold)
        onClicked: root.vm.regenerate()
    }
    AppButton {
        objectName: "showSavedAnswerButton"
        visible: root.vm.canShowSavedAnswer
        look: AppButton.Plain
        text: qsTr("Show Saved Answer")
        font: Style.font(Theme.footnoteFont, Font.DemiBold)
        onClicked: root.vm.showSavedAnswer()
    }
}
