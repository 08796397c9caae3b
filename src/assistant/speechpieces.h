#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// Cuts a text that arrives bit by bit into pieces that are spoken one after
// the other: sentences and paragraphs, none longer than MaxLength. Speaking
// piece by piece keeps the synthesizer's memory and its delay before the
// first sound bounded, whatever the length of the text.
class SpeechPieces
{
public:
    static constexpr qsizetype MaxLength = 400;

    void append(QStringView text);
    // No more text comes: what is left is the last piece.
    void finish();

    // The next complete piece, trimmed and never empty; nothing while the
    // piece still waits for its end.
    std::optional<QString> next();
    // Finished, and every piece was taken.
    bool atEnd() const { return m_finished && m_text.size() == m_start; }
    // Characters received and not yet taken.
    qsizetype pending() const { return m_text.size() - m_start; }

private:
    QString m_text;
    qsizetype m_start = 0;   // where the next piece begins
    qsizetype m_scanned = 0; // how far the search for a piece's end has gone
    bool m_finished = false;
};
