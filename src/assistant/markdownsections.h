#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

// A growing Markdown text cut into sections, each drawn by its own text item:
// only the last section changes while the text grows, so an update lays out
// and redraws that section alone, not the whole answer. A section ends
// before a heading once it holds `sectionLength` characters (or, in a text
// without headings, before a plain paragraph once it holds four times as
// many); the cuts depend on the text alone, never on how it arrived. The
// role `spaceAbove` is the space the whole rendering would leave between a
// section and the one before it, in units of the font's pixel size.
//
// A fenced code block and a block quote (at the outer level) are sections of
// their own, of their `kind`, so that the screen can draw a code block on
// its background and a quote with its bar; whatever follows them starts a
// new section again. Such a cut is made as soon as the first marks of the
// line decide it, so a section never holds text of another kind for longer
// than those marks.
class MarkdownSections : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged)
    Q_PROPERTY(int sectionLength READ sectionLength WRITE setSectionLength NOTIFY sectionLengthChanged)

public:
    enum Role { TextRole = Qt::UserRole + 1, SpaceAboveRole, KindRole };
    enum Kind { Prose, Code, Quote };
    Q_ENUM(Kind)

    explicit MarkdownSections(QObject *parent = nullptr);

    QString markdown() const { return m_markdown; }
    void setMarkdown(const QString &markdown);
    int sectionLength() const { return m_sectionLength; }
    void setSectionLength(int length);

    // The markdown of each section, in order.
    QStringList sections() const;
    Kind kind(int row) const { return m_sections.at(row).kind; }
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
        Kind kind = Prose;
        // Its first lines are complete: the space above it is known.
        bool settled = true;
    };
    // Where the lines read so far put the text's code blocks and quotes.
    struct KindScan
    {
        qsizetype from = 0;   // the first line not read to its end
        qsizetype cutAt = -1; // where the last cut of a kind was made
        Kind kind = Prose;    // of the section the last cut opened
        bool inFence = false; // inside a fence, at any depth
        bool ended = false;   // the code block or the quote has ended
    };
    bool extends(const QString &markdown) const;
    void resplit();
    QList<Section> newSections(bool &firstKindChanged);
    QList<Section> kindCuts();
    qreal spaceAbove(qsizetype at, Kind above, Kind kind) const;
    bool isSettled(qsizetype at) const;
    void cutNewSections();
    QString sectionText(qsizetype row) const;

    QString m_markdown;
    QString m_text;             // the shown part of m_markdown
    qsizetype m_shownBytes = 0; // the length of m_markdown in UTF-8
    int m_sectionLength = 1000;
    QList<Section> m_sections;
    qsizetype m_scanFrom = 0; // block starts before this were seen
    KindScan m_kinds;
};
