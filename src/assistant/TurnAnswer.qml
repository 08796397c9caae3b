import QtQuick
import Tomely

// An answer in a conversation, drawn from its Markdown as the answer above
// it is (headings, lists, emphasis, code, links), whether kept or still
// streaming. `text` is the Markdown itself, as it is stored and copied.
Item {
    id: root

    property string text

    implicitHeight: edit.implicitHeight

    TextEdit {
        id: edit
        objectName: "turnAnswerText"
        width: root.width
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.Wrap
        font: Theme.bodyFont
        color: Theme.labelColor
        selectionColor: Qt.rgba(Theme.themeColor.r, Theme.themeColor.g, Theme.themeColor.b, 0.35)
        selectedTextColor: Theme.labelColor
        onLinkActivated: link => Sharing.openLink(link)
        // Read through the item's text interface, as the answer's sections are.
        Accessible.role: Accessible.StaticText

        HoverHandler {
            cursorShape: edit.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
        MarkdownBinding {
            document: edit.textDocument
            markdown: root.text
            linkColor: Theme.themeColor
            ruleColor: Theme.separatorColor
            codeBackground: Style.fillColor
        }
    }
}
