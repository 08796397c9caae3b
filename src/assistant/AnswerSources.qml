pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tomely

// "Sources" under an answer: the web pages it cites (or links to), one per
// address, by title or host. Only web addresses are offered, and they open
// through the app's link rule.
ColumnLayout {
    id: root

    required property BookDetailVM vm

    visible: vm.answerShown && vm.answerSources.length > 0
    spacing: 6

    Text {
        objectName: "sourcesTitle"
        text: qsTr("Sources")
        textFormat: Text.PlainText
        font: Style.font(Theme.footnoteFont, Font.DemiBold)
        color: Theme.secondaryLabelColor
    }
    Flow {
        Layout.fillWidth: true
        spacing: 6
        Repeater {
            model: root.vm.answerSources
            delegate: AppButton {
                required property var modelData
                required property int index
                objectName: "source" + index
                look: AppButton.Tinted
                symbol: "link"
                text: modelData.title
                font: Theme.footnoteFont
                topPadding: 5
                bottomPadding: 5
                leftPadding: 10
                rightPadding: 10
                width: Math.min(implicitWidth, parent.width)
                Accessible.description: modelData.url
                onClicked: Sharing.openLink(modelData.url)
            }
        }
    }
}
