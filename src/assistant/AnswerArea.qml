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
    // True while a section above what is seen moves the view by its change
    // of height (the view is not moved by the person then).
    property bool keepingPlace: false

    // The scrolling view the answer is shown in, if any: only the sections
    // near its visible part have text items; the others hold their place at
    // the height they had when last laid out, or at one estimated from their
    // length.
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
        text: root.vm.shownQuestion
        textFormat: Text.PlainText
        font.family: Theme.bodyFont.family
        font.pixelSize: Theme.bodyFont.pixelSize
        font.italic: true
        color: Theme.secondaryLabelColor
        wrapMode: Text.Wrap
    }

    // The answer in sections, each its own text item: while the answer grows
    // only the last section changes, so each update lays out and redraws that
    // section, not everything above it. Only the sections within a screen's
    // height of the view's visible part have a text item, so a long answer
    // costs the time and memory of the part that is seen. The layout sees
    // only this holder: a text item asked for its natural width lays its
    // text out again, unwrapped, after every change.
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
            // How many sections have a text item now.
            function laidOutCount(): int {
                let count = 0
                for (let i = 0; i < repeater.count; ++i) {
                    if (repeater.itemAt(i).edit)
                        ++count
                }
                return count
            }

            // The part of the column that has text items, in its own
            // coordinates: the view's visible part and a screen's height on
            // either side, widened to whole steps so that scrolling moves it
            // (and makes every section look at it again) only now and then.
            // Both ends change at once: a section never sees a new top with
            // an old bottom.
            property var nearRange: [-Infinity, Infinity]
            readonly property var wantedRange: {
                const view = root.view
                if (!view || !answer.visible)
                    return [-Infinity, Infinity]
                // Read so that the range follows the column's place in the
                // view's content.
                void (root.y + view.contentHeight)
                const y = answer.mapToItem(view.contentItem, 0, 0).y
                const step = 256
                return [Math.floor((view.contentY - view.height - y) / step) * step,
                        Math.ceil((view.contentY + 2 * view.height - y) / step) * step]
            }
            onWantedRangeChanged: {
                if (wantedRange[0] !== nearRange[0] || wantedRange[1] !== nearRange[1])
                    nearRange = wantedRange
            }

            // The area a character of Markdown takes once drawn, learnt once
            // from the first section laid out: placeholders take their
            // height from it. Learnt again and again, it would move every
            // placeholder (and what is seen) each time.
            property real areaPerCharacter: 0.65 * Theme.bodyFont.pixelSize * Theme.bodyFont.pixelSize
            property bool areaLearnt: false
            function learnArea(area: real, characters: int) {
                if (areaLearnt || characters < 200 || area <= 0)
                    return
                areaLearnt = true
                areaPerCharacter = area / characters
            }

            signal linkActivated(string link)

            // The answer as plain text, its blocks apart by paragraph
            // separators, as one text item would give it.
            function plainText(): string {
                const parts = []
                for (let i = 0; i < repeater.count; ++i) {
                    const edit = repeater.itemAt(i).edit
                    parts.push(edit ? edit.getText(0, edit.length) : sections.plainText(i))
                }
                return parts.join("\u2029")
            }
            // Each section's rendering as rich text; null for a section
            // without a text item.
            function formattedSections(): list<string> {
                const parts = []
                for (let i = 0; i < repeater.count; ++i) {
                    const edit = repeater.itemAt(i).edit
                    parts.push(edit ? edit.getFormattedText(0, edit.length) : null)
                }
                return parts
            }
            function flush() {
                for (let i = 0; i < repeater.count; ++i)
                    repeater.itemAt(i).flush()
            }
            function placeTexts() {
                // Sections placed where their heights now put them.
                answer.forceLayout()
                for (let i = 0; i < repeater.count; ++i)
                    repeater.itemAt(i).placeText()
            }

            onLinkActivated: link => Sharing.openLink(link)

            Timer {
                id: placer
                interval: 0
                onTriggered: answer.placeTexts()
            }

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
                    required property int kind
                    required property int index
                    property TextEdit edit: null
                    readonly property bool isCode: section.kind === MarkdownSections.Code
                    // How far a code block's background reaches past its
                    // text, within the space the text leaves around it.
                    readonly property real codePadding: Math.round(Theme.bodyFont.pixelSize * 0.6)

                    // Near the view's visible part; a section the column has
                    // not placed yet (all are made at the top) is not. The
                    // last one, which grows while the answer streams, is
                    // always laid out: its height changes as often as it is
                    // drawn, not with every piece.
                    readonly property bool nearView: section.index === repeater.count - 1
                                                     || (section.y > 0 || section.index === 0)
                                                     && section.y + section.height >= answer.nearRange[0]
                                                     && section.y <= answer.nearRange[1]

                    // The space the whole answer drawn as one text would
                    // leave between this section and the one above.
                    // (Code at the start of the answer has room for its
                    // background too.)
                    readonly property real spaceHeight: Math.round(Theme.bodyFont.pixelSize * section.spaceAbove)
                                                        + (section.isCode && section.index === 0 ? section.codePadding : 0)

                    // The text's height when it was last laid out, while the
                    // width and the text are the same.
                    property real laidHeight: -1
                    property real laidWidth: -1
                    property int laidLength: -1
                    readonly property real textHeight: {
                        if (section.edit && section.edit.rendered) // qmllint disable
                            return section.edit.height
                        if (laidWidth === width && laidLength === text.length)
                            return laidHeight
                        return Math.ceil(text.length * answer.areaPerCharacter / Math.max(width, 1))
                    }

                    function flush() {
                        if (section.edit)
                            section.edit.flush() // qmllint disable
                    }
                    function remember() {
                        const edit = section.edit
                        // Laid out: a text item's height follows its text
                        // only after the drawing.
                        if (!edit || !edit.rendered || edit.height <= 0) // qmllint disable
                            return
                        laidHeight = edit.height
                        laidWidth = width
                        laidLength = edit.renderedLength
                        answer.learnArea(edit.height * width, edit.renderedLength)
                    }

                    width: answer.width
                    height: spaceHeight + textHeight
                            + (section.isCode && section.index === repeater.count - 1 ? section.codePadding : 0)

                    // Code on a background across the whole width, a quote
                    // with a bar on its leading side (the text is set in
                    // from both).
                    Rectangle {
                        objectName: "codeBackground"
                        visible: section.isCode
                        width: section.width
                        y: section.spaceHeight - section.codePadding
                        height: section.textHeight + 2 * section.codePadding
                        radius: Style.cornerRadius
                        color: Style.fillColor
                    }
                    Rectangle {
                        objectName: "quoteBar"
                        visible: section.kind === MarkdownSections.Quote
                        anchors.left: parent.left
                        y: section.spaceHeight
                        width: 3
                        height: section.textHeight
                        radius: width / 2
                        color: Theme.secondaryLabelColor
                    }

                    // A section laid out above the visible part keeps what
                    // is seen in place: the view moves with its change of
                    // height.
                    property real shownHeight: 0
                    onHeightChanged: {
                        const change = height - shownHeight
                        const view = root.view
                        // (A section the column has not placed yet is at
                        // the top, not above what is seen.)
                        const placed = section.y > 0 || section.index === 0
                        if (view && change !== 0 && shownHeight > 0 && placed) {
                            const bottom = section.mapToItem(view.contentItem, 0, shownHeight).y
                            if (bottom <= view.contentY && !view.moving) {
                                root.keepingPlace = true
                                view.contentY += change
                                root.keepingPlace = false
                            }
                        }
                        shownHeight = height
                    }

                    // The text item: made when the section comes near the
                    // view, dropped only once it is three screens away (not
                    // made and dropped again while the view moves to and fro),
                    // both once the bindings that place the sections have
                    // settled (a text item's height is its section's).
                    onNearViewChanged: placer.restart()
                    Component.onCompleted: section.placeText()
                    function placeText() {
                        let wanted = section.nearView ? 1 : 0
                        const view = root.view
                        if (!wanted && textItem.model === 1 && view) {
                            const margin = 2 * view.height
                            wanted = section.y + section.height >= answer.nearRange[0] - margin
                                     && section.y <= answer.nearRange[1] + margin ? 1 : 0
                        }
                        if (textItem.model !== wanted)
                            textItem.model = wanted
                    }
                    Repeater {
                        id: textItem
                        model: 0
                        onItemAdded: (index, item) => section.edit = item
                        onItemRemoved: section.edit = null
                        delegate: TextEdit {
                            id: edit
                            objectName: "answerSection"

                            // Drawn at least once: its height is the text's.
                            property bool rendered: false
                            property int renderedLength: 0
                            function flush() {
                                binding.flush()
                            }

                            y: section.spaceHeight
                            width: section.width
                            readOnly: true
                            selectByMouse: true
                            textFormat: TextEdit.RichText
                            wrapMode: TextEdit.Wrap
                            font: Theme.bodyFont
                            color: Theme.labelColor
                            selectionColor: Qt.rgba(Theme.themeColor.r, Theme.themeColor.g, Theme.themeColor.b, 0.35)
                            selectedTextColor: Theme.labelColor
                            onLinkActivated: link => answer.linkActivated(link)
                            onHeightChanged: section.remember()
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
                                // (Code on its own background: its letters need none.)
                                codeBackground: section.isCode ? "transparent" : Style.fillColor
                                onRendered: {
                                    edit.renderedLength = binding.markdown.length
                                    edit.rendered = true
                                    section.remember()
                                }
                            }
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
