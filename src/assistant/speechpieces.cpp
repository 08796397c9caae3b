#include "assistant/speechpieces.h"

namespace {
bool endsSentence(QChar c)
{
    switch (c.unicode()) {
    case u'.':
    case u'!':
    case u'?':
    case u';':
    case u':':
    case u'\u2026': // …
    case u'\u3002': // 。
        return true;
    default:
        return false;
    }
}
} // namespace

void SpeechPieces::append(QStringView text)
{
    m_text.append(text);
}

void SpeechPieces::finish()
{
    m_finished = true;
}

std::optional<QString> SpeechPieces::next()
{
    for (;;) {
        const qsizetype available = m_text.size() - m_start;
        if (available == 0)
            return std::nullopt;
        qsizetype end = -1; // one past the piece's last character
        const qsizetype limit = std::min(available, MaxLength);
        qsizetype i = std::max(m_scanned, m_start);
        for (; i < m_start + limit; ++i) {
            const QChar c = m_text.at(i);
            if (c == u'\n' || c == u'\u2029') {
                end = i + 1;
                break;
            }
            // A sentence ends at its mark once whitespace follows it (so
            // "3.5" and "e.g." inside a word stay whole).
            if (endsSentence(c) && i + 1 < m_text.size() && m_text.at(i + 1).isSpace()) {
                end = i + 1;
                break;
            }
        }
        if (end < 0 && available >= MaxLength) {
            // No end within the longest piece: cut at the last space, or
            // mid-word should there be none, never inside a surrogate pair.
            const qsizetype last = m_start + MaxLength;
            end = last;
            for (qsizetype j = last; j > m_start; --j) {
                if (m_text.at(j - 1).isSpace()) {
                    end = j;
                    break;
                }
            }
            if (end == last && m_text.at(end - 1).isHighSurrogate())
                --end;
        }
        if (end < 0 && m_finished)
            end = m_text.size();
        if (end < 0) {
            // Resume here once more text came; the last character again, as
            // it may be a sentence mark waiting for what follows it.
            m_scanned = std::max(m_start, i - 1);
            return std::nullopt;
        }
        const QString piece = QStringView(m_text).sliced(m_start, end - m_start).trimmed().toString();
        m_start = end;
        m_scanned = end;
        // Drop what was taken once it is worth it, so a long text does not
        // stay in memory.
        if (m_start > 4096 && m_start * 2 > m_text.size()) {
            m_text.remove(0, m_start);
            m_scanned -= m_start;
            m_start = 0;
        }
        if (!piece.isEmpty())
            return piece;
    }
}
