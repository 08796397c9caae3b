// No "pragma ComponentBehavior: Bound" here: the support sheet's component is
// created by its presenter's loader, which a bound component refuses.
import QtQuick
import QtQuick.Layouts
import Tomely

// The settings sheet: switches, support and store links, the sync state and
// the about lines.
SheetScaffold {
    id: root

    signal dismissRequested()

    readonly property alias viewModel: vm
    readonly property alias transferSheet: transferSheet
    // Opened to change the AI service (from a failed answer): the sheet
    // starts scrolled to that section.
    property bool showsAIService: false

    title: qsTr("Settings")
    onCloseRequested: dismissRequested()

    SettingsVM {
        id: vm
    }

    Flickable {
        id: list
        objectName: "settingsList"
        anchors.fill: parent
        // The list never gets shorter while the sheet is open: a section
        // that hides (the AI service's details) would otherwise pull the
        // rows above it down under the pointer when scrolled to the end.
        contentHeight: 0
        function grow() {
            contentHeight = Math.max(contentHeight, sections.implicitHeight + 2 * Style.padding)
        }
        Component.onCompleted: grow()
        // Kept at the AI service while the layout settles, until the person
        // scrolls.
        property bool movedByHand: false
        onMovementStarted: movedByHand = true
        function showAIService() {
            if (!root.showsAIService || movedByHand || height <= 0)
                return
            contentY = Math.max(0, Math.min(aiServiceSection.y + sections.y - Style.padding,
                                            contentHeight - height))
        }
        onContentHeightChanged: showAIService()
        onHeightChanged: showAIService()
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        onContentYChanged: root.scrolled = contentY > 4

        // A row reached with Tab is scrolled into view.
        function reveal(item) {
            let inside = item
            while (inside && inside !== sections)
                inside = inside.parent
            if (!inside || height <= 0)
                return
            const top = item.mapToItem(sections, 0, 0).y + sections.y
            const bottom = top + item.height
            if (top < contentY)
                contentY = Math.max(0, top - Style.padding)
            else if (bottom > contentY + height)
                contentY = Math.min(contentHeight - height, bottom + Style.padding - height)
        }
        Connections {
            target: root.Window.window
            function onActiveFocusItemChanged() { list.reveal(root.Window.activeFocusItem) }
        }

        ColumnLayout {
            id: sections
            onImplicitHeightChanged: list.grow()
            x: Math.max(Style.padding, (parent.width - Style.readableWidth) / 2)
            y: Style.padding
            width: Math.min(parent.width - 2 * Style.padding, Style.readableWidth)
            spacing: 24

            GroupedSection {
                Layout.fillWidth: true
                header: qsTr("General")
                cardColor: Style.sheetGroupedRowColor
                SettingCell {
                    objectName: "captionRow"
                    title: qsTr("Book Caption")
                    image: "text.below.photo"
                    onClicked: vm.bookInfoCaptionDisplayed = !vm.bookInfoCaptionDisplayed
                    AppSwitch {
                        objectName: "switch"
                        text: qsTr("Book Caption")
                        checked: vm.bookInfoCaptionDisplayed
                        onToggled: vm.bookInfoCaptionDisplayed = checked
                    }
                }
                SettingCell {
                    objectName: "hapticsRow"
                    title: qsTr("Haptics")
                    image: "waveform"
                    onClicked: vm.hapticsEnabled = !vm.hapticsEnabled
                    AppSwitch {
                        objectName: "switch"
                        text: qsTr("Haptics")
                        checked: vm.hapticsEnabled
                        onToggled: vm.hapticsEnabled = checked
                    }
                }
            }

            GroupedSection {
                objectName: "librarySection"
                Layout.fillWidth: true
                header: qsTr("Library")
                cardColor: Style.sheetGroupedRowColor
                SettingCell {
                    objectName: "importRow"
                    title: qsTr("Import from Another App…")
                    image: "books.vertical.circle"
                    onClicked: transferSheet.mode = TransferVM.Import
                }
                SettingCell {
                    objectName: "exportRow"
                    title: qsTr("Export Library…")
                    image: "doc.plaintext"
                    onClicked: transferSheet.mode = TransferVM.Export
                }
                SettingCell {
                    objectName: "restoreRow"
                    title: qsTr("Restore from Backup…")
                    image: "arrow.triangle.2.circlepath"
                    onClicked: transferSheet.mode = TransferVM.Restore
                }
            }

            GroupedSection {
                Layout.fillWidth: true
                header: qsTr("Support")
                cardColor: Style.sheetGroupedRowColor
                SettingCell {
                    objectName: "contactRow"
                    title: qsTr("Contact Us")
                    image: "message"
                    onClicked: vm.supportViewPresented = true
                }
                SettingCell {
                    objectName: "reviewRow"
                    title: qsTr("Review")
                    image: "heart"
                    onClicked: vm.openReview()
                }
                SettingCell {
                    objectName: "shareRow"
                    title: qsTr("Share Tomely")
                    image: "square.and.arrow.up"
                    onClicked: shareAlert.presented = true
                }
                SettingCell {
                    objectName: "privacyRow"
                    title: qsTr("Privacy Policy")
                    image: "lock.shield"
                    onClicked: vm.openPrivacyPolicy()
                }
                SettingCell {
                    objectName: "termsRow"
                    title: qsTr("Terms of Use")
                    image: "checkmark.shield"
                    onClicked: vm.openTermsOfUse()
                }
            }

            GroupedSection {
                objectName: "syncSection"
                Layout.fillWidth: true
                header: qsTr("Sync")
                cardColor: Style.sheetGroupedRowColor
                CloudSyncCell {
                    objectName: "cloudSyncCell"
                    viewModel: vm
                }
                SyncServerRow {
                    objectName: "syncServerRow"
                }
                // Further sync rows go here.
            }

            AIServiceSection {
                id: aiServiceSection
                objectName: "aiServiceSection"
                onYChanged: list.showAIService()
                Layout.fillWidth: true
                cardColor: Style.sheetGroupedRowColor
            }

            AboutCellView {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                Layout.bottomMargin: Style.padding
                version: vm.appVersionString
            }
        }
    }

    SheetPresenter {
        id: supportSheet
        objectName: "supportSheet"
        presented: vm.supportViewPresented
        onDismissed: vm.supportViewPresented = false
        sheet: Component {
            SupportView {}
        }
    }

    // Import, export and restore; the sheet's mode is the row that opened it.
    SheetPresenter {
        id: transferSheet
        objectName: "transferSheet"
        // A TransferVM mode while shown, -1 otherwise.
        property int mode: -1
        presented: mode >= 0
        // While something runs, Escape cancels it instead (see TransferSheet).
        dismissible: !(view && (view as TransferSheet).viewModel.busy)
        onDismissed: mode = -1
        sheet: Component {
            TransferSheet {
                mode: Math.max(transferSheet.mode, TransferVM.Import) // qmllint disable unqualified
            }
        }
    }

    // Sharing the store page: this platform has no share sheet of its own, so
    // the link is offered to copy or to open.
    AppAlert {
        id: shareAlert
        objectName: "shareAlert"
        title: qsTr("Share Tomely")
        message: vm.shareLink
        onDismissed: presented = false
        actions: [
            AlertAction {
                objectName: "copyLinkAction"
                text: qsTr("Copy Link")
                onTriggered: vm.copyShareLink()
            },
            AlertAction {
                objectName: "openLinkAction"
                text: qsTr("Open in Browser")
                onTriggered: vm.openShareLink()
            },
            AlertAction {
                text: qsTr("Cancel")
                role: AlertAction.Cancel
            }
        ]
    }

    CopiedToast {
        objectName: "copiedToast"
    }

    // The focused control is scrolled into view.
    KeyboardScroller {
        flickable: list
    }
}
