pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tomely

// The support sheet: three kinds of request, each preparing a mail to the
// makers in the user's mail program. Without a mail program the rows are
// disabled.
Item {
    id: root

    // The presenter closes the sheet when this is emitted.
    signal dismissRequested()

    readonly property alias viewModel: vm

    SupportVM {
        id: vm
    }

    Keys.onEscapePressed: root.dismissRequested()

    Rectangle {
        anchors.fill: parent
        color: Theme.groupedBackgroundColor
    }

    Item {
        id: navigationBar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 52

        ToolButton {
            id: closeButton
            objectName: "closeButton"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: qsTr("Close")
            contentItem: SymbolStandIn {
                name: "xmark"
                size: 18
                tint: Theme.labelColor
            }
            background: Rectangle {
                implicitWidth: 36
                implicitHeight: 36
                radius: 18
                color: Theme.separatorColor
                visible: closeButton.down || closeButton.visualFocus
            }
            onClicked: root.dismissRequested()
        }
        Label {
            anchors.centerIn: parent
            text: qsTr("Support")
            font.pixelSize: Theme.bodyFont.pixelSize
            font.weight: Font.DemiBold
            color: Theme.labelColor
        }
    }

    ScrollView {
        id: scroll
        anchors.top: navigationBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 12

            Label {
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.leftMargin: 16
                text: qsTr("General")
                font.pixelSize: Theme.bodyFont.pixelSize
                font.weight: Font.Bold
                color: Theme.labelColor
            }

            Repeater {
                model: vm.rows
                delegate: AbstractButton {
                    id: rowButton
                    required property var modelData
                    required property int index
                    objectName: "supportRow" + index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    enabled: vm.canSendMail
                    opacity: enabled ? (down ? 0.7 : 1.0) : 0.4
                    Accessible.name: modelData.title
                    contentItem: SupportCell {
                        title: rowButton.modelData.title
                        image: rowButton.modelData.image
                    }
                    onClicked: vm.selectRow(index)
                }
            }
            Item {
                Layout.preferredHeight: 16
            }
        }
    }

    // The mail, while it is being handed over. Loaded from its file: Qt 6.4's
    // Loader cannot instantiate an inline component of a bound file.
    Loader {
        id: mailLoader
        objectName: "mailLoader"
        active: vm.mailViewPresented
        // Made afresh for every mail, with the subject of the moment.
        onActiveChanged: {
            if (active)
                setSource("MailView.qml", { appName: vm.appName, subject: vm.mailSubject })
            else
                setSource("")
        }
    }
    Connections {
        target: mailLoader.item
        function onDismissRequested() { vm.mailViewPresented = false }
    }
}
