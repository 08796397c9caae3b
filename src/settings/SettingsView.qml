pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tomely

// The settings sheet: switches, support and store links, the sync state and
// the about lines.
Item {
    id: root

    // The presenter closes the sheet when this is emitted.
    signal dismissRequested()

    readonly property alias viewModel: vm

    SettingsVM {
        id: vm
    }

    Keys.onEscapePressed: root.dismissRequested()

    Rectangle {
        anchors.fill: parent
        color: Theme.groupedBackgroundColor
    }

    // Navigation bar: the close button in the cancellation place, the title.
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
            text: qsTr("Settings")
            font.pixelSize: Theme.bodyFont.pixelSize
            font.weight: Font.DemiBold
            color: Theme.labelColor
        }
    }

    Flickable {
        id: list
        anchors.top: navigationBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: sections.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: sections
            x: 16
            y: 8
            width: list.width - 32
            spacing: 0

            SectionHeader { text: qsTr("General") }
            Group {
                ToggleRow {
                    objectName: "captionRow"
                    title: qsTr("Book Caption")
                    image: "text.below.photo"
                    checked: vm.bookInfoCaptionDisplayed
                    onToggled: value => vm.bookInfoCaptionDisplayed = value
                }
                ToggleRow {
                    objectName: "hapticsRow"
                    title: qsTr("Haptics")
                    image: "waveform"
                    checked: vm.hapticsEnabled
                    onToggled: value => vm.hapticsEnabled = value
                }
            }

            SectionHeader { text: qsTr("Support") }
            Group {
                LinkRow {
                    objectName: "contactRow"
                    title: qsTr("Contact Us")
                    image: "message"
                    onClicked: vm.supportViewPresented = true
                }
                LinkRow {
                    objectName: "reviewRow"
                    title: qsTr("Review")
                    image: "heart"
                    onClicked: vm.openReview()
                }
                LinkRow {
                    objectName: "shareRow"
                    title: qsTr("Share Tomely")
                    image: "square.and.arrow.up"
                    onClicked: shareSheet.open()
                }
                LinkRow {
                    objectName: "privacyRow"
                    title: qsTr("Privacy Policy")
                    image: "lock.shield"
                    onClicked: vm.openPrivacyPolicy()
                }
                LinkRow {
                    objectName: "termsRow"
                    title: qsTr("Terms of Use")
                    image: "checkmark.shield"
                    onClicked: vm.openTermsOfUse()
                }
            }

            SectionHeader { text: qsTr("Sync") }
            Group {
                id: syncSection
                objectName: "syncSection"
                RowFrame {
                    CloudSyncCell {
                        objectName: "cloudSyncCell"
                        Layout.fillWidth: true
                        viewModel: vm
                    }
                }
                // Further sync rows go below the server's.
                SyncServerRow {
                    objectName: "syncServerRow"
                    Layout.fillWidth: true
                    leftPadding: 16
                    rightPadding: 16
                }
            }

            AboutCellView {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 32
                version: vm.appVersionString
            }
        }
    }

    // The support sheet, over the settings.
    Popup {
        id: supportSheet
        objectName: "supportSheet"
        parent: root
        width: root.width
        height: root.height
        padding: 0
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: vm.supportViewPresented
        onClosed: vm.supportViewPresented = false
        enter: Transition { NumberAnimation { property: "y"; from: root.height; to: 0; duration: 250; easing.type: Easing.OutCubic } }
        exit: Transition { NumberAnimation { property: "y"; from: 0; to: root.height; duration: 200; easing.type: Easing.InCubic } }
        // Loaded from its file: Qt 6.4's Loader cannot instantiate an inline
        // component of a bound file.
        Loader {
            id: supportLoader
            objectName: "supportLoader"
            anchors.fill: parent
            active: supportSheet.visible
            source: "../support/SupportView.qml"
        }
        Connections {
            target: supportLoader.item
            function onDismissRequested() { vm.supportViewPresented = false }
        }
    }

    // Sharing the store page: this platform has no share sheet of its own.
    Popup {
        id: shareSheet
        objectName: "shareSheet"
        parent: root
        anchors.centerIn: parent
        width: Math.min(root.width - 48, 360)
        modal: true
        padding: 20
        property bool copied: false
        onOpened: copied = false
        background: Rectangle {
            radius: 14
            color: Theme.secondaryGroupedBackgroundColor
        }
        contentItem: ColumnLayout {
            spacing: 12
            Label {
                Layout.fillWidth: true
                text: qsTr("Share Tomely")
                font.pixelSize: Theme.bodyFont.pixelSize
                font.weight: Font.Bold
                color: Theme.labelColor
            }
            Label {
                Layout.fillWidth: true
                text: vm.shareLink
                wrapMode: Text.WrapAnywhere
                font.pixelSize: Theme.footnoteFont.pixelSize
                color: Theme.secondaryLabelColor
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Button {
                    objectName: "copyLinkButton"
                    Layout.fillWidth: true
                    text: shareSheet.copied ? qsTr("Link Copied") : qsTr("Copy Link")
                    onClicked: {
                        vm.copyShareLink()
                        shareSheet.copied = true
                    }
                }
                Button {
                    objectName: "openLinkButton"
                    Layout.fillWidth: true
                    text: qsTr("Open in Browser")
                    onClicked: {
                        vm.openShareLink()
                        shareSheet.close()
                    }
                }
            }
        }
    }

    component SectionHeader: Label {
        Layout.fillWidth: true
        Layout.topMargin: 20
        Layout.bottomMargin: 8
        leftPadding: 16
        font.pixelSize: Theme.bodyFont.pixelSize
        font.weight: Font.Bold
        color: Theme.labelColor
    }

    // An inset group of rows on the grouped background.
    component Group: Rectangle {
        default property alias rows: rowColumn.data
        Layout.fillWidth: true
        implicitHeight: rowColumn.implicitHeight
        radius: 10
        color: Theme.secondaryGroupedBackgroundColor
        clip: true
        ColumnLayout {
            id: rowColumn
            width: parent.width
            spacing: 0
        }
    }

    component RowFrame: Pane {
        Layout.fillWidth: true
        padding: 12
        leftPadding: 16
        rightPadding: 16
        background: null
    }

    component LinkRow: ItemDelegate {
        id: linkRow
        required property string title
        required property string image
        Layout.fillWidth: true
        padding: 12
        leftPadding: 16
        rightPadding: 16
        contentItem: SettingCell {
            title: linkRow.title
            image: linkRow.image
        }
        background: Rectangle {
            color: linkRow.down ? Theme.separatorColor : "transparent"
        }
    }

    component ToggleRow: Pane {
        id: toggleRow
        required property string title
        required property string image
        property bool checked
        signal toggled(bool value)
        Layout.fillWidth: true
        padding: 8
        leftPadding: 16
        rightPadding: 12
        background: null
        contentItem: RowLayout {
            SettingCell {
                Layout.fillWidth: true
                title: toggleRow.title
                image: toggleRow.image
            }
            Switch {
                objectName: "switch"
                checked: toggleRow.checked
                Accessible.name: toggleRow.title
                palette.dark: Theme.themeColor
                onToggled: toggleRow.toggled(checked)
            }
        }
    }
}
