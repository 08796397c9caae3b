// A 40,000-character answer with headings, nested lists, bold, links and a
// table arrives in 2,000 pieces; the document is rendered and laid out after
// each piece. Prints the total, the slowest step, and whether the final
// rendering equals a one-shot rendering of the whole text. Rendered in the
// app's look (a font sized in pixels, link, rule and code colours). With
// --compare, the same pieces are each rendered whole into a fresh document
// by the parser alone and laid out: the cost of re-parsing the whole text on
// every piece, for comparison.
#include "assistant/incrementalmarkdown.h"
#include "assistant/markdown.h"
#include "sampleanswer.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTextDocument>
#include <cstdio>
#include <functional>

struct Run
{
    double total = 0;
    double slowest = 0;
};

static Run feed(const QString &text, int pieces, const std::function<void(const QString &)> &render,
                QTextDocument &document)
{
    Run run;
    const int step = int((text.size() + pieces - 1) / pieces);
    for (int n = step; n < text.size() + step; n += step) {
        QElapsedTimer timer;
        timer.start();
        render(text.left(n));
        document.documentLayout()->documentSize(); // lay out what changed
        const double seconds = timer.nsecsElapsed() / 1e9;
        run.total += seconds;
        run.slowest = std::max(run.slowest, seconds);
    }
    return run;
}

int main(int argc, char *argv[])
{
    // Fonts and layout need a GUI application, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString text = sampleAnswer(40'000);
    QFont font;
    font.setPixelSize(17);
    const Markdown::Style style{QColor(88, 86, 214), QColor(60, 60, 67, 73), QColor(118, 118, 128, 31)};

    QTextDocument incremental;
    incremental.setTextWidth(400);
    incremental.setDefaultFont(font);
    IncrementalMarkdown renderer(&incremental);
    renderer.setStyle(style);
    const Run fast = feed(
        text, 2000, [&](const QString &t) { renderer.update(t); }, incremental);

    QTextDocument oneShot;
    oneShot.setTextWidth(400);
    oneShot.setDefaultFont(font);
    Markdown::renderInto(&oneShot, text, style);
    const bool identical = oneShot.toHtml() == incremental.toHtml();

    std::printf("markdown: incremental, 40,000 chars in 2,000 pieces: total %.3f s (target < 2 s), "
                "slowest step %.2f ms (target < 8 ms)\n",
                fast.total, fast.slowest * 1000);
    std::printf("markdown: final rendering identical to one-shot rendering: %s\n", identical ? "yes" : "NO");

    if (argc > 1 && QByteArray(argv[1]) == "--compare") {
        QTextDocument unused;
        const Run slow = feed(
            text, 2000,
            [&](const QString &t) {
                QTextDocument fresh;
                fresh.setTextWidth(400);
                fresh.setDefaultFont(font);
                fresh.setMarkdown(Markdown::prepared(t),
                                  QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                  QTextDocument::MarkdownNoHTML));
                fresh.documentLayout()->documentSize();
            },
            unused);
        std::printf(
            "markdown: whole text parsed into a fresh document per piece (for comparison): total %.3f s, "
            "slowest %.2f ms, %.1f times the incremental total\n",
            slow.total, slow.slowest * 1000, slow.total / fast.total);
    }
    return identical ? 0 : 1;
}
