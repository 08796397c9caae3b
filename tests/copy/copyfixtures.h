/*
 * Builds small book files in memory as byte arrays, which a test can hand to a reader or write to
 * disk. For an EPUB, chapter bodies are wrapped as XHTML, listed with the package files as named
 * entries, and packed in list order into a zip; a PDF is painted line by line onto pages. Nothing
 * is shared between calls, so the same arguments describe the same book.
 */
#pragma once

// Books the tests write themselves: EPUB 3 and EPUB 2 archives (QuaZip),
// PDF files (QPdfWriter) and plain text.
#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QList>
#include <QPainter>
#include <QPair>
#include <QPdfWriter>
#include <QString>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

namespace CopyFixtures {

using Entries = QList<QPair<QString, QByteArray>>;

inline QByteArray zip(const Entries &entries)
{
    // The buffer is declared before the archive that writes into it, so it is destroyed after it.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QuaZip archive(&buffer);
    archive.open(QuaZip::mdCreate);
    for (const auto &[name, data] : entries) {
        QuaZipFile file(&archive);
        // EPUB wants its mimetype entry first and uncompressed, so this one name gets method 0 and
        // level 0. Its place comes from the caller's list, as entries are not sorted here.
        const bool stored = name == QLatin1String("mimetype");
        file.open(QIODevice::WriteOnly, QuaZipNewInfo(name), nullptr, 0, stored ? 0 : Z_DEFLATED,
                  stored ? 0 : Z_BEST_SPEED);
        file.write(data);
        file.close();
    }
    // Closing writes the zip's central directory; bytes taken before this would not open as an
    // archive.
    archive.close();
    return buffer.data();
}

struct Chapter
{
    // Pasted into markup unescaped, so an ampersand is given as &amp;. An empty title keeps the
    // chapter in the spine but out of the table of contents.
    QString title;
    QString body; // XHTML inside <body>
};

inline QByteArray xhtml(const QString &body)
{
    // The head title and the style rule must never turn up among the paragraphs.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
               "<head><title>Ignored head title</title><style>p { color: red; }</style></head>"
               "<body>%1</body></html>")
        .arg(body)
        .toUtf8();
}

// An EPUB (version 3 with a nav document, 2 with an NCX) whose spine lists
// the chapters in order while the manifest lists them backwards; `extra`
// entries go in as they are.
inline QByteArray epub(int version, const QList<Chapter> &chapters, const Entries &extra = {})
{
    Entries entries{
        {QStringLiteral("mimetype"), "application/epub+zip"},
        {QStringLiteral("META-INF/container.xml"),
         "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
         "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>"}};
    QString manifest;
    QString spine;
    QString nav;
    QString ncx;
    // The index is signed, so an empty list starts at -1 and the loop ends at once.
    for (qsizetype i = chapters.size() - 1; i >= 0; --i)
        manifest +=
            QStringLiteral("<item id=\"c%1\" href=\"text/ch%1.xhtml\" media-type=\"application/xhtml+xml\"/>")
                .arg(i);
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
        if (!chapters.at(i).title.isEmpty()) {
            // The link carries a fragment, so it matches the chapter's file only once "#start" is
            // cut off. The title is filled in last, which leaves a percent sign in it alone.
            nav += QStringLiteral("<li><a href=\"text/ch%1.xhtml#start\">%2</a></li>")
                       .arg(i)
                       .arg(chapters.at(i).title);
            ncx += QStringLiteral("<navPoint id=\"n%1\"><navLabel><text>%2</text></navLabel>"
                                  "<content src=\"text/ch%1.xhtml\"/></navPoint>")
                       .arg(i)
                       .arg(chapters.at(i).title);
        }
        entries.append({QStringLiteral("OEBPS/text/ch%1.xhtml").arg(i), xhtml(chapters.at(i).body)});
    }
    if (version >= 3) {
        manifest += QStringLiteral("<item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" "
                                   "media-type=\"application/xhtml+xml\"/>");
        // The landmarks list comes first and also links to chapter 0, so taking the first nav
        // element would yield "Not a title".
        entries.append(
            {QStringLiteral("OEBPS/nav.xhtml"),
             xhtml(QStringLiteral("<nav epub:type=\"landmarks\"><ol><li><a href=\"text/ch0.xhtml\">"
                                  "Not a title</a></li></ol></nav>"
                                  "<nav epub:type=\"toc\"><ol>%1</ol></nav>")
                       .arg(nav))});
    } else {
        manifest +=
            QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>");
        entries.append(
            {QStringLiteral("OEBPS/toc.ncx"),
             QStringLiteral("<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
                            "version=\"2005-1\"><navMap>%1</navMap></ncx>")
                 .arg(ncx)
                 .toUtf8()});
    }
    // Manifest, toc attribute and spine are filled in by one call, so a marker inside one of them
    // is not replaced by the next.
    entries.append(
        {QStringLiteral("OEBPS/content.opf"),
         QStringLiteral("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
                        "version=\"%1.0\"><metadata/><manifest>%2</manifest><spine%3>%4</spine></package>")
             .arg(version)
             .arg(manifest, version >= 3 ? QString() : QStringLiteral(" toc=\"ncx\""), spine)
             .toUtf8()});
    entries.append(extra);
    return zip(entries);
}

// A PDF of one page per entry, each page's lines drawn as text.
inline QByteArray pdf(const QList<QStringList> &pages)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dots per inch one unit is one point.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(10);
    painter.setFont(font);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        // The writer starts on an open page, so only later entries ask for one; an empty entry
        // leaves its page blank.
        if (p > 0)
            writer.newPage();
        int y = 60;
        for (const QString &line : pages.at(p)) {
            if (!line.isEmpty())
                painter.drawText(50, y, line);
            // An empty line widens the gap: "a", "", "b" are drawn at 60 and 104, while
            // neighbouring lines lie 14 apart.
            y += line.isEmpty() ? 30 : 14;
        }
    }
    // Ending the painter completes the PDF, so the buffer is read only afterwards.
    painter.end();
    return buffer.data();
}

} // namespace CopyFixtures
