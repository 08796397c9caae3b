#include "assistant/incrementalmarkdown.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

IncrementalMarkdown::IncrementalMarkdown(QTextDocument *document)
    : m_document(document)
{
    // A rendering is not edited: an undo history would only keep a copy of
    // every replaced tail for as long as the document lives.
    m_document->setUndoRedoEnabled(false);
}

void IncrementalMarkdown::appendRendered(QTextCursor &cursor, const QString &chunk)
{
    if (chunk.isEmpty())
        return;
    QTextDocument part;
    part.setDefaultFont(m_document->defaultFont());
    Markdown::renderInto(&part, chunk, m_style);
    cursor.movePosition(QTextCursor::End);
    // Blocks rendered apart join like the blocks of one rendering: the new
    // block takes the format of the chunk's first block.
    if (!m_document->isEmpty())
        cursor.insertBlock(part.firstBlock().blockFormat(), part.firstBlock().charFormat());
    cursor.insertFragment(QTextDocumentFragment(&part));
}

void IncrementalMarkdown::setStyle(const Markdown::Style &style)
{
    if (m_style == style)
        return;
    m_style = style;
    // The next update renders everything with the new look.
    m_text.clear();
    rebuild();
}

void IncrementalMarkdown::rebuild()
{
    m_document->clear();
    m_finished = 0;
    m_finishedEnd = 0;
}

void IncrementalMarkdown::update(const QString &markdown)
{
    if (markdown == m_text)
        return;
    // A text cut back to no less than its finished part (a section that
    // ends where the next one starts) keeps its finished blocks: only the
    // open tail is rendered again.
    const bool cutInTail = m_finished > 0 && markdown.size() >= m_finished && m_text.startsWith(markdown);
    if (!cutInTail && (!markdown.startsWith(m_text) || m_text.isEmpty()))
        rebuild();

    const qsizetype finished = Markdown::finishedLength(markdown, m_finished);
    // One edit for the whole update: the text item lays out and redraws the
    // changed blocks once, not once for each step.
    QTextCursor cursor(m_document);
    cursor.beginEditBlock();
    // Drop the previously rendered open tail.
    cursor.setPosition(m_finishedEnd);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();

    if (finished > m_finished) {
        appendRendered(cursor, markdown.mid(m_finished, finished - m_finished));
        m_finished = finished;
        m_finishedEnd = m_document->characterCount() - 1;
    }
    appendRendered(cursor, markdown.mid(m_finished));
    cursor.endEditBlock();
    m_text = markdown;
}
