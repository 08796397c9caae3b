pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// The book detail screen, pushed by the library: the cover and caption, the
// tool menu and the selected tool's answer, the answer's actions, the
// generate button at the bottom, and the "Options" menu (expand or collapse,
// share, the store page, removal). Each opening has its own model, chat
// provider and speech reader; leaving the screen stops a generation and any
// speech.
Rectangle {
    id: root

    required property TMBook book

    readonly property alias model: detailModel
    readonly property alias chatProvider: provider
    readonly property alias speechManager: speaker
    readonly property alias scroller: scroller

    // Closes the screen (the library pops it).
    signal dismissRequested()
    // The error alert's "AI Service Settings": the library opens them.
    signal aiServiceSettingsRequested()

    function dismiss() {
        if (root.StackView.view)
            root.StackView.view.pop()
        dismissRequested()
    }

    // Scrolls so that the end of the answer (the actions row) is at the
    // bottom of the visible area, or to the top of the content.
    function scrollToAnswerEnd() {
        scrollTo(answerEndY())
    }
    function answerEndY(): real {
        const end = actionsRow.y + actionsRow.height - scroller.height
        return Math.max(0, Math.min(end, scroller.contentHeight - scroller.height))
    }
    // A streaming answer is followed while the view is at its end: once the
    // person scrolls away it stays where they put it, until they scroll back
    // to the end or the answer is done.
    property bool followsAnswer: true
    function scrollToTop() {
        scrollTo(0)
    }
    function openOptions() {
        options.menu.open()
    }
    function shareAnswer() {
        actions.share()
    }
    function scrollTo(y: real) {
        scrolling.stop()
        scrolling.from = scroller.contentY
        scrolling.to = y
        scrolling.step = 0
        if (Math.abs(y - scroller.contentY) >= 1)
            scrolling.start()
    }
    // The view's own moves go through here, so that they are told apart
    // from the person's.
    property real scrollY: 0
    property bool ownMove: false
    onScrollYChanged: {
        ownMove = true
        scroller.contentY = scrollY
        ownMove = false
    }

    color: Theme.backgroundColor

    ChatProvider { id: provider }
    ChatProvider { id: followUpProvider }
    SpeechManager { id: speaker }
    BookDetailVM {
        id: detailModel
        book: root.book
        chatProvider: provider
        speechManager: speaker
        onBookWentAway: root.dismiss()
        onGenerationEnded: conversation.reload()
    }
    BookConversation {
        id: conversation
        book: root.book
        tool: detailModel.selectedTool
        // A follow-up follows a finished answer on screen.
        toolAnswer: detailModel.showsAnswerActions ? provider.response : ""
        provider: followUpProvider
    }

    // The reader's own copy: checked once an answer is complete, never while
    // it streams.
    OwnCopyVM {
        id: copyModel
        bookID: root.book ? root.book.id : ""
        answer: provider.isStreaming ? "" : provider.response
    }
    readonly property alias copyModel: copyModel

    Component.onCompleted: detailModel.appeared()
    Component.onDestruction: detailModel.disappeared()
    StackView.onRemoved: detailModel.disappeared()

    NavigationBar {
        id: bar
        objectName: "detailBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        z: 2
        title: DisplayText.shown(detailModel.navigationTitle)
        solid: scroller.contentY > 4
        barColor: Style.barBackgroundColor
        leading: AppButton {
            objectName: "backButton"
            look: AppButton.Plain
            symbol: "chevron.left"
            text: qsTr("Tomely")
            font: Theme.bodyFont
            spacing: 2
            onClicked: root.dismiss()
        }

        AppToolbarMenu {
            id: options
            objectName: "optionsMenu"
            text: qsTr("Options")
            symbol: "ellipsis"
            color: Theme.themeColor

            AppMenuItem {
                objectName: "expandItem"
                text: detailModel.isExpanded ? qsTr("Collapse Text") : qsTr("Expand Text")
                symbol: detailModel.isExpanded ? "rectangle.compress.vertical" : "rectangle.expand.vertical"
                onTriggered: detailModel.toggleExpanded()
            }
            AppMenuSeparator {
                visible: detailModel.storeURL.length > 0
                height: visible ? implicitHeight : 0
            }
            AppMenuItem {
                objectName: "shareBookItem"
                text: qsTr("Share Book")
                symbol: "square.and.arrow.up"
                visible: detailModel.storeURL.length > 0
                height: visible ? implicitHeight : 0
                onTriggered: {
                    bookShareMenu.text = detailModel.storeURL
                    bookShareMenu.openBelow(options)
                }
            }
            AppMenuItem {
                objectName: "viewInStoreItem"
                text: qsTr("View in Store")
                symbol: "bag"
                visible: detailModel.canViewInStore
                height: visible ? implicitHeight : 0
                onTriggered: Sharing.openLink(detailModel.storeURL)
            }
            AppMenuSeparator {}
            AppMenuItem {
                objectName: "removeBookItem"
                text: qsTr("Remove Book")
                symbol: "trash"
                destructive: true
                onTriggered: detailModel.deleteAlertPresented = true
            }
        }
    }

    ShareMenu {
        id: bookShareMenu
        objectName: "bookShareMenu"
    }
    CopiedToast {
        objectName: "copiedToast"
        // In the gap of the answer's actions, over none of the answer.
        space: actions.gap
        viewport: scroller
    }
    AppAnnouncement {
        id: announcement
        objectName: "answerAnnouncement"
    }

    Flickable {
        id: scroller
        objectName: "detailScroller"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: actionArea.top
        contentWidth: width
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        // A move by the person (wheel, drag, keys, the scroll bar) decides
        // whether the answer is followed; the view's own moves to the end
        // and the answer keeping what is seen in place do not.
        // (The view rounds a position it was given to whole pixels a moment
        // later.)
        property real placedY: -1
        onContentYChanged: {
            if (answerArea.keepingPlace)
                placedY = contentY
            if (root.ownMove || answerArea.keepingPlace || Math.abs(contentY - root.scrollY) < 1
                    || Math.abs(contentY - placedY) < 1)
                return
            personMoved()
        }
        onMovementStarted: scrolling.stop()
        onMovementEnded: personMoved()
        function personMoved() {
            scrolling.stop()
            root.followsAnswer = scroller.contentY >= root.answerEndY() - 8
        }

        ColumnLayout {
            id: content
            width: scroller.width
            spacing: 0

            // Anchor 0: the header, gone while the text is expanded.
            Item {
                id: header
                objectName: "header"
                Layout.fillWidth: true
                Layout.preferredHeight: detailModel.isExpanded ? 0 : headerColumn.implicitHeight + 8
                visible: Layout.preferredHeight > 0
                clip: true
                Behavior on Layout.preferredHeight {
                    NumberAnimation { duration: Style.duration; easing.type: Easing.InOutCubic }
                }
                ColumnLayout {
                    id: headerColumn
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.top: parent.top
                    width: Math.min(parent.width - 2 * Style.padding, Style.readableWidth)
                    spacing: 12
                    BookHeaderImage {
                        objectName: "headerCover"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 4
                        imageUrl: detailModel.coverImageUrl
                        model: detailModel
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            objectName: "detailTitle"
                            Layout.fillWidth: true
                            text: DisplayText.shown(detailModel.bookTitle)
                            textFormat: Text.PlainText
                            font: Style.font(Theme.title3Font, Font.Bold)
                            color: Theme.labelColor
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Text {
                            objectName: "headerByline"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            Layout.fillWidth: true
                            text: DisplayText.shown(detailModel.byline)
                            textFormat: Text.PlainText
                            font: Theme.subheadlineFont
                            color: Theme.secondaryLabelColor
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                        }
                    }
                }
            }

            // Anchor 1: the tools and the answer.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                OwnCopySection {
                    objectName: "ownCopySection"
                    Layout.fillWidth: true
                    Layout.maximumWidth: Style.readableWidth
                    Layout.alignment: Qt.AlignHCenter
                    Layout.leftMargin: Style.padding
                    Layout.rightMargin: Style.padding
                    Layout.topMargin: 8
                    vm: copyModel
                }
                BookToolMenu {
                    id: toolMenu
                    objectName: "toolMenu"
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    vm: detailModel
                }
                // The hairline drawn on the secondary background colour.
                Rectangle {
                    objectName: "toolDivider"
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Theme.secondaryBackgroundColor
                    AppDivider {
                        anchors.fill: parent
                    }
                }
                AnswerArea {
                    id: answerArea
                    objectName: "answerArea"
                    Layout.fillWidth: true
                    Layout.maximumWidth: Style.readableWidth + 2 * Style.padding
                    Layout.alignment: Qt.AlignHCenter
                    vm: detailModel
                    chatProvider: provider
                }
                QuotationMarks {
                    objectName: "quotationMarks"
                    Layout.fillWidth: true
                    Layout.maximumWidth: Style.readableWidth
                    Layout.alignment: Qt.AlignHCenter
                    Layout.leftMargin: Style.padding
                    Layout.rightMargin: Style.padding
                    vm: copyModel
                }
                AnswerSources {
                    objectName: "answerSources"
                    Layout.fillWidth: true
                    Layout.maximumWidth: Style.readableWidth
                    Layout.alignment: Qt.AlignHCenter
                    Layout.leftMargin: Style.padding
                    Layout.rightMargin: Style.padding
                    vm: detailModel
                }
                Text {
                    objectName: "speechFailure"
                    Layout.fillWidth: true
                    Layout.maximumWidth: Style.readableWidth
                    Layout.alignment: Qt.AlignHCenter
                    Layout.leftMargin: Style.padding
                    Layout.rightMargin: Style.padding
                    visible: detailModel.showsAnswerActions && speaker.failureMessage.length > 0
                    text: speaker.failureMessage
                    textFormat: Text.PlainText
                    font: Theme.footnoteFont
                    color: Theme.secondaryLabelColor
                    wrapMode: Text.Wrap
                }
                AnswerNotice {
                    objectName: "answerNotice"
                    Layout.fillWidth: true
                    Layout.maximumWidth: Style.readableWidth
                    Layout.alignment: Qt.AlignHCenter
                    Layout.leftMargin: Style.padding
                    Layout.rightMargin: Style.padding
                    vm: detailModel
                }
            }

            // Anchor 2: the answer's actions; the end of the answer.
            Item {
                id: actionsRow
                objectName: "actionsRow"
                Layout.fillWidth: true
                Layout.maximumWidth: Style.readableWidth + 2 * Style.padding
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredHeight: Math.max(30, actions.implicitHeight) + 2 * Style.padding
                AnswerActions {
                    id: actions
                    objectName: "answerActions"
                    anchors.fill: parent
                    anchors.margins: Style.padding
                    anchors.leftMargin: Style.padding - 10
                    anchors.rightMargin: Style.padding - 10
                    vm: detailModel
                    speech: speaker
                }
            }

            // The thread of the answer (for Ask AI, its history).
            ConversationThread {
                objectName: "conversationThread"
                Layout.fillWidth: true
                Layout.maximumWidth: Style.readableWidth
                Layout.alignment: Qt.AlignHCenter
                Layout.leftMargin: Style.padding
                Layout.rightMargin: Style.padding
                Layout.bottomMargin: Style.padding
                vm: detailModel
                conversation: conversation
            }
        }
    }

    // The keyboard reads on: the focused control is scrolled into view, the
    // reading keys scroll the answer, and the focus of a button that gives
    // way (Generate once pressed) goes to the tools.
    KeyboardScroller {
        id: keyScroller
        flickable: scroller
        fallback: toolMenu
    }
    Keys.onPressed: event => keyScroller.handle(event)

    ActionArea {
        id: actionArea
        objectName: "actionArea"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: implicitHeight
        vm: detailModel
    }

    // The view's moves glide in a few steps over a fifth of a second, not in
    // a frame for every refresh of the screen: each drawing of a moved view
    // draws all of it again.
    Timer {
        id: scrolling
        property real from: 0
        property real to: 0
        property int step: 0
        readonly property int steps: 3
        interval: 60
        repeat: true
        onTriggered: {
            step += 1
            const t = step / steps
            const eased = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t)
            root.scrollY = from + (to - from) * eased
            if (step >= steps)
                stop()
        }
    }

    // Following the answer: down to its end once a second while it streams,
    // once more when it is done, and to the top when the header comes or goes.
    Connections {
        target: detailModel
        function onTimerTicked() {
            if (detailModel.isLoading && root.followsAnswer)
                root.scrollToAnswerEnd()
        }
        function onIsLoadingChanged() {
            if (detailModel.isLoading)
                root.followsAnswer = true
        }
        function onDidFinishGeneratingContentChanged() {
            if (detailModel.didFinishGeneratingContent)
                finalScroll.restart()
        }
        function onIsExpandedChanged() {
            root.scrollToTop()
        }
        function onAnswerAnnounced(text: string) {
            announcement.say(text)
        }
    }
    Timer {
        id: finalScroll
        // After the last piece is drawn and laid out.
        interval: 50
        onTriggered: {
            answerArea.flush()
            root.scrollToAnswerEnd()
        }
    }

    AppAlert {
        objectName: "errorAlert"
        title: qsTr("Error")
        message: provider.errorMessage
        presented: provider.fetchFailed
        onDismissed: provider.fetchFailed = false
        // The connection or the chosen service failed: the way to change it
        // stands next to Try Again.
        actions: provider.offersServiceSettings ? [cancelAction, settingsAction, tryAgainAction]
                                                : [cancelAction, tryAgainAction]
        readonly property AlertAction cancelAction: AlertAction { text: qsTr("Cancel"); role: AlertAction.Cancel }
        readonly property AlertAction settingsAction: AlertAction {
            text: qsTr("AI Service Settings")
            onTriggered: root.aiServiceSettingsRequested()
        }
        readonly property AlertAction tryAgainAction: AlertAction {
            text: qsTr("Try Again")
            onTriggered: detailModel.startGeneration()
        }
    }

    AppAlert {
        id: questionAlert
        objectName: "questionAlert"
        title: qsTr("Ask a Question")
        message: qsTr("Enter your question to get instant answers about this book.")
        presented: detailModel.newQuestionAlertPresented
        onDismissed: detailModel.newQuestionAlertPresented = false
        onOpened: questionField.forceActiveFocus()
        actions: [
            AlertAction { text: qsTr("Cancel"); role: AlertAction.Cancel; onTriggered: detailModel.cancelQuestion() },
            AlertAction { id: submit; text: qsTr("Submit"); onTriggered: detailModel.startGeneration() }
        ]
        AppTextField {
            id: questionField
            objectName: "questionField"
            width: parent.width
            placeholderText: qsTr("Your question")
            font: Style.font(Theme.bodyFont, Font.Medium)
            text: detailModel.questionPrompt
            onTextChanged: if (text !== detailModel.questionPrompt) detailModel.questionPrompt = text
            onAccepted: questionAlert.trigger(submit)
        }
    }

    AppAlert {
        objectName: "inProgressAlert"
        title: qsTr("Please Wait Until Finished")
        message: detailModel.inProgressMessage
        presented: detailModel.inProgressAlertPresented
        onDismissed: detailModel.inProgressAlertPresented = false
        actions: [
            AlertAction { text: qsTr("Keep Waiting"); role: AlertAction.Cancel },
            AlertAction {
                text: qsTr("Cancel Generation")
                role: AlertAction.Destructive
                onTriggered: detailModel.cancelGeneration()
            }
        ]
    }

    AppAlert {
        objectName: "removeAlert"
        title: DisplayText.shown(detailModel.deleteAlertTitle)
        message: qsTr("Are you sure you want to remove this book?")
        presented: detailModel.deleteAlertPresented
        onDismissed: detailModel.deleteAlertPresented = false
        actions: [
            AlertAction { text: qsTr("Cancel"); role: AlertAction.Cancel },
            AlertAction {
                text: qsTr("Remove")
                role: AlertAction.Destructive
                onTriggered: detailModel.removeShownBook(() => root.dismiss())
            }
        ]
    }
}
