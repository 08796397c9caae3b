/*
 * Turns an EPUB, PDF or plain-text file into chapters of paragraphs, or into a refusal with a
 * reason to show. The format is judged first and picks one of three readers; the same readers can
 * be fed from memory. An EPUB is followed from its container to the package file and along the
 * spine, with chapter titles from the table of contents, and its documents are reduced to
 * paragraphs on the way. A cancelled EPUB or PDF read ends as a refusal with an empty reason, so a
 * caller has to look at its own flag to tell the two apart.
 */
#include "copy/copyreader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QXmlStreamReader>
#include <libxml/HTMLparser.h>
#include <map>
#include <memory>
#include <poppler-qt6.h>
#include <quazip.h>
#include <quazipfile.h>

namespace CopyReader {

namespace {

// A null flag means that the read can't be cancelled. Relaxed order is enough, as no other data is
// handed over with the flag.
bool stopped(const std::atomic<bool> *cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

CopyRefusal refuse(const QString &reason)
{
    return CopyRefusal{reason};
}

const QString damagedEpub()
{
    return QStringLiteral("This EPUB file is damaged and can’t be read.");
}

// ---- XHTML

bool named(const xmlNode *node, const char *name)
{
    return node->name && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

// These are left out with everything inside them; the title in a head, for one, would otherwise
// turn up as a paragraph.
bool isSkipped(const xmlNode *node)
{
    for (const char *name : {"script", "style", "head", "template", "noscript", "svg", "math"})
        if (named(node, name))
            return true;
    return false;
}

// These end a paragraph where they begin and where they close. Inline elements such as em aren't
// listed, so their text runs on within the paragraph.
bool isBlock(const xmlNode *node)
{
    for (const char *name :
         {"p",  "div",   "h1", "h2",         "h3",   "h4",      "h5",      "h6",    "li",     "ul",
          "ol", "dd",    "dt", "blockquote", "pre",  "section", "article", "aside", "header", "footer",
          "tr", "table", "hr", "figcaption", "body", "nav",     "td",      "th"})
        if (named(node, name))
            return true;
    return false;
}

// Only the first three levels can name a chapter; h4 to h6 just separate paragraphs.
bool isHeading(const xmlNode *node)
{
    return named(node, "h1") || named(node, "h2") || named(node, "h3");
}

// Text bytes that are valid UTF-8 whatever the input (broken sequences
// become replacement characters), so the parser never stops on them.
QByteArray cleanUtf8(const QByteArray &bytes)
{
    // Stateless, so that a sequence cut off at the end counts as an error instead of being held
    // back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return decoder.hasError() ? text.toUtf8() : bytes;
}

} // namespace

// Walks the parsed tree in document order, gathering text in one buffer that is emptied into a new
// paragraph at the edges of block elements. The first heading with text is noted besides, and its
// text stays among the paragraphs too.
XhtmlText xhtmlText(const QByteArray &document)
{
    XhtmlText out;
    const QByteArray bytes = cleanUtf8(document);
    if (bytes.isEmpty())
        return out;
    // NONET keeps the parser from fetching anything over the network, RECOVER gives a tree even
    // for faulty markup, and NOIMPLIED leaves out html and body elements that the document doesn't
    // have.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                        HTML_PARSE_NOIMPLIED | HTML_PARSE_COMPACT;
    // The pointer frees the tree with xmlFreeDoc on leaving; the strings taken from it below are
    // copies.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        htmlReadMemory(bytes.constData(), int(qMin<qsizetype>(bytes.size(), INT_MAX)), nullptr, "UTF-8",
                       options),
        xmlFreeDoc);
    if (!doc)
        return out;

    QString paragraph;
    QString heading;
    bool inHeading = false;
    const auto flush = [&] {
        // White space between blocks simplifies to nothing and makes no paragraph, but the buffer
        // is cleared either way.
        const QString text = CopyTextTools::simplified(paragraph);
        paragraph.clear();
        if (!text.isEmpty())
            out.paragraphs.append(text);
    };
    // Walked without recursion: the depth of the document costs no stack.
    xmlNode *node = xmlDocGetRootElement(doc.get());
    int depth = 0;
    while (node) {
        bool descend = false;
        if (node->type == XML_ELEMENT_NODE) {
            // An element that is skipped or lies too deep isn't entered, so its text is left out
            // while its siblings are still read.
            if (!isSkipped(node) && depth < MaxDepth) {
                // Text gathered so far belongs to the paragraph before this block: a div holding
                // "One", a p with "Two" and then "three" gives three paragraphs.
                if (isBlock(node))
                    flush();
                if (named(node, "br"))
                    paragraph.append(u'\n');
                // Once a heading is being read, one nested in it doesn't start over.
                if (isHeading(node) && out.heading.isEmpty() && !inHeading) {
                    inHeading = true;
                    heading.clear();
                }
                descend = node->children != nullptr;
            }
        } else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            const QString text = QString::fromUtf8(reinterpret_cast<const char *>(node->content));
            paragraph.append(text);
            if (inHeading)
                heading.append(text);
        }
        if (descend) {
            node = node->children;
            ++depth;
            continue;
        }
        // Up until there is a next sibling, closing each element left.
        while (node) {
            // Reached for a node with nothing to enter and then, on the way up, for each parent
            // whose last child is done.
            if (node->type == XML_ELEMENT_NODE && !isSkipped(node) && depth <= MaxDepth) {
                if (isBlock(node))
                    flush();
                if (inHeading && isHeading(node)) {
                    // A heading without text, such as one around a picture, leaves out.heading
                    // empty, so the next heading can still supply it.
                    inHeading = false;
                    out.heading = CopyTextTools::simplified(heading);
                }
            }
            if (node->next) {
                node = node->next;
                break;
            }
            node = node->parent;
            --depth;
            // Above the root stands the document node; arriving there ends both loops.
            if (!node || node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE)
                node = nullptr;
        }
    }
    // Text after the last block, or in a document without any, is still in the buffer.
    flush();
    return out;
}

namespace {

// ---- EPUB

// Reads one entry of the archive, up to `limit` bytes; none when it is
// missing, larger, or broken.
std::optional<QByteArray> entry(QuaZip &zip, const QString &name, qint64 limit)
{
    if (!zip.setCurrentFile(name, QuaZip::csSensitive))
        return std::nullopt;
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data;
    char buffer[64 * 1024];
    while (true) {
        const qint64 got = file.read(buffer, sizeof buffer);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        // Counted on the bytes that really come out, whatever size the archive states for the
        // entry.
        if (data.size() + got > limit)
            return std::nullopt;
        data.append(buffer, got);
    }
    file.close();
    // The checksum is compared when the entry is closed, so damage may show only now, after the
    // data has been read without an error.
    if (file.getZipError() != UNZ_OK)
        return std::nullopt;
    return data;
}

QString attribute(const QXmlStreamReader &xml, const char *name)
{
    return xml.attributes().value(QLatin1String(name)).toString();
}

// A path inside the archive from a reference in the document at `base`;
// empty for one that leaves the archive or names another place.
QString resolve(const QString &base, const QString &reference)
{
    const QUrl url(reference);
    if (!url.scheme().isEmpty() || reference.startsWith(u'/'))
        return {};
    // Taking only the path drops a fragment, so links to places within a document all lead to that
    // document's name. From OEBPS/nav/toc.xhtml, "../text/ch%201.xhtml#a" becomes "OEBPS/text/ch
    // 1.xhtml", which is how the archive names the entry.
    const QString path = QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
    const QString dir = base.contains(u'/') ? base.left(base.lastIndexOf(u'/') + 1) : QString();
    const QString clean = QDir::cleanPath(dir + path);
    // Cleaning has resolved the inner steps up, so one still in front would lead above the
    // archive's root.
    if (clean.startsWith(QLatin1String("..")) || clean.startsWith(u'/'))
        return {};
    return clean;
}

// The titles of a table of contents by document (first title of each).
using Titles = QHash<QString, QString>;

// Collects the links of an EPUB 3 table of contents. Other nav elements, such as a list of
// landmarks, are passed over.
void readNav(const QByteArray &data, const QString &navPath, Titles &titles)
{
    QXmlStreamReader xml(data);
    int tocDepth = 0; // inside <nav epub:type="toc">
    QString href;
    QString label;
    bool inLink = false;
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("nav")) {
                // A nav inside the table of contents is counted as well, so that its end tag
                // doesn't end the outer one.
                if (tocDepth > 0 || xml.attributes().value(QLatin1String("http://www.idpf.org/2007/ops"),
                                                           QLatin1String("type")) == QLatin1String("toc"))
                    ++tocDepth;
            } else if (tocDepth > 0 && xml.name() == QLatin1String("a")) {
                inLink = true;
                href = attribute(xml, "href");
                label.clear();
            }
        } else if (xml.isCharacters() && inLink) {
            // Text arrives in pieces, also from elements inside the link such as a span, and is
            // joined until the link closes.
            label.append(xml.text());
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("nav") && tocDepth > 0) {
                --tocDepth;
            } else if (xml.name() == QLatin1String("a") && inLink) {
                inLink = false;
                const QString path = resolve(navPath, href);
                const QString title = CopyTextTools::simplified(label);
                // The first link to a document gives its title; later ones usually point to
                // sections inside it.
                if (!path.isEmpty() && !title.isEmpty() && !titles.contains(path))
                    titles.insert(path, title);
            }
        }
    }
}

// Collects the titles of the older NCX table of contents, where a navPoint holds a label and then
// a content element with the target.
void readNcx(const QByteArray &data, const QString &ncxPath, Titles &titles)
{
    QXmlStreamReader xml(data);
    QString label;
    bool inText = false;
    bool pending = false;
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("navPoint")) {
                // Starting afresh keeps a parent's label out of the title of a navPoint nested in
                // it. Text outside a navPoint, such as the book's title, is ignored because
                // pending is still false.
                label.clear();
                pending = true;
            } else if (xml.name() == QLatin1String("text") && pending) {
                inText = true;
            } else if (xml.name() == QLatin1String("content") && pending) {
                // The entry is complete here, as the label precedes the content element; were it
                // to follow, the title would be empty and nothing stored.
                const QString path = resolve(ncxPath, attribute(xml, "src"));
                const QString title = CopyTextTools::simplified(label);
                if (!path.isEmpty() && !title.isEmpty() && !titles.contains(path))
                    titles.insert(path, title);
                pending = false;
            }
        } else if (xml.isCharacters() && inText) {
            label.append(xml.text());
        } else if (xml.isEndElement() && xml.name() == QLatin1String("text")) {
            inText = false;
        }
    }
}

// Encryption of anything but fonts (fonts are only obfuscated) means the
// book's text is locked.
bool contentEncrypted(const QByteArray &encryption)
{
    QXmlStreamReader xml(encryption);
    QString algorithm;
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("EncryptionMethod")) {
            // Kept for the CipherReference that follows it, which names the encrypted file.
            algorithm = attribute(xml, "Algorithm");
        } else if (xml.name() == QLatin1String("CipherReference")) {
            const QString uri = attribute(xml, "URI").toLower();
            // Either sign is enough: one of the two font algorithms, or a font's file ending.
            const bool font = algorithm == QLatin1String("http://www.idpf.org/2008/embedding") ||
                              algorithm == QLatin1String("http://ns.adobe.com/pdf/enc#RC") ||
                              uri.endsWith(QLatin1String(".otf")) || uri.endsWith(QLatin1String(".ttf")) ||
                              uri.endsWith(QLatin1String(".woff")) || uri.endsWith(QLatin1String(".woff2"));
            if (!font)
                return true;
        }
    }
    // XML that can't be parsed counts as encrypted, except when it is merely empty or ends too
    // early.
    return xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError;
}

// Works from the outside in: the archive's stated size and signs of protection first, then the
// container, the package file, the titles, and last the documents in spine order.
CopyReadResult readEpub(QuaZip &zip, const std::atomic<bool> *cancelled)
{
    if (!zip.open(QuaZip::mdUnzip))
        return refuse(damagedEpub());
    // What the archive says it holds bounds what may be unpacked.
    qint64 claimed = 0;
    const QList<QuaZipFileInfo64> infos = zip.getFileInfoList64();
    // The sum is taken from the archive's directory, so an oversized book is refused before
    // anything is unpacked.
    for (const QuaZipFileInfo64 &info : infos)
        claimed += qint64(info.uncompressedSize);
    if (infos.isEmpty())
        return refuse(damagedEpub());
    if (claimed > MaxUnpackedBytes)
        return refuse(QStringLiteral("This EPUB file unpacks to more than %1 MB and isn’t read.")
                          .arg(MaxUnpackedBytes / (1024LL * 1024)));

    // The entry being there is enough; it isn't read.
    if (zip.setCurrentFile(QStringLiteral("META-INF/rights.xml"))) {
        return refuse(QStringLiteral("This book is protected with DRM. Attach a DRM-free copy."));
    }
    if (const auto encryption = entry(zip, QStringLiteral("META-INF/encryption.xml"), 4LL * 1024 * 1024)) {
        if (contentEncrypted(*encryption))
            return refuse(QStringLiteral("This book is protected with DRM. Attach a DRM-free copy."));
    }

    const auto container = entry(zip, QStringLiteral("META-INF/container.xml"), 1024LL * 1024);
    if (!container)
        return refuse(damagedEpub());
    QString opfPath;
    {
        QXmlStreamReader xml(*container);
        // Stops at the first rootfile that names a path; further ones, for other renditions of the
        // book, aren't looked at.
        while (!xml.atEnd() && opfPath.isEmpty()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("rootfile"))
                opfPath = QDir::cleanPath(attribute(xml, "full-path"));
        }
    }
    if (opfPath.isEmpty() || opfPath.startsWith(QLatin1String("..")))
        return refuse(damagedEpub());
    const auto opf = entry(zip, opfPath, 16LL * 1024 * 1024);
    if (!opf)
        return refuse(damagedEpub());

    struct Item
    {
        QString path;
        QString mediaType;
        QString properties;
    };
    QHash<QString, Item> manifest;
    QStringList spine;
    QString ncxID;
    {
        QXmlStreamReader xml(*opf);
        while (!xml.atEnd() && !xml.hasError()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("item")) {
                // Paths are resolved against the package file, since a manifest's references are
                // relative to it. One that leads outside the archive becomes empty, and the spine
                // loop passes it over.
                manifest.insert(attribute(xml, "id"),
                                Item{resolve(opfPath, attribute(xml, "href")), attribute(xml, "media-type"),
                                     attribute(xml, "properties")});
            } else if (xml.name() == QLatin1String("spine")) {
                ncxID = attribute(xml, "toc");
            } else if (xml.name() == QLatin1String("itemref")) {
                // The spine holds manifest ids in reading order; the cap bounds the work that a
                // very long list could cause.
                spine.append(attribute(xml, "idref"));
                if (spine.size() > MaxSpineItems)
                    return refuse(damagedEpub());
            }
        }
        if (xml.hasError())
            return refuse(damagedEpub());
    }
    if (spine.isEmpty())
        return refuse(damagedEpub());

    Titles titles;
    for (auto it = manifest.cbegin(); it != manifest.cend(); ++it) {
        // The properties are a list separated by spaces, so "nav scripted" must match while a
        // longer word that contains nav must not.
        if (it->properties.split(u' ').contains(QLatin1String("nav")))
            if (const auto nav = entry(zip, it->path, 16LL * 1024 * 1024))
                readNav(*nav, it->path, titles);
    }
    // The NCX is used only when no title came from a nav document, so titles of the two are never
    // mixed.
    if (titles.isEmpty()) {
        QString ncxPath = manifest.value(ncxID).path;
        // The spine's toc attribute names the NCX by its id; where that leads nowhere, the media
        // type finds it.
        if (ncxPath.isEmpty())
            for (const Item &item : std::as_const(manifest))
                if (item.mediaType == QLatin1String("application/x-dtbncx+xml"))
                    ncxPath = item.path;
        if (!ncxPath.isEmpty())
            if (const auto ncx = entry(zip, ncxPath, 16LL * 1024 * 1024))
                readNcx(*ncx, ncxPath, titles);
    }

    CopyText text;
    text.format = QStringLiteral("epub");
    qint64 unpacked = 0;
    for (const QString &id : std::as_const(spine)) {
        if (stopped(cancelled))
            return refuse(QString());
        const auto item = manifest.find(id);
        // A spine entry without a usable manifest item is passed over, whereas one whose file
        // can't be read makes the whole book count as damaged.
        if (item == manifest.end() || item->path.isEmpty())
            continue;
        const auto document = entry(zip, item->path, MaxEntryBytes);
        if (!document)
            return refuse(damagedEpub());
        // Adds up what was really unpacked: the stated sizes may be too low, and a document listed
        // twice in the spine counts twice.
        unpacked += document->size();
        if (unpacked > MaxUnpackedBytes)
            return refuse(damagedEpub());
        XhtmlText read = xhtmlText(*document);
        // A document without text, such as a cover picture, makes no chapter.
        if (read.paragraphs.isEmpty())
            continue;
        const auto title = titles.constFind(item->path);
        // A document the table of contents leaves out continues the chapter
        // before it (books split long chapters into several files).
        if (title == titles.cend() && !titles.isEmpty() && !text.chapters.isEmpty()) {
            // With titles for a and c only, the spine a, b, c gives two chapters, the first
            // holding a and b. When there are no titles at all, each document with text becomes a
            // chapter of its own.
            text.chapters.last().paragraphs.append(read.paragraphs);
            continue;
        }
        // The heading stands in for a missing title, which can happen here for the first document
        // or in a book without titles; it may be empty itself.
        text.chapters.append(CopyChapter{title != titles.cend() ? *title : read.heading, read.paragraphs});
    }
    if (text.chapters.isEmpty())
        return refuse(QStringLiteral("This EPUB file holds no text to read."));
    return text;
}

// ---- PDF

QStringList pageParagraphs(const QString &pageText)
{
    QStringList out;
    QString paragraph;
    const auto flush = [&] {
        const QString text = CopyTextTools::simplified(paragraph);
        paragraph.clear();
        if (!text.isEmpty())
            out.append(text);
    };
    const QStringList lines = pageText.split(u'\n');
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            // A blank line ends the paragraph; a simple line break doesn't.
            flush();
            continue;
        }
        // A word broken over two lines is joined again.
        if (paragraph.endsWith(u'-') && paragraph.size() > 1 &&
            paragraph.at(paragraph.size() - 2).isLetter() && trimmed.at(0).isLower())
            paragraph.chop(1);
        else if (!paragraph.isEmpty())
            paragraph.append(u' ');
        // By now "won-" followed by "derful" reads "wonderful", while "an old" followed by "house"
        // has gained a space between them.
        paragraph.append(trimmed);
    }
    flush();
    return out;
}

// Takes over the document, which is null when Poppler couldn't load it, so both callers pass the
// result on unchecked.
CopyReadResult readPdf(std::unique_ptr<Poppler::Document> document, const std::atomic<bool> *cancelled)
{
    if (!document)
        return refuse(QStringLiteral("This PDF file is damaged and can’t be read."));
    if (document->isLocked())
        return refuse(
            QStringLiteral("This PDF file is protected with a password. Attach an unprotected copy."));
    const int pages = document->numPages();
    if (pages <= 0)
        return refuse(QStringLiteral("This PDF file is damaged and can’t be read."));

    // Chapter starts (page index from 0 → title) from the outline's top level.
    std::map<int, QString> starts;
    const QVector<Poppler::OutlineItem> outline = document->outline();
    for (const Poppler::OutlineItem &item : outline) {
        const auto destination = item.destination();
        if (!destination)
            continue;
        // Poppler counts pages from 1, the loop below from 0. A destination without a valid page
        // falls out at the range check.
        const int page = destination->pageNumber() - 1;
        // When several entries point to one page, the first names the chapter.
        if (page >= 0 && page < pages && !starts.count(page))
            starts.emplace(page, CopyTextTools::simplified(item.name()));
    }

    CopyText text;
    text.format = QStringLiteral("pdf");
    for (int i = 0; i < pages; ++i) {
        if (stopped(cancelled))
            return refuse(QString());
        const std::unique_ptr<Poppler::Page> page(document->page(i));
        // Ligatures (ﬁ, ﬂ) that the typesetting made become their letters again.
        const QStringList paragraphs =
            page ? pageParagraphs(page->text(QRectF()).normalized(QString::NormalizationForm_KC))
                 : QStringList();
        if (starts.empty()) {
            // Without an outline each page with text is a chapter, named by its real number: if
            // the second is blank, "Page 1" is followed by "Page 3".
            if (!paragraphs.isEmpty())
                text.chapters.append(CopyChapter{QStringLiteral("Page %1").arg(i + 1), paragraphs});
            continue;
        }
        const auto start = starts.find(i);
        // Pages before the first outline entry form a chapter without a title. In 8 pages with
        // starts at indexes 2 and 5, the chapters cover 0 to 1, 2 to 4 and 5 to 7.
        if (start != starts.end() || text.chapters.isEmpty())
            text.chapters.append(CopyChapter{start != starts.end() ? start->second : QString(), {}});
        text.chapters.last().paragraphs.append(paragraphs);
    }
    // Done only at the end, because a chapter that opens on an empty page may get its text from a
    // later one.
    text.chapters.removeIf([](const CopyChapter &chapter) { return chapter.paragraphs.isEmpty(); });
    if (text.chapters.isEmpty())
        return refuse(QStringLiteral("This PDF file holds no text to read (it may be scanned pages)."));
    return text;
}

// ---- Plain text

bool isHeadingLine(QStringView line)
{
    // "Part IV" and "Chapter 3: The Storm" match. The rest of the line may hold only word
    // characters, spaces and a few marks, so a question mark makes it ordinary text. Static, so
    // the pattern is built once.
    static const QRegularExpression heading(
        QStringLiteral(
            R"(^(chapter|part|book)\s+([0-9]{1,4}|[ivxlcdm]{1,8}|one|two|three|four|five|six|seven|)"
            R"(eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|)"
            R"(nineteen|twenty|thirty|forty|fifty|first|second|third|fourth|fifth|sixth|seventh|)"
            R"(eighth|ninth|tenth|the\s+\w+)\b[\w\s.:,'’–—-]*$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return line.size() <= 100 && heading.match(line).hasMatch();
}

} // namespace

// Decodes the bytes strictly, evens out the line ends, then gathers lines into blocks; a block is
// either a chapter's heading or a paragraph of the current chapter.
CopyReadResult readTextData(const QByteArray &bytes)
{
    QString all;
    const auto bom = QStringConverter::encodingForData(bytes);
    // A byte order mark settles the encoding for UTF-16 and UTF-32; UTF-8 with a mark takes the
    // other branch together with text that has none.
    if (bom && *bom != QStringConverter::Utf8) {
        QStringDecoder decoder(*bom, QStringDecoder::Flag::Stateless);
        all = decoder(bytes);
        if (decoder.hasError())
            return refuse(QStringLiteral(
                "This text file’s characters are broken; save it as UTF-8 and attach it again."));
    } else {
        // Tested only in this branch, since zero bytes are normal in UTF-16 and UTF-32.
        if (bytes.contains('\0'))
            return refuse(QStringLiteral("This file isn’t plain text."));
        // Stateless: a sequence cut off at the end of the file is an error too.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        all = decoder(bytes);
        if (decoder.hasError())
            return refuse(
                QStringLiteral("This text file isn’t UTF-8; save it as UTF-8 and attach it again."));
        // A mark still in the text would become part of the first line and keep a heading there
        // from being recognised.
        if (all.startsWith(QChar(0xFEFF)))
            all.remove(0, 1);
    }
    // The pairs go first: replacing each lone \r before that would turn one line end into two and
    // make blank lines that aren't there.
    all.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    all.replace(u'\r', u'\n');

    // Paragraphs are separated by blank lines; in a text without any, each
    // line is one.
    const bool blankLines = all.contains(QLatin1String("\n\n")) ||
                            QRegularExpression(QStringLiteral("\n[ \t]+\n")).match(all).hasMatch();
    CopyText text;
    text.format = QStringLiteral("text");
    QString paragraph;
    const auto flush = [&] {
        const QString block = paragraph;
        paragraph.clear();
        const QString simple = CopyTextTools::simplified(block);
        if (simple.isEmpty())
            return;
        // The first line decides, but the whole block becomes the title, so a name on the line
        // below "Chapter 1" is kept. The length limit leaves a long paragraph that merely begins
        // like a heading as text.
        const QStringView firstLine = QStringView(block).trimmed().split(u'\n').first().trimmed();
        if (isHeadingLine(firstLine) && simple.size() <= 160) {
            text.chapters.append(CopyChapter{simple, {}});
            return;
        }
        // Text before the first heading goes into a chapter without a title.
        if (text.chapters.isEmpty())
            text.chapters.append(CopyChapter{});
        text.chapters.last().paragraphs.append(simple);
    };
    qsizetype from = 0;
    // Equality is allowed so that an empty last line still gets its turn; from then moves past the
    // size and the loop ends.
    while (from <= all.size()) {
        qsizetype end = all.indexOf(u'\n', from);
        if (end < 0)
            end = all.size();
        const QStringView line = QStringView(all).sliced(from, end - from);
        if (line.trimmed().isEmpty()) {
            flush();
        } else {
            // In a text without blank lines, each new line first closes the one before it.
            if (!blankLines)
                flush();
            paragraph.append(line);
            // The line ends stay in the block, as flush needs them to find its first line.
            paragraph.append(u'\n');
        }
        from = end + 1;
    }
    // The last block has no blank line after it to close it.
    flush();
    // A heading directly followed by another is dropped here, so a printed list of chapters at the
    // front leaves no empty ones.
    text.chapters.removeIf([](const CopyChapter &chapter) { return chapter.paragraphs.isEmpty(); });
    if (text.chapters.isEmpty())
        return refuse(QStringLiteral("This text file holds no text to read."));
    return text;
}

CopyReadResult readEpubData(const QByteArray &zipBytes, const std::atomic<bool> *cancelled)
{
    // Declared before the archive that reads from it, so that it is destroyed after it.
    QBuffer buffer;
    buffer.setData(zipBytes);
    QuaZip zip(&buffer);
    return readEpub(zip, cancelled);
}

CopyReadResult readPdfData(const QByteArray &bytes, const std::atomic<bool> *cancelled)
{
    return readPdf(Poppler::Document::loadFromData(bytes), cancelled);
}

// The first bytes count before the name, so a PDF called book.txt is read as a PDF. The ending
// decides only when they say nothing; an empty result means an unsupported or unopenable file.
QString formatOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(64);
    if (head.startsWith("%PDF-"))
        return QStringLiteral("pdf");
    // This is the start of a ZIP archive in general; one that isn't an EPUB is refused later, when
    // its container file is missing.
    if (head.startsWith("PK\x03\x04"))
        return QStringLiteral("epub");
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("epub"))
        return QStringLiteral("epub");
    if (suffix == QLatin1String("pdf"))
        return QStringLiteral("pdf");
    if (suffix == QLatin1String("txt") || suffix == QLatin1String("text") || suffix.isEmpty())
        return QStringLiteral("text");
    return {};
}

CopyReadResult read(const QString &path, const std::atomic<bool> *cancelled)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return refuse(QStringLiteral("The file can’t be opened."));
    // Checked before the contents are read, since a text file is loaded into memory whole.
    if (info.size() > MaxFileBytes)
        return refuse(QStringLiteral("The file is larger than %1 MB.").arg(MaxFileBytes / (1024LL * 1024)));
    const QString format = formatOf(path);
    if (format == QLatin1String("epub")) {
        QuaZip zip(path);
        return readEpub(zip, cancelled);
    }
    if (format == QLatin1String("pdf"))
        return readPdf(Poppler::Document::load(path), cancelled);
    if (format == QLatin1String("text")) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return refuse(QStringLiteral("The file can’t be opened."));
        return readTextData(file.readAll());
    }
    return refuse(QStringLiteral("Only EPUB, PDF and plain-text files can be attached."));
}

} // namespace CopyReader
