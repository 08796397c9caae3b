pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tomely

// The first-run cover. (Until the onboarding pager lands it shows the welcome
// page.) Being shown marks the onboarding as presented.
Rectangle {
    id: root

    signal dismissRequested()

    color: Theme.groupedBackgroundColor
    Component.onCompleted: Preferences.onboardingPresented = true

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Style.padding, 350)
        spacing: 10
        SymbolIcon {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 20
            symbol: "books.vertical.circle.fill"
            size: 125
            color: Theme.themeColor
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Welcome to Tomely")
            font: Style.largeTitleFont
            color: Theme.labelColor
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Your personal literary assistant powered by AI. Explore the deeper meaning behind every story.")
            font: Style.font(Theme.bodyFont, Font.Medium)
            color: Theme.secondaryLabelColor
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
    CapsuleButton {
        objectName: "onboardingButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Style.padding * 2
        width: Math.min(maximumWidth, parent.width - 2 * Style.padding)
        minimumHeight: 70
        text: qsTr("Get Started")
        onClicked: root.dismissRequested()
    }
}
