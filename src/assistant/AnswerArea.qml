pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// The answer area under the tool menu: the answer as formatted text (with
// the question above it for Ask AI), or while nothing has arrived the
// progress placeholder, or the selected tool's description. The answer is
// drawn from Markdown as it grows; its links open in the browser (web
// addresses only) and nothing it names is ever loaded.
ColumnLayout {
    id: root

    required property BookDetailVM vm
    required property ChatProvider chatProvider
    readonly property alias answerText: answer

    // The scrolling view the answer is shown in, if any: sections well
    // outside it are not drawn (their text stays laid out, so the column
    // keeps its height).
    property Item view: null
    Component.onCompleted: {
        for (let p = root.parent; p; p = p.parent) {
            if (p.contentItem !== undefined && p.contentY !== undefined) {
                view = p
                break
            }
        }
    }

    // Draws what has arrived now instead of at the next frame.
    function flush() {
        answer.flush()
    }

    spacing: 0

    Text {
        objectName: "questionLine"
        Layout.fillWidth: true
        Layout.leftMargin: Style.padding
        Layout.rightMargin: Style.padding
        Layout.topMargin: 8
        visible: root.vm.showsQuestionLine
        text: root.vm.questionPrompt
        textFormat: Text.PlainText
        font.family: Theme.bodyFont.family
        font.pixelSize: Theme.bodyFont.pixelSize
        font.italic: true
        color: Theme.secondaryLabelColor
        wrapMode: Text.Wrap
    }

    // The answer in sections, each its own text item: while the answer grows
    // only the last section changes, so each update lays out and redraws that
    // section, not everything above it. The layout sees only this holder: a
    // text item asked for its natural width lays its text out again,
    // unwrapped, after every change.
    Item {
        Layout.fillWidth: true
        Layout.leftMargin: Style.padding
        Layout.rightMargin: Style.padding
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        implicitHeight: answer.height
        visible: root.vm.answerArea === BookDetailVM.Answer

        Column {
            id: answer
            objectName: "answerText"
            width: parent.width

            // The longest a section grows before the next heading starts a
            // new one.
            property alias sectionLength: sections.sectionLength
            readonly property int sectionCount: repeater.count

            signal linkActivated(string link)

            // The answer as plain text, its blocks apart by paragraph
            // separators, as one text item would give it.
            function plainText(): string {
                const parts = []
                for (let i = 0; i < repeater.count; ++i) {
                    const edit = repeater.itemAt(i).edit
                    parts.push(edit.getText(0, edit.length))
                }
                return parts.join("\u2029")
            }
            // Each section's rendering as rich text.
            function formattedSections(): list<string> {
                const parts = []
                for (let i = 0; i < repeater.count; ++i) {
                    const edit = repeater.itemAt(i).edit
                    parts.push(edit.getFormattedText(0, edit.length))
                }
                return parts
            }
            function flush() {
                for (let i = 0; i < repeater.count; ++i)
                    repeater.itemAt(i).flush()
            }

            onLinkActivated: link => Sharing.openLink(link)

            Repeater {
                id: repeater
                model: MarkdownSections {
                    id: sections
                    markdown: root.chatProvider.response
                }
                delegate: Item {
                    id: section

                    required property string text
                    required property real spaceAbove
                    readonly property alias edit: edit

                    function flush() {
                        binding.flush()
                    }

                    // Within a screen's height of the view's visible part.
                    readonly property bool nearView: {
                        const view = root.view
                        if (!view)
                            return true
                        // Read so that the binding follows scrolling, the
                        // view's size and the column's layout.
                        const top = view.contentY - view.height
                        const bottom = view.contentY + 2 * view.height
                        void (section.y + answer.height + view.contentHeight)
                        const y = section.mapToItem(view.contentItem, 0, 0).y
                        return y + section.height >= top && y <= bottom
                    }

                    width: answer.width
                    height: edit.y + edit.height

                    TextEdit {
                        id: edit
                        objectName: "answerSection"
                        visible: section.nearView
                        // The space the whole answer drawn as one text would
                        // leave between this section and the one above.
                        y: Math.round(Theme.bodyFont.pixelSize * section.spaceAbove)
                        width: parent.width
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.RichText
                        wrapMode: TextEdit.Wrap
                        font: Theme.bodyFont
                        color: Theme.labelColor
                        selectionColor: Qt.rgba(Theme.themeColor.r, Theme.themeColor.g, Theme.themeColor.b, 0.35)
                        selectedTextColor: Theme.labelColor
                        onLinkActivated: link => answer.linkActivated(link)
                        // Assistive technology reads the text through the
                        // item's text interface; the name only says what it is.
                        Accessible.role: Accessible.StaticText
                        Accessible.name: root.vm.selectedTool.title

                        HoverHandler {
                            cursorShape: edit.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
                        }
                        MarkdownBinding {
                            id: binding
                            document: edit.textDocument
                            markdown: section.text
                            linkColor: Theme.themeColor
                            ruleColor: Theme.separatorColor
                            codeBackground: Style.fillColor
                        }
                    }
                }
            }
        }
    }

    ColumnLayout {
        objectName: "progressPlaceholder"
        Layout.fillWidth: true
        Layout.margins: Style.padding
        visible: root.vm.answerArea === BookDetailVM.Progress
        spacing: 4
        EmptyContentView {
            Layout.fillWidth: true
            title: qsTr("Generating Your Results")
            message: qsTr("Analyzing the book to provide accurate, AI-powered insights.")
            image: "sparkles"
            imageSize: 35
        }
        BusyIndicator {
            palette.dark: Theme.secondaryLabelColor
            objectName: "progressSpinner"
            Layout.alignment: Qt.AlignHCenter
            running: parent.visible
        }
    }

    EmptyContentView {
        objectName: "descriptionPlaceholder"
        Layout.fillWidth: true
        Layout.margins: Style.padding
        visible: root.vm.answerArea === BookDetailVM.Description
        title: root.vm.selectedTool.title
        message: root.vm.toolMessage
        image: root.vm.selectedTool.image
        imageSize: 35
    }
}
