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
    bool extends(const QString &markdown) const;
    void resplit();
    QList<Section> newSections();
    void cutNewSections();
    QString sectionText(qsizetype row) const;

    QString m_markdown;
    QString m_text;             // the shown part of m_markdown
    qsizetype m_shownBytes = 0; // the length of m_markdown in UTF-8
    int m_sectionLength = 1000;
    QList<Section> m_sections;
    qsizetype m_scanFrom = 0; // block starts before this were seen
};
