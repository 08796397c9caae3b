#pragma once

#include <QString>

// A long study answer as the model writes it: headings with bold words,
// nested lists, bold, italics, links and a table, repeated to `length`
// characters.
inline QString sampleAnswer(qsizetype length)
{
    QString text;
    for (int section = 1; text.size() < length; ++section) {
        text += QStringLiteral("## Part %1: Themes and **motifs**\n\n").arg(section);
        text +=
            QStringLiteral("The novel explores *power*, **ecology** and [prophecy](https://example.org/p%1). "
                           "Each idea returns in later chapters with new weight.\n\n")
                .arg(section);
        text += QStringLiteral("- Power\n  - political\n  - religious\n- Ecology\n  - water\n  - sand\n\n");
        text += QStringLiteral("1. First turning point\n2. Second turning point\n\n");
        text += QStringLiteral("| Character | Role | House |\n|---|---|---|\n| Paul | Heir | Atreides |\n"
                               "| Jessica | Mother | Atreides |\n\n");
    }
    return text.left(length);
}
