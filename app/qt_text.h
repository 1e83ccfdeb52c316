#pragma once
// Windows-1251 text of the core to and from what widgets show.

#include <QString>

#include <string>
#include <string_view>

#include "text/ansi.h"

namespace vel {

inline QString ToQt(std::string_view ansi) { return QString::fromStdString(AnsiToUtf8(ansi)); }

// Characters the code page cannot carry become "?", exactly what will be stored or sent.
inline std::string FromQt(const QString& text) { return Utf8ToAnsi(text.toStdString()); }

// The program's name where a window or icon needs one of its own.
inline QString ProgramTitle() { return QStringLiteral("Vel VY Chatwick"); }

// A caption for widgets that read "&" as a keyboard mnemonic.
inline QString ToQtCaption(std::string_view ansi) { return ToQt(ansi).replace('&', "&&"); }

}  // namespace vel
