#pragma once

#include "assistant/markdown.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickTextDocument>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>

class IncrementalMarkdown;

// Binds a QML TextEdit's document to a Markdown text, redrawing at most five
// times a second while the text grows; a last line that holds only marks so
// far waits for the next drawing, or is drawn a fifth of a second later if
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
