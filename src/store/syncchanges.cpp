/*
 * Splits a JSON answer, character by character, into rows and the text around them. Parsing state
 * lives in the members, so a chunk passed to feed() may end anywhere, even inside a string or an
 * escape. Each finished row is decoded and its text dropped, while the outer text is parsed only
 * when answer() is called.
 */
#include "store/syncchanges.h"

#include <QJsonDocument>

namespace {
bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
} // namespace

bool ChangesStream::resultsKeyEnds() const
{
    // m_outside ends with `"results" :` before the bracket just read, at the
    // top level.
    qsizetype i = m_outside.size() - 1;
    while (i >= 0 && isSpace(m_outside.at(i)))
        --i;
    if (i < 0 || m_outside.at(i) != ':')
        return false;
    --i;
    while (i >= 0 && isSpace(m_outside.at(i)))
        --i;
    static const QByteArray key = "\"results\"";
    // For `{"results":` the colon is at 10 and i stops at 9, so the nine bytes from 1 are
    // compared.
    return i + 1 >= key.size() && m_outside.mid(i + 1 - key.size(), key.size()) == key;
}

void ChangesStream::stepInString(char c)
{
    // The flag covers exactly one character: `\"` keeps the string open, while the quote in `\\"`
    // closes it.
    if (m_escaped)
        m_escaped = false;
    else if (c == '\\')
        m_escaped = true;
    else if (c == '"')
        m_inString = false;
}

void ChangesStream::feed(const QByteArray &data)
{
    for (const char c : data) {
        // Checked per character, so whatever follows the last wanted row in a chunk is dropped.
        if (full() || m_failed)
            return;
        // Inside a string (of a row or of the text around the rows) only its
        // end matters.
        if (m_inString) {
            (m_where == Where::InResults ? m_row : m_outside).append(c);
            stepInString(c);
            continue;
        }
        if (m_where == Where::InResults) {
            if (m_rowDepth == 0) {
                if (isSpace(c) || c == ',')
                    continue;
                if (c == ']') {
                    m_where = Where::AfterResults;
                    // Closes the bracket kept at the start of the array, leaving a valid empty
                    // array in the outer text.
                    m_outside.append(']');
                    --m_depth;
                    continue;
                }
                if (c != '{') {
                    m_failed = true;
                    return;
                }
            }
            m_row.append(c);
            if (c == '"') {
                m_inString = true;
            } else if (c == '{' || c == '[') {
                // Braces and brackets share one count: `{"a":[1]}` goes 1, 2, 1, 0, and 0 ends the
                // row.
                ++m_rowDepth;
            } else if ((c == '}' || c == ']') && --m_rowDepth == 0) {
                const QJsonDocument row = QJsonDocument::fromJson(m_row);
                m_row.clear();
                if (!row.isObject()) {
                    m_failed = true;
                    return;
                }
                m_rows.append(row.object());
            }
            continue;
        }
        if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            // Tested before the depth grows: 1 means directly inside the outermost object, so a
            // nested "results" stays ordinary text.
            const bool results =
                c == '[' && m_depth == 1 && m_where == Where::BeforeResults && resultsKeyEnds();
            ++m_depth;
            if (results) {
                m_outside.append(c);
                m_where = Where::InResults;
                continue;
            }
        } else if (c == '}' || c == ']') {
            --m_depth;
        }
        m_outside.append(c);
    }
}

QJsonObject ChangesStream::answer() const
{
    QJsonObject answer;
    if (full()) {
        // The outer text was cut off mid-array and cannot be parsed, so the sequence comes from
        // the last row.
        answer.insert(QStringLiteral("last_seq"), m_rows.last().toObject().value(QStringLiteral("seq")));
    } else {
        const QJsonDocument outside = QJsonDocument::fromJson(m_outside);
        answer = outside.object();
        // The rows went elsewhere; an answer without them stays without.
        if (!answer.contains(QStringLiteral("results")))
            return answer;
    }
    answer.insert(QStringLiteral("results"), m_rows);
    return answer;
}
