#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

// Reads an answer of a changes feed as it arrives, without holding it whole:
// the rows of "results" are decoded one by one and at most `maxRows` are
// kept; everything outside that array (the sequence, an error) is kept as
// text and read at the end. A server that answers with more rows than were
// asked for is read only as far as the rows wanted.
class ChangesStream
{
public:
    explicit ChangesStream(int maxRows)
        : m_maxRows(maxRows)
    {
    }

    void feed(const QByteArray &data);
    // As many rows as wanted were read: the rest of the answer is not needed.
    bool full() const { return m_rows.size() >= m_maxRows; }
    // The answer as a document: "results" holds the rows read; once full,
    // "last_seq" is the sequence of the last row read.
    QJsonObject answer() const;
    // A row that is not an object, or one that isn't JSON.
    bool failed() const { return m_failed; }

private:
    enum class Where { BeforeResults, InResults, AfterResults };
    bool resultsKeyEnds() const;
    // One character of the inside of a string: an escape, its end, or text.
    void stepInString(char c);

    int m_maxRows;
    Where m_where = Where::BeforeResults;
    int m_depth = 0; // of the text outside the rows
    bool m_inString = false;
    bool m_escaped = false;
    QByteArray m_outside;
    QByteArray m_row;
    int m_rowDepth = 0;
    QJsonArray m_rows;
    bool m_failed = false;
};
