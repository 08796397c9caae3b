#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QTextCursor;
class QTextDocument;
#include <QQmlParserStatus>
#include <QQuickTextDocument>

// Markdown for answers: the GitHub dialect with raw HTML shown as text, and
// images shown as links to them, never fetched.
namespace Markdown {

// The text as it will be parsed: images become links, nothing else changes.
QString prepared(const QString &markdown);

// The look of a rendering beyond its fonts: the colour of links, of table
// rules and behind code. An invalid colour keeps the renderer's own.
// Paragraphs, headings and lists are spaced by the size of the document's
// default font.
struct Style
{
    QColor linkColor;
    QColor ruleColor;
    QColor codeBackground;
    bool operator==(const Style &) const = default;
};

// Replaces the whole document with the rendering of `markdown`.
void renderInto(QTextDocument *document, const QString &markdown, const Style &style = {});

// The plain-text reading of `markdown` (markup removed), with one trailing
// line feed dropped.
QString toPlainText(const QString &markdown);

// Where the finished part of a growing text ends: the start of the last
// block, or 0. A block starts after a blank line, outside a code fence, where
// the next line does not continue a list or a table; everything before that
// point renders the same whatever follows. `from` is 0 or what this returned
// for a text that `markdown` extends: the scan starts there.
qsizetype finishedLength(const QString &markdown, qsizetype from = 0);

// How much of a growing text renders as it will once its last line is
// complete: all of it, or all but an unfinished last line that holds only
// marks so far (a bullet, a number, a rule, a heading or a table's marks),
// which could still turn the lines above it into something else for a moment
// ("Points:\n-" draws "Points:" as a heading).
qsizetype settledLength(const QString &markdown);

// Every block start after `from` that finishedLength would report, in order.
QList<qsizetype> blockStarts(const QString &markdown, qsizetype from = 0);

// The space between blocks, in units of the default font's pixel size: above
// a heading, and below a paragraph (or a list, a table, a code block).
inline constexpr qreal HeadingSpaceAbove = 0.8;
inline constexpr qreal ParagraphSpaceBelow = 0.6;

// The most of an answer shown on screen, in bytes of UTF-8.
inline constexpr qsizetype ShownLimit = 1024 * 1024;

// `markdown` as shown: unchanged up to `limit` bytes of UTF-8; a longer text
// is cut after its last whole line within the limit and ends with a notice
// that the rest is not shown.
QString shownPart(const QString &markdown, qsizetype limit = ShownLimit);

} // namespace Markdown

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

// A growing Markdown text cut into sections, each drawn by its own text item:
// only the last section changes while the text grows, so an update lays out
// and redraws that section alone, not the whole answer. A section ends
// before a heading once it holds `sectionLength` characters (or, in a text
// without headings, before a plain paragraph once it holds four times as
// many); the cuts depend on the text alone, never on how it arrived. The
// role `spaceAbove` is the space the whole rendering would leave between a
// section and the one before it, in units of the font's pixel size.
class MarkdownSections : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged)
    Q_PROPERTY(int sectionLength READ sectionLength WRITE setSectionLength NOTIFY sectionLengthChanged)

public:
    enum Role { TextRole = Qt::UserRole + 1, SpaceAboveRole };

    explicit MarkdownSections(QObject *parent = nullptr);

    QString markdown() const { return m_markdown; }
    void setMarkdown(const QString &markdown);
    int sectionLength() const { return m_sectionLength; }
    void setSectionLength(int length);

    // The markdown of each section, in order.
    QStringList sections() const;
    // The plain-text reading of a section.
    Q_INVOKABLE QString plainText(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void markdownChanged();
    void sectionLengthChanged();

private:
    struct Section
    {
        qsizetype start;
        qreal spaceAbove;
    };
    void resplit();
    QList<Section> newSections();
    void cutNewSections();
    QString sectionText(qsizetype row) const;

    QString m_markdown;
    QString m_text; // the shown part of m_markdown
    int m_sectionLength = 2000;
    QList<Section> m_sections;
    qsizetype m_scanFrom = 0; // block starts before this were seen
};

// Binds a QML TextEdit's document to a Markdown text, redrawing at most ten
// times a second while the text grows; a last line that holds only marks so
// far waits for the next drawing, or is drawn a tenth of a second later if
// nothing more arrives:
//   TextEdit { id: edit; readOnly: true; textFormat: TextEdit.RichText }
//   MarkdownBinding { document: edit.textDocument; markdown: provider.response }
// `linkColor`, `ruleColor` and `codeBackground` style the rendering.
class MarkdownBinding : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY styleChanged)
    Q_PROPERTY(QColor ruleColor READ ruleColor WRITE setRuleColor NOTIFY styleChanged)
    Q_PROPERTY(QColor codeBackground READ codeBackground WRITE setCodeBackground NOTIFY styleChanged)

public:
    explicit MarkdownBinding(QObject *parent = nullptr);
    ~MarkdownBinding() override;

    QQuickTextDocument *document() const { return m_quickDocument; }
    void setDocument(QQuickTextDocument *document);
    QString markdown() const { return m_markdown; }
    void setMarkdown(const QString &markdown);
    QColor linkColor() const { return m_style.linkColor; }
    void setLinkColor(const QColor &color);
    QColor ruleColor() const { return m_style.ruleColor; }
    void setRuleColor(const QColor &color);
    QColor codeBackground() const { return m_style.codeBackground; }
    void setCodeBackground(const QColor &color);

    // Renders what is pending now instead of at the next frame.
    Q_INVOKABLE void flush();

    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void documentChanged();
    void markdownChanged();
    void styleChanged();
    void rendered();

private:
    void restyle(const Markdown::Style &style);
    void drawGrowing();
    void render(const QString &markdown);

    QPointer<QQuickTextDocument> m_quickDocument;
    std::unique_ptr<IncrementalMarkdown> m_renderer;
    QString m_markdown;
    Markdown::Style m_style;
    QTimer m_frame;
    QString m_heldBack;     // the text whose last line the last drawing left out
    bool m_complete = true; // made in QML: once its component has completed
};
