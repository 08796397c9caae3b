#include "assistant/markdownbinding.h"

#include "assistant/incrementalmarkdown.h"

#include <QQuickItem>
#include <QQuickTextDocument>

MarkdownBinding::MarkdownBinding(QObject *parent)
    : QObject(parent)
{
    // A growing text is drawn five times a second at most, however fast it
    // grows: each drawing lays out and redraws the open end of the text and
    // costs a frame (on a machine drawing without a GPU, a good part of a
    // core at ten a second), and reading needs no more.
    m_frame.setSingleShot(true);
    m_frame.setInterval(200);
    connect(&m_frame, &QTimer::timeout, this, &MarkdownBinding::drawGrowing);
}

MarkdownBinding::~MarkdownBinding() = default;

void MarkdownBinding::classBegin()
{
    m_complete = false;
}

void MarkdownBinding::componentComplete()
{
    // After the text item, made in the same component, has completed too.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_complete = true;
            flush();
        },
        Qt::QueuedConnection);
}

void MarkdownBinding::setDocument(QQuickTextDocument *document)
{
    if (m_quickDocument == document)
        return;
    m_quickDocument = document;
    m_renderer.reset(document ? new IncrementalMarkdown(document->textDocument()) : nullptr);
    if (m_renderer)
        m_renderer->setStyle(m_style);
    Q_EMIT documentChanged();
    flush();
}

void MarkdownBinding::setMarkdown(const QString &markdown)
{
    if (m_markdown == markdown)
        return;
    const bool grows = markdown.startsWith(m_markdown) && !m_markdown.isEmpty();
    m_markdown = markdown;
    Q_EMIT markdownChanged();
    if (grows) {
        if (!m_frame.isActive())
            m_frame.start();
    } else {
        flush(); // a new text shows at once
    }
}

void MarkdownBinding::flush()
{
    m_frame.stop();
    m_heldBack.clear();
    render(Markdown::shownPart(m_markdown));
}

void MarkdownBinding::drawGrowing()
{
    const QString shown = Markdown::shownPart(m_markdown);
    const qsizetype settled = Markdown::settledLength(shown);
    // The last line is left out once; if the text has not grown by the next
    // drawing, it is drawn as it is.
    if (settled < shown.size() && shown != m_heldBack && m_renderer && settled >= m_renderer->text().size()) {
        m_heldBack = shown;
        render(shown.left(settled));
        m_frame.start();
        return;
    }
    m_heldBack.clear();
    render(shown);
}

void MarkdownBinding::render(const QString &markdown)
{
    if (!m_renderer || !m_quickDocument)
        return;
    // A text item sets its document from its own text when it completes:
    // what was drawn into it before would be lost.
    if (!m_complete)
        return;
    auto *item = qobject_cast<QQuickItem *>(m_quickDocument->parent());
    const qreal heightBefore = item ? item->height() : 0;
    m_renderer->update(markdown);
    Q_EMIT rendered();
    // The items around a text that changed height (positioners, layouts, a
    // flickable's content) settle now: sizes that change while the window
    // polishes them make it draw a second frame after this one.
    if (item && item->height() != heightBefore) {
        for (QQuickItem *above = item->parentItem(); above; above = above->parentItem())
            above->ensurePolished();
    }
}

void MarkdownBinding::restyle(const Markdown::Style &style)
{
    if (m_style == style)
        return;
    m_style = style;
    if (m_renderer)
        m_renderer->setStyle(style);
    Q_EMIT styleChanged();
    flush();
}

void MarkdownBinding::setLinkColor(const QColor &color)
{
    Markdown::Style style = m_style;
    style.linkColor = color;
    restyle(style);
}

void MarkdownBinding::setRuleColor(const QColor &color)
{
    Markdown::Style style = m_style;
    style.ruleColor = color;
    restyle(style);
}

void MarkdownBinding::setCodeBackground(const QColor &color)
{
    Markdown::Style style = m_style;
    style.codeBackground = color;
    restyle(style);
}
