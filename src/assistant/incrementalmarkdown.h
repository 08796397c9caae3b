#pragma once

#include "assistant/markdown.h"

#include <QString>

class QTextCursor;
class QTextDocument;

// Renders a growing Markdown text into a document without parsing it whole
// for every piece: finished blocks are rendered once and appended, and only
// the open tail is rendered again. Each update is one edit of the document
// (one relayout of what changed), and the document keeps no undo history.
class IncrementalMarkdown
{
public:
    explicit IncrementalMarkdown(QTextDocument *document);

    // The look of the rendering; the next update renders everything anew.
    void setStyle(const Markdown::Style &style);

    // Shows `markdown`. When it extends the text shown before, only the new
    // part is rendered; otherwise the document is rendered anew.
    void update(const QString &markdown);
    const QString &text() const { return m_text; }

private:
    void rebuild();
    void appendRendered(QTextCursor &cursor, const QString &chunk);

    QTextDocument *m_document;
    Markdown::Style m_style;
    QString m_text;
    qsizetype m_finished = 0; // length of m_text rendered as finished blocks
    int m_finishedEnd = 0;    // document position where the finished part ends
};
