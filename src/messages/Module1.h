#pragma once

#include <QString>

class RollDisplay;

// Logs each complete line of text (up to and including its "~") and shows it as the latest roll.
// Text after the last "~" is dropped; a LineBuffer keeps it for the next chunk instead.
void ShowReceivedText(const QString &text, RollDisplay &display);

// Reads a roll line ending in "~" into the die type, result, "Last Comment" and "Last Roll".
void ShowReceivedRoll(const QString &line, RollDisplay &display);
