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

    // Draws what has arrived now instead of at the next frame.
    function flush() {
        binding.flush()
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

    // The answer text is as wide as the column. The layout sees only this
    // holder: a text item asked for its natural width lays the whole answer
    // out again, unwrapped, after every change, which costs the square of the
    // answer's length while it streams.
    Item {
        Layout.fillWidth: true
        Layout.leftMargin: Style.padding
        Layout.rightMargin: Style.padding
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        implicitHeight: answer.height
        visible: root.vm.answerArea === BookDetailVM.Answer

        TextEdit {
            id: answer
            objectName: "answerText"
            width: parent.width
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.Wrap
            font: Theme.bodyFont
            color: Theme.labelColor
            selectionColor: Qt.rgba(Theme.themeColor.r, Theme.themeColor.g, Theme.themeColor.b, 0.35)
            selectedTextColor: Theme.labelColor
            onLinkActivated: link => Sharing.openLink(link)
            // Assistive technology reads the text through the item's text
            // interface; the name only says what it is, so the whole answer
            // is not copied on every piece that arrives.
            Accessible.role: Accessible.StaticText
            Accessible.name: root.vm.selectedTool.title

            HoverHandler {
                cursorShape: answer.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
            }
            MarkdownBinding {
                id: binding
                document: answer.textDocument
                markdown: root.chatProvider.response
                linkColor: Theme.themeColor
                ruleColor: Theme.separatorColor
                codeBackground: Style.fillColor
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
