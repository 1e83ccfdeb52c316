#pragma once
// What a browser and velserver say to each other on the WebSocket: one JSON object (UTF-8) per
// message. The bridge turns a browser's message into the one frame a desktop client would have
// sent, and every frame the room sends into one message, so that a browser goes through the same
// room logic (RelayCore) as a desktop client, and the desktop clients see ordinary frames.
//
// From the browser:
//   {"type":"name","name":"Петя"}                    "Send:MyName" + name
//   {"type":"line","text":"Петя: привет"}             a public line, as written
//   {"type":"private","to":5,"text":"Петя: привет"}   "Send:PriVate" + 5 + CR LF + text
//   {"type":"fulltext"}                               "Send:GiveAll"
// The page writes lines as the desktop client does: its own name, ": ", the text. Text is
// converted to Windows-1251 (a character the code page lacks becomes "?"), and control
// characters become blanks so that one message is always exactly one frame. Anything else (not
// JSON, another type, a field missing or of the wrong kind) becomes a command the room does not
// know ("Send:Web?..."): refused and logged by the room's rules, and counted against its flood
// allowance like any other frame.
//
// From the server:
//   {"type":"line","private":false,"text":"Петя: привет"}   a public line
//   {"type":"line","private":true,"text":"Петя: привет"}    a private line (to or from us)
//   {"type":"names","participants":[{"number":1,"name":"Петя"}, ...]}   the list, in join order
//   {"type":"fulltext","text":"..."}   the conversation, lines joined by CR LF
//   {"type":"notice","text":"...","number":7}   from the bridge itself: "number" is the browser's
//                                                own participant number, given once on connect

#include <cstdint>
#include <string>
#include <string_view>

#include "console_log.h"  // AnsiToUtf8Text, Utf8ToAnsiText

namespace vel::relay {

// The frame body (Windows-1251, without the terminator) for one browser message.
std::string BrowserMessageToFrame(std::string_view json);

// The browser message (UTF-8 JSON) for one frame body the room sends.
std::string FrameToBrowserMessage(std::string_view body);

// A notice from the bridge; `number` is left out when 0.
std::string BrowserNotice(std::string_view utf8_text, std::int16_t number = 0);


}  // namespace vel::relay
